"""NSS softoken fixtures: a key database made with certutil in a temporary
directory, and the softoken loaded on it through the companion's Load with a
configuration string.

tests/conftest.py imports the fixtures (from nss_fixtures import *); test
modules import the helpers by name.

The softoken is one provider per process whose configuration is read by
C_Initialize, so one database and one loaded library serve the whole run.
Tests must not Unload it (that finalises it for everyone); a test that
finalises it calls nss.reinitialise() afterwards. Each test gets sessions of
its own, and every session of the database token is closed after it.
"""
import os
import shutil
import subprocess
from dataclasses import dataclass

import pytest

import _Tarnwick as P
import _TarnwickExt as X
import Tarnwick
import TarnwickExt
from platform_support import find_library

__all__ = [
    "find_nss_softokn",
    "make_nss_database",
    "nss_config",
    "nss_softokn_path",
    "nss",
    "nss_session",
]

NSS_SOFTOKN_CANDIDATES = (
    "/usr/lib/x86_64-linux-gnu/libsoftokn3.so",
    "/usr/lib/aarch64-linux-gnu/libsoftokn3.so",
    "/usr/lib64/libsoftokn3.so",
    "/usr/lib/libsoftokn3.so",
)

RW_SESSION = P.CKF_SERIAL_SESSION | P.CKF_RW_SESSION
# The slots the softoken offers: crypto services without storage, and the
# token of the key database.
CRYPTO_TOKEN_LABEL = "NSS Generic Crypto Services"
DATABASE_TOKEN_LABEL = "NSS Certificate DB"


def find_nss_softokn():
    """The softoken library: TARNWICK_NSS_SOFTOKN_LIB first, then the usual paths; None if absent."""
    return find_library("TARNWICK_NSS_SOFTOKN_LIB", NSS_SOFTOKN_CANDIDATES)


def make_nss_database(directory):
    """A new NSS key and certificate database with an empty password in `directory`
    (which must not hold one yet)."""
    os.makedirs(directory, exist_ok=True)
    # certutil asks for the old password when a database exists already: no
    # terminal to wait on.
    subprocess.run(["certutil", "-N", "-d", f"sql:{directory}", "--empty-password"],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    return str(directory)


def nss_config(directory, flags=""):
    """The C_Initialize reserved string that opens the database in `directory`."""
    return f"configdir='sql:{directory}' certPrefix='' keyPrefix='' secmod='secmod.db' flags={flags}"


def _slot_of_label(lib, label):
    slots = Tarnwick.ckulonglist()
    assert P.CPKCS11Lib_C_GetSlotList(lib, True, slots) == P.CKR_OK
    for slot in slots:
        info = Tarnwick.CK_TOKEN_INFO()
        assert P.CPKCS11Lib_C_GetTokenInfo(lib, slot, info) == P.CKR_OK
        if info.GetLabel() == label.ljust(32):
            return slot
    raise AssertionError(f"the softoken offers no token labelled {label!r}")


@dataclass
class NSS:
    lib: object        # a TarnwickExt.CPKCS11Lib, bound
    path: str
    directory: str
    config: str
    crypto_slot: int   # session objects and crypto only
    database_slot: int  # token objects live here

    def reinitialise(self):
        """After something finalised the provider (C_Finalize or an Unload elsewhere)."""
        rv = X.CPKCS11Lib_C_Initialize(self.lib, P.CKF_OS_LOCKING_OK, self.config)
        assert rv in (P.CKR_OK, P.CKR_CRYPTOKI_ALREADY_INITIALIZED), hex(rv)
        self.crypto_slot = _slot_of_label(self.lib, CRYPTO_TOKEN_LABEL)
        self.database_slot = _slot_of_label(self.lib, DATABASE_TOKEN_LABEL)


@pytest.fixture(scope="session")
def nss_softokn_path():
    path = find_nss_softokn()
    if path is None:
        pytest.skip("NSS softoken not found (install libnss3 or set TARNWICK_NSS_SOFTOKN_LIB)")
    if shutil.which("certutil") is None:
        pytest.skip("certutil not found (install libnss3-tools)")
    return path


@pytest.fixture(scope="session")
def nss(nss_softokn_path, tmp_path_factory):
    """The softoken loaded on a fresh empty-password database."""
    directory = make_nss_database(str(tmp_path_factory.mktemp("nssdb")))
    config = nss_config(directory)
    lib = TarnwickExt.CPKCS11Lib()
    try:
        rv = X.CPKCS11Lib_Load(lib, nss_softokn_path, P.CKF_OS_LOCKING_OK, config)
        assert rv == 0, f"Load({nss_softokn_path}) -> {rv}"
        # A softoken initialised earlier in this process would keep its old
        # database; finalising makes it open ours.
        P.CPKCS11Lib_C_Finalize(lib)
        nss = NSS(lib, nss_softokn_path, directory, config, 0, 0)
        nss.reinitialise()
        yield nss
    finally:
        P.CPKCS11Lib_Unload(lib)


@pytest.fixture
def nss_session(nss):
    """An RW session on the database token (no login needed: the password is empty);
    all that token's sessions close afterwards."""
    session = Tarnwick.CK_SESSION_HANDLE()
    rv = P.CPKCS11Lib_C_OpenSession(nss.lib, nss.database_slot, RW_SESSION, session)
    assert rv == P.CKR_OK, hex(rv)
    yield session
    P.CPKCS11Lib_C_CloseAllSessions(nss.lib, nss.database_slot)
