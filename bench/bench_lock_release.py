"""What releasing the interpreter lock during provider calls buys.

1. Throughput of C_Sign on the test provider scripted to take 2 ms in each
   C_Sign (as a network HSM might): one thread on one session against eight
   threads on eight sessions, with the switch off and on, several rounds.
2. A thread doing pure Python work (counting) while the main thread digests
   64 MiB with SoftHSM2's SHA-256 in one C_Digest: how far it counts during
   the call with the switch off and on, against how far it counts alone in
   the same time.

    PYTHONPATH=<build dir> python3 bench/bench_lock_release.py
"""
import os
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))

import _Tarnwick as tw  # noqa: E402
import _TarnwickExt as ext  # noqa: E402
import Tarnwick  # noqa: E402
from mockp11 import MockProvider, build_test_providers  # noqa: E402
from softhsm_token import open_session  # noqa: E402
from tour import find_softhsm2  # noqa: E402

SIGN_TIME = 0.002
THREADS = 8
SIGNS = 60  # per thread and round
ROUNDS = 5


def sign_loop(lib, session, count):
    mechanism = Tarnwick.CK_MECHANISM()
    mechanism.mechanism = tw.CKM_SHA256_RSA_PKCS
    key = Tarnwick.CK_OBJECT_HANDLE()
    out = Tarnwick.ckbytelist(64)
    for _ in range(count):
        assert tw.CPKCS11Lib_C_SignInit(lib, session, mechanism, key) == 0
        assert tw.CPKCS11Lib_C_Sign(lib, session, b"data to sign", out) == 0


def signs_per_second(lib, sessions):
    threads = [threading.Thread(target=sign_loop, args=(lib, s, SIGNS)) for s in sessions]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return len(sessions) * SIGNS / (time.perf_counter() - start)


def bench_threads():
    mock = MockProvider(build_test_providers().mock)
    mock.reset()
    lib = Tarnwick.CPKCS11Lib()
    assert tw.CPKCS11Lib_Load(lib, mock.path) == 0
    mock.entry_takes("C_Sign", SIGN_TIME)
    sessions = []
    for _ in range(THREADS):
        s = Tarnwick.CK_SESSION_HANDLE()
        assert tw.CPKCS11Lib_C_OpenSession(lib, 1, tw.CKF_SERIAL_SESSION, s) == 0
        sessions.append(s)
    print(f"C_Sign taking {SIGN_TIME * 1e3:.0f} ms on the test provider; {SIGNS} signatures per thread, "
          f"{ROUNDS} rounds (median, min..max)")
    for on in (False, True):
        ext.CPKCS11Lib_SetInterpreterLockRelease(lib, on)
        one, many = [], []
        for _ in range(ROUNDS):
            one.append(signs_per_second(lib, sessions[:1]))
            many.append(signs_per_second(lib, sessions))
        ratios = [m / o for m, o in zip(many, one)]
        print(f"  switch {'on ' if on else 'off'}: 1 thread {statistics.median(one):7.1f}/s, "
              f"{THREADS} threads {statistics.median(many):7.1f}/s "
              f"({min(many):.1f}..{max(many):.1f}): {statistics.median(ratios):.2f}x "
              f"({min(ratios):.2f}..{max(ratios):.2f})")
    mock.reset()
    tw.CPKCS11Lib_Unload(lib)


class Counter:
    def __init__(self):
        self.count = 0
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            for _ in range(1000):
                self.count += 1


def counted_during(action):
    counter = Counter()
    thread = threading.Thread(target=counter.run)
    thread.start()
    time.sleep(0.05)  # let it get going
    before = counter.count
    start = time.perf_counter()
    action()
    elapsed = time.perf_counter() - start
    during = counter.count - before
    counter.stop.set()
    thread.join()
    return during, elapsed


def bench_digest():
    path = find_softhsm2()
    if path is None:
        print("SoftHSM2 not found: digest part skipped")
        return
    data = os.urandom(64 << 20)
    with tempfile.TemporaryDirectory(prefix="tarnwick-bench-") as root:
        lib = Tarnwick.CPKCS11Lib()
        _, session, _ = open_session(root, lib)
        mechanism = Tarnwick.CK_MECHANISM()
        mechanism.mechanism = tw.CKM_SHA256

        def digest():
            assert tw.CPKCS11Lib_C_DigestInit(lib, session, mechanism) == 0
            out = Tarnwick.ckbytelist(32)
            assert tw.CPKCS11Lib_C_Digest(lib, session, data, out) == 0

        print("A Python thread counting while the main thread digests 64 MiB on SoftHSM2 "
              f"({ROUNDS} rounds, median)")
        alone = []
        for on in (False, True):
            ext.CPKCS11Lib_SetInterpreterLockRelease(lib, on)
            counts, times = [], []
            for _ in range(ROUNDS):
                n, t = counted_during(digest)
                counts.append(n)
                times.append(t)
                alone.append(counted_during(lambda: time.sleep(t))[0])
            print(f"  switch {'on ' if on else 'off'}: digest {statistics.median(times) * 1e3:6.1f} ms, "
                  f"counted {statistics.median(counts):>11,.0f} during it "
                  f"(min {min(counts):,})")
        print(f"  alone, in the same time: {statistics.median(alone):>11,.0f}")
        tw.CPKCS11Lib_Unload(lib)


if __name__ == "__main__":
    bench_threads()
    bench_digest()
