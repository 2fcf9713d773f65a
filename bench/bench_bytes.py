"""Time how byte lists are converted on the way into the module.

Converts 1 MiB given as bytes, bytearray, memoryview and a list of ints
through the ckbytelist constructor, CK_ATTRIBUTE_SMART_SetBin (a constant
reference) and CPKCS11Lib_C_Encrypt on an unbound library (a by-value
argument; the call stops at the prologue), next to bytearray(data) as a
yardstick measured in the same run. The constructor also runs the overload
check, which looks at every item of a list (a buffer passes it at once).

    PYTHONPATH=<build dir> python3 bench/bench_bytes.py
"""
import ctypes
import os
import timeit

import _Tarnwick as tw
import Tarnwick

SIZE = 1 << 20


def best(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=5)) / number


def keep_large_blocks_in_the_heap():
    """glibc hands out blocks of 1 MiB as fresh pages, faulted in on first
    touch, until its thresholds adapt to the workload, which makes the first
    rows of a run measure page faults instead of copies. Fixing the
    thresholds up front measures the conversion alone."""
    try:
        libc = ctypes.CDLL(None)
        M_TRIM_THRESHOLD, M_MMAP_THRESHOLD = -1, -3
        libc.mallopt(M_MMAP_THRESHOLD, 256 << 20)
        libc.mallopt(M_TRIM_THRESHOLD, 512 << 20)
    except (OSError, AttributeError):
        pass  # not glibc: the figures then include the allocator's page faults


def main():
    keep_large_blocks_in_the_heap()
    data = os.urandom(SIZE)
    sources = {
        "bytes": data,
        "bytearray": bytearray(data),
        "memoryview": memoryview(data),
        "list of ints": list(data),
    }
    attr = Tarnwick.CK_ATTRIBUTE_SMART()
    lib, session, out = Tarnwick.CPKCS11Lib(), Tarnwick.CK_SESSION_HANDLE(), Tarnwick.ckbytelist()
    baseline = best(lambda: bytearray(data), 50)
    print(f"1 MiB; bytearray(data) takes {baseline * 1e3:.3f} ms")
    print(f"{'source':<14}{'constructor ms':>16}{'SetBin ms':>12}{'C_Encrypt ms':>14}{'SetBin/bytearray':>18}")
    for name, value in sources.items():
        number = 3 if name == "list of ints" else 20
        ctor = best(lambda: tw.delete_ckbytelist(tw.new_ckbytelist(value)), number)
        setbin = best(lambda: tw.CK_ATTRIBUTE_SMART_SetBin(attr, 0x11, value), number)
        encrypt = best(lambda: tw.CPKCS11Lib_C_Encrypt(lib, session, value, out), number)
        print(f"{name:<14}{ctor * 1e3:>16.3f}{setbin * 1e3:>12.3f}{encrypt * 1e3:>14.3f}{setbin / baseline:>18.1f}")

if __name__ == "__main__":
    main()
