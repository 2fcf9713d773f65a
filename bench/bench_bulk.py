"""Move 1 MiB through SoftHSM2: the module against ctypes, alternated in one run.

C_Digest (SHA-256), C_Encrypt and C_Decrypt (AES-ECB) of 1 MiB, each with its
init call, through _Tarnwick and through ctypes on the same loaded library
and the same session. The two ways alternate round by round, so that both
see the same machine and the same heap. Per way it prints the best and the
median time per op over the rounds, the minor page faults per op
(getrusage) and the module/ctypes speed ratio (ctypes time / module time:
1.0 means the module adds nothing).

The allocator is glibc's default: nothing is tuned. SoftHSM2 allocates and
releases buffers of the data's size in every call, and whether glibc then
gives them back to the system (and the next call faults them in again)
depends on the heap's history, for both ways alike. So each figure is taken
twice, in a process of its own: as started, and after one 8 MiB block was
allocated and released (which raises glibc's thresholds, as any script that
once held a large object has done).

The input is a bytes object, the output a ckbytelist (module) or a ctypes
buffer (ctypes) that is made once and reused, as a script would.

    PYTHONPATH=<build dir> python3 bench/bench_bulk.py [--rounds N]
"""
import argparse
import ctypes
import os
import resource
import secrets
import statistics
import subprocess
import sys
import tempfile
import time

import _Tarnwick as tw
import Tarnwick

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "examples"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
from pkcs11_layouts import CK_MECHANISM, CK_ULONG  # noqa: E402
from softhsm_token import open_session  # noqa: E402

SIZE = 1 << 20
OPS_PER_ROUND = 20


def attribute(kind, value):
    attr = Tarnwick.CK_ATTRIBUTE_SMART()
    if isinstance(value, bool):
        attr.SetBool(kind, value)
    else:
        attr.SetNum(kind, value)
    return attr


def open_token(root):
    """A fresh token with a user PIN, a logged-in session and a 256-bit AES session key."""
    lib = Tarnwick.CPKCS11Lib()
    path, session, so_pin = open_session(root, lib, tw.CKF_SERIAL_SESSION | tw.CKF_RW_SESSION)
    user_pin = secrets.token_hex(8).encode()
    assert lib.C_Login(session, tw.CKU_SO, so_pin) == 0
    assert lib.C_InitPIN(session, user_pin) == 0
    assert lib.C_Logout(session) == 0
    assert lib.C_Login(session, tw.CKU_USER, user_pin) == 0
    keygen = Tarnwick.CK_MECHANISM()
    keygen.mechanism = tw.CKM_AES_KEY_GEN
    key = Tarnwick.CK_OBJECT_HANDLE()
    template = Tarnwick.ckattrlist([
        attribute(tw.CKA_VALUE_LEN, 32), attribute(tw.CKA_TOKEN, False),
        attribute(tw.CKA_ENCRYPT, True), attribute(tw.CKA_DECRYPT, True)])
    assert lib.C_GenerateKey(session, keygen, template, key) == 0
    return path, lib, session, key


def module_ops(lib, session, key, data, ciphertext):
    digest = Tarnwick.CK_MECHANISM()
    digest.mechanism = tw.CKM_SHA256
    ecb = Tarnwick.CK_MECHANISM()
    ecb.mechanism = tw.CKM_AES_ECB
    digest_out, encrypt_out, decrypt_out = (Tarnwick.ckbytelist(n) for n in (32, SIZE, SIZE))

    def c_digest():
        lib.C_DigestInit(session, digest)
        return lib.C_Digest(session, data, digest_out)

    def c_encrypt():
        lib.C_EncryptInit(session, ecb, key)
        return lib.C_Encrypt(session, data, encrypt_out)

    def c_decrypt():
        lib.C_DecryptInit(session, ecb, key)
        return lib.C_Decrypt(session, ciphertext, decrypt_out)

    return {"C_Digest": c_digest, "C_Encrypt": c_encrypt, "C_Decrypt": c_decrypt}, \
        {"C_Digest": digest_out, "C_Encrypt": encrypt_out, "C_Decrypt": decrypt_out}


