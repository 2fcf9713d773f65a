"""A short tour of _Tarnwick against SoftHSM2, on a token made in a temporary directory.

Run it after installing the package:  python3 examples/tour.py
"""
import os
import secrets
import sys
import tempfile

SOFTHSM2_CANDIDATES = (
    "/usr/lib/softhsm/libsofthsm2.so",
    "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/lib/aarch64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/local/lib/softhsm/libsofthsm2.so",
)


def find_softhsm2():
    path = os.environ.get("TARNWICK_SOFTHSM2_LIB")
    if path:
        return path
    for candidate in SOFTHSM2_CANDIDATES:
        if os.path.exists(candidate):
            return candidate
    sys.exit("SoftHSM2 not found: install the softhsm2 package or set TARNWICK_SOFTHSM2_LIB")


def make_token_dir(root):
    """SoftHSM2 reads its configuration when the library initialises."""
    tokens = os.path.join(root, "tokens")
    os.mkdir(tokens)
    conf = os.path.join(root, "softhsm2.conf")
    with open(conf, "w") as f:
        f.write(f"directories.tokendir = {tokens}\nobjectstore.backend = file\nlog.level = ERROR\n")
    os.environ["SOFTHSM2_CONF"] = conf


def main():
    import Tarnwick as tw  # the SWIG proxy module; the flat functions live in _Tarnwick

    with tempfile.TemporaryDirectory(prefix="tarnwick-tour-") as root:
        make_token_dir(root)
        lib = tw.CPKCS11Lib()
        path = find_softhsm2()
        rv = lib.Load(path)
        print(f"Load({path}) -> {rv}")
        if rv != 0:
            sys.exit(1)
        print("Unload ->", lib.Unload())


if __name__ == "__main__":
    main()
