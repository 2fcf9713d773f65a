"""A SoftHSM2 token for the benchmarks, made in a temporary directory.

The benchmarks put the examples folder on sys.path before importing this.
"""
import secrets

import _Tarnwick as tw
import Tarnwick
from tour import find_softhsm2, make_token_dir


def open_session(root, lib, flags=tw.CKF_SERIAL_SESSION):
    """Loads SoftHSM2 into lib (a bare object or a proxy), initialises a token
    under root with a random SO PIN and opens a session on it.
    Returns (library path, session box, SO PIN)."""
    make_token_dir(root)
    path = find_softhsm2()
    assert tw.CPKCS11Lib_Load(lib, path) == 0
    slots = Tarnwick.ckulonglist()
    tw.CPKCS11Lib_C_GetSlotList(lib, 0, slots)
    so_pin = secrets.token_hex(8).encode()
    assert tw.CPKCS11Lib_C_InitToken(lib, slots[0], so_pin, "bench") == 0
    tw.CPKCS11Lib_C_GetSlotList(lib, 1, slots)
    session = Tarnwick.CK_SESSION_HANDLE()
    assert tw.CPKCS11Lib_C_OpenSession(lib, slots[0], flags, session) == 0
    return path, session, so_pin