def ctypes_ops(path, session, key, data, ciphertext):
    p11 = ctypes.CDLL(path)  # the library the module loaded: dlopen hands out the same instance
    h, k = CK_ULONG(session.value()), CK_ULONG(key.value())
    for name in ("C_DigestInit", "C_EncryptInit", "C_DecryptInit"):
        getattr(p11, name).argtypes = [CK_ULONG, ctypes.POINTER(CK_MECHANISM)] + (
            [] if name == "C_DigestInit" else [CK_ULONG])
    for name in ("C_Digest", "C_Encrypt", "C_Decrypt"):
        getattr(p11, name).argtypes = [CK_ULONG, ctypes.c_char_p, CK_ULONG, ctypes.c_void_p,
                                       ctypes.POINTER(CK_ULONG)]
    digest, ecb = CK_MECHANISM(tw.CKM_SHA256, None, 0), CK_MECHANISM(tw.CKM_AES_ECB, None, 0)
    digest_out, encrypt_out, decrypt_out = (ctypes.create_string_buffer(n) for n in (32, SIZE, SIZE))
    length = CK_ULONG()

    def c_digest():
        p11.C_DigestInit(h, ctypes.byref(digest))
        length.value = 32
        return p11.C_Digest(h, data, SIZE, digest_out, ctypes.byref(length))

    def c_encrypt():
        p11.C_EncryptInit(h, ctypes.byref(ecb), k)
        length.value = SIZE
        return p11.C_Encrypt(h, data, SIZE, encrypt_out, ctypes.byref(length))

    def c_decrypt():
        p11.C_DecryptInit(h, ctypes.byref(ecb), k)
        length.value = SIZE
        return p11.C_Decrypt(h, ciphertext, SIZE, decrypt_out, ctypes.byref(length))

    return {"C_Digest": c_digest, "C_Encrypt": c_encrypt, "C_Decrypt": c_decrypt}, \
        {"C_Digest": digest_out, "C_Encrypt": encrypt_out, "C_Decrypt": decrypt_out}


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def timed_round(op):
    faults, start = minor_faults(), time.perf_counter()
    for _ in range(OPS_PER_ROUND):
        rv = op()
    elapsed, faults = time.perf_counter() - start, minor_faults() - faults
    assert rv == 0, rv
    return elapsed / OPS_PER_ROUND, faults / OPS_PER_ROUND


HISTORIES = {"as started": None, "after one 8 MiB block": 8 << 20}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--history", choices=HISTORIES, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.history is None:
        for history in HISTORIES:
            sys.stdout.flush()
            subprocess.run([sys.executable, __file__, "--rounds", str(args.rounds), "--history", history],
                           check=True)
        return
    if HISTORIES[args.history]:
        block = bytearray(HISTORIES[args.history])
        del block
    with tempfile.TemporaryDirectory(prefix="tarnwick-bench-") as root:
        path, lib, session, key = open_token(root)
        data = os.urandom(SIZE)
        ciphertext = Tarnwick.ckbytelist(SIZE)
        ecb = Tarnwick.CK_MECHANISM()
        ecb.mechanism = tw.CKM_AES_ECB
        assert lib.C_EncryptInit(session, ecb, key) == 0
        assert lib.C_Encrypt(session, data, ciphertext) == 0
        ciphertext = bytes(ciphertext)
        through_module, module_out = module_ops(lib, session, key, data, ciphertext)
        through_ctypes, ctypes_out = ctypes_ops(path, session, key, data, ciphertext)
        for name in through_module:  # both ways give the same bytes
            through_module[name]()
            through_ctypes[name]()
            assert bytes(module_out[name]) == ctypes_out[name].raw, name

        print(f"--- heap {args.history}: 1 MiB per op, {args.rounds} rounds of {OPS_PER_ROUND} ops "
              "per way, alternated; glibc's default allocator")
        print(f"{'op':<11}{'way':<8}{'best ms':>9}{'median ms':>11}{'faults/op':>11}{'ratio':>8}")
        for name in through_module:
            times = {"module": [], "ctypes": []}
            faults = {"module": [], "ctypes": []}
            for _ in range(2):  # warm up both ways
                timed_round(through_module[name])
                timed_round(through_ctypes[name])
            for _ in range(args.rounds):
                for way, ops in (("module", through_module), ("ctypes", through_ctypes)):
                    t, f = timed_round(ops[name])
                    times[way].append(t)
                    faults[way].append(f)
            ratio = min(times["ctypes"]) / min(times["module"])
            for way in ("module", "ctypes"):
                shown = f"{ratio:>8.3f}" if way == "module" else ""
                print(f"{name:<11}{way:<8}{min(times[way]) * 1e3:>9.3f}"
                      f"{statistics.median(times[way]) * 1e3:>11.3f}"
                      f"{statistics.median(faults[way]):>11.1f}{shown}")
        lib.C_Logout(session)
        lib.C_CloseSession(session)
        lib.Unload()


if __name__ == "__main__":
    main()
