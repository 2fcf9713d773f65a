"""Time 1 MiB into a byte list and out of it, against a plain copy.

In: 1 MiB given as bytes, bytearray, memoryview and a list of ints through
the ckbytelist constructor, CK_ATTRIBUTE_SMART_SetBin (a constant reference)
and CPKCS11Lib_C_Encrypt on an unbound library (a by-value argument; the
call stops at the prologue, after the conversion). Out: bytes() of a 1 MiB
ckbytelist. Each is shown as its best time per op over 7 repeats, as a
multiple of bytearray(data) measured right after it on the same heap, and
with the minor page faults per op over all repeats.

The allocator is glibc's default. The op runs first and the yardstick after
it, under one of these heap histories, each row in a process of its own
except in the last:

- fresh: nothing large was allocated and released before, so glibc still
  maps a block of 1 MiB afresh and unmaps it on release;
- after one 1 MiB block: one such block was mapped and released first, so
  glibc serves blocks of 1 MiB from the heap and gives the heap's top back
  to the system once more than 2 MiB of it are free: a script's state after
  its first large op;
- churned: the process first allocated and released blocks of many sizes
  up to 8 MiB, which moves glibc's thresholds as a long-running script
  would;
- all rows in one process: each row runs after the rows above it, with
  their sources and results released, the heap as they left it;
- fixed thresholds (only with --fixed-thresholds, labelled as such): glibc's
  mmap and trim thresholds are fixed high first, so that no allocation
  faults in fresh pages; this leaves out a cost that scripts do pay.

The constructor also runs the overload check, which looks at every item of
a list (a buffer passes it at once).

    PYTHONPATH=<build dir> python3 bench/bench_bytes.py [--fixed-thresholds]
"""
import argparse
import ctypes
import os
import resource
import subprocess
import sys
import timeit

SIZE = 1 << 20
HISTORIES = ("fresh", "after one 1 MiB block", "churned", "all rows in one process")


def best(fn, number):
    """Best time per op over the repeats, and minor page faults per op over all of them."""
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    times = timeit.repeat(fn, number=number, repeat=7)
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
    return min(times) / number, faults / (7 * number)


def fix_thresholds():
    libc = ctypes.CDLL(None)
    M_TRIM_THRESHOLD, M_MMAP_THRESHOLD = -1, -3
    libc.mallopt(M_MMAP_THRESHOLD, 256 << 20)
    libc.mallopt(M_TRIM_THRESHOLD, 512 << 20)


def churn_heap():
    """Allocate and release blocks of many sizes, as a long-running script would."""
    kept = []
    for size in [64 << 10, 1 << 20, 3 << 20, 8 << 20, 200 << 10, 2 << 20] * 4:
        kept.append(bytearray(size))
        if len(kept) > 3:
            kept.pop(0)
    kept.clear()


def prepare(history):
    if history == "fixed thresholds":
        fix_thresholds()
    elif history == "churned":
        churn_heap()
    elif history == "after one 1 MiB block":
        block = bytearray(SIZE)
        del block


def measure(op, source):
    """One op from one source; prints its time, its multiple of
    bytearray(data) measured right after it, and the faults per op of each."""
    import _Tarnwick as tw
    import Tarnwick

    data = os.urandom(SIZE)
    value = {"bytes": data, "bytearray": bytearray(data), "memoryview": memoryview(data),
             "list of ints": list(data), "ckbytelist": Tarnwick.ckbytelist(data)}[source]
    attr = Tarnwick.CK_ATTRIBUTE_SMART()
    lib, session, out = Tarnwick.CPKCS11Lib(), Tarnwick.CK_SESSION_HANDLE(), Tarnwick.ckbytelist()
    fn = {
        "constructor": lambda: tw.delete_ckbytelist(tw.new_ckbytelist(value)),
        "SetBin": lambda: tw.CK_ATTRIBUTE_SMART_SetBin(attr, 0x11, value),
        "by-value argument": lambda: tw.CPKCS11Lib_C_Encrypt(lib, session, value, out),
        "bytes()": lambda: bytes(value),
    }[op]
    t, f = best(fn, 3 if source == "list of ints" else 30)
    baseline, baseline_faults = best(lambda: bytearray(data), 30)
    print(f"{t * 1e3:.3f} {t / baseline:.2f} {f:.1f} {baseline * 1e3:.3f} {baseline_faults:.1f}")


OPS = [("constructor", s) for s in ("bytes", "bytearray", "memoryview", "list of ints")] + \
      [("SetBin", s) for s in ("bytes", "bytearray", "memoryview", "list of ints")] + \
      [("by-value argument", s) for s in ("bytes", "bytearray", "memoryview", "list of ints")] + \
      [("bytes()", "ckbytelist")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fixed-thresholds", action="store_true",
                        help="add a figure with glibc's thresholds fixed high (not what scripts get)")
    parser.add_argument("--rows", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.rows:
        history, rows = args.rows.split(":")
        prepare(history)
        for i in map(int, rows.split(",")):
            measure(*OPS[i])
        return
    histories = HISTORIES + (("fixed thresholds",) if args.fixed_thresholds else ())
    print("1 MiB per op; glibc's default allocator"
          + (" (but see 'fixed thresholds')" if args.fixed_thresholds else ""))
    for history in histories:
        print(f"--- heap: {history}")
        print(f"{'op':<34}{'ms':>8}{'x bytearray':>13}{'faults/op':>11}{'bytearray ms':>14}{'faults/op':>11}")
        if history == "all rows in one process":
            batches = [range(len(OPS))]
        else:
            batches = [[i] for i in range(len(OPS))]
        lines = []
        for batch in batches:
            lines += subprocess.run([sys.executable, __file__, "--rows", f"{history}:{','.join(map(str, batch))}"],
                                    check=True, capture_output=True, text=True).stdout.splitlines()
        for (op, source), line in zip(OPS, lines):
            t, ratio, faults, base, base_faults = line.split()
            label = f"{op} <- {source}" if op != "bytes()" else "bytes(ckbytelist)"
            print(f"{label:<34}{t:>8}{ratio:>12}x{faults:>11}{base:>14}{base_faults:>11}")


if __name__ == "__main__":
    main()
