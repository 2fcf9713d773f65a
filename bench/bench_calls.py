"""Time what the binding adds to a provider call.

Calls a few cheap entries of SoftHSM2 through _Tarnwick and, for the same
entry of the same loaded library, straight through ctypes, in one run, and
prints the time per call of each and the difference. C_Digest of 64 bytes
includes its C_DigestInit on both ways. The token lives in a temporary
directory.

    PYTHONPATH=<build dir> python3 bench/bench_calls.py

Timings on a shared machine wander; instruction counts do not. With
--module-calls N only the module's calls of one row run, N times, so that
the count per call is (count with N - count with 0) / N:

    perf stat -e instructions:u python3 bench/bench_calls.py --module-calls 200000 --row C_GenerateRandom
"""
import argparse
import ctypes
import os
import secrets
import sys
import tempfile
import timeit

import _Tarnwick as tw
import Tarnwick

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "examples"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
from pkcs11_layouts import CK_INFO, CK_MECHANISM  # noqa: E402
from softhsm_token import open_session  # noqa: E402

N = 20000


def per_call(fn):
    return min(timeit.repeat(fn, number=N, repeat=5)) / N


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module-calls", type=int, help="only call the module's side of --row this often")
    parser.add_argument("--row", default="C_GetInfo", help="the row (the start of its name) for --module-calls")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tarnwick-bench-") as root:
        lib = tw.new_CPKCS11Lib()
        path, session, _ = open_session(root, lib)
        handle = session.value()

        direct = ctypes.CDLL(path)  # the same loaded instance
        c_get_info = direct.C_GetInfo
        c_get_info.argtypes = [ctypes.POINTER(CK_INFO)]
        c_random = direct.C_GenerateRandom
        c_random.argtypes = [ctypes.c_ulong, ctypes.c_void_p, ctypes.c_ulong]
        c_digest_init, c_digest = direct.C_DigestInit, direct.C_Digest
        c_digest_init.argtypes = [ctypes.c_ulong, ctypes.POINTER(CK_MECHANISM)]
        c_digest.argtypes = [ctypes.c_ulong, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_void_p,
                             ctypes.POINTER(ctypes.c_ulong)]
        info, raw_info = Tarnwick.CK_INFO(), CK_INFO()
        out, raw_out = Tarnwick.ckbytelist(32), ctypes.create_string_buffer(32)
        sha256, raw_sha256 = Tarnwick.CK_MECHANISM(), CK_MECHANISM(tw.CKM_SHA256, None, 0)
        sha256.mechanism = tw.CKM_SHA256
        message, length = secrets.token_bytes(64), ctypes.c_ulong()

        def module_digest():
            tw.CPKCS11Lib_C_DigestInit(lib, session, sha256)
            return tw.CPKCS11Lib_C_Digest(lib, session, message, out)

        def ctypes_digest():
            c_digest_init(handle, ctypes.byref(raw_sha256))
            length.value = 32
            return c_digest(handle, message, 64, raw_out, ctypes.byref(length))

        rows = [
            ("C_GetInfo", lambda: tw.CPKCS11Lib_C_GetInfo(lib, info),
             lambda: c_get_info(ctypes.byref(raw_info))),
            ("C_GenerateRandom(32)", lambda: tw.CPKCS11Lib_C_GenerateRandom(lib, session, out),
             lambda: c_random(handle, raw_out, 32)),
            ("C_Digest(64 bytes)", module_digest, ctypes_digest),
        ]
        if args.module_calls is not None:
            through_module = next(row[1] for row in rows if row[0].startswith(args.row))
            for _ in range(args.module_calls):
                through_module()
            rows = []
        else:
            print(f"{'call':<24}{'module us':>12}{'ctypes us':>12}{'difference us':>15}")
        for name, through_module, through_ctypes in rows:
            module, plain = per_call(through_module), per_call(through_ctypes)
            print(f"{name:<24}{module * 1e6:>12.2f}{plain * 1e6:>12.2f}{(module - plain) * 1e6:>15.2f}")
        tw.CPKCS11Lib_C_CloseSession(lib, session)
        tw.CPKCS11Lib_Unload(lib)
        tw.delete_CPKCS11Lib(lib)


if __name__ == "__main__":
    main()
