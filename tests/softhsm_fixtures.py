"""SoftHSM2 fixtures and small helpers for the tests that drive a real provider.

tests/conftest.py imports the fixtures (from softhsm_fixtures import *); test
modules import the helpers by name.

SoftHSM2 reads SOFTHSM2_CONF when it is initialised and the library stays
mapped once loaded, so one token directory, one loaded library and one
initialised token serve the whole run; each test gets sessions of its own,
and every session of the token is closed after it, so no login state leaks
from one test into the next.
"""
import os
import secrets
from dataclasses import dataclass, field

import pytest

import _Tarnwick as P
import Tarnwick
from platform_support import find_library

__all__ = [
    "softhsm2_path",
    "softhsm",
    "softhsm_session",
    "softhsm_user_session",
    "softhsm_spare_token",
]

SOFTHSM2_CANDIDATES = (
    "/usr/lib/softhsm/libsofthsm2.so",
    "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/lib/aarch64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/local/lib/softhsm/libsofthsm2.so",
    "/usr/lib64/pkcs11/libsofthsm2.so",
)

RW_SESSION = P.CKF_SERIAL_SESSION | P.CKF_RW_SESSION


def find_softhsm2():
    """The SoftHSM2 library: TARNWICK_SOFTHSM2_LIB first, then the usual paths; None if absent."""
    return find_library("TARNWICK_SOFTHSM2_LIB", SOFTHSM2_CANDIDATES)


def new_pin():
    # Printable, and inside SoftHSM2's 4..255 length range.
    return Tarnwick.ckbytelist(list(secrets.token_hex(8).encode()))


def write_config(root):
    tokens = os.path.join(root, "tokens")
    os.makedirs(tokens, exist_ok=True)
    conf = os.path.join(root, "softhsm2.conf")
    with open(conf, "w") as f:
        f.write(f"directories.tokendir = {tokens}\nobjectstore.backend = file\nlog.level = ERROR\n")
    return conf


# ---------------------------------------------------------------- helpers

def template(*pairs):
    """A ckattrlist from (type, value) pairs.

    bool -> SetBool, int -> SetNum, str -> SetString, bytes -> SetBin,
    list of pairs -> SetList (a nested template), None -> an empty value
    (how a read asks for a length).
    """
    attrs = Tarnwick.ckattrlist()
    for attr_type, value in pairs:
        attr = Tarnwick.CK_ATTRIBUTE_SMART()
        if value is None:
            attr.SetType(attr_type)
        elif isinstance(value, bool):
            attr.SetBool(attr_type, value)
        elif isinstance(value, int):
            attr.SetNum(attr_type, value)
        elif isinstance(value, str):
            attr.SetString(attr_type, value)
        elif isinstance(value, (bytes, bytearray)):
            attr.SetBin(attr_type, Tarnwick.ckbytelist(list(value)))
        elif isinstance(value, list):
            attr.SetList(attr_type, template(*value))
        else:
            raise TypeError(f"no attribute setter for {value!r}")
        attrs.append(attr)
    return attrs


def read_attributes(lib, session, obj, *types):
    """Reads attributes the two-call way; returns {type: bytes or None if unavailable}."""
    attrs = template(*[(t, None) for t in types])
    rv = P.CPKCS11Lib_C_GetAttributeValue(lib, session, obj, attrs)
    assert rv == P.CKR_OK, hex(rv)
    rv = P.CPKCS11Lib_C_GetAttributeValue(lib, session, obj, attrs)
    assert rv == P.CKR_OK, hex(rv)
    return {a.GetType(): bytes(a.GetBin()) for a in attrs}


def mechanism(mech_type, param=None, param_len=0):
    """A CK_MECHANISM; the caller keeps param alive while the provider may read it."""
    mech = Tarnwick.CK_MECHANISM()
    mech.mechanism = mech_type
    if param is not None:
        mech.pParameter = param
        mech.ulParameterLen = param_len
    return mech


def byte_list(data):
    return Tarnwick.ckbytelist(list(data))


def find_objects(lib, session, attrs, most=16):
    """Handles of the objects matching attrs (a ckattrlist), in the provider's order."""
    rv = P.CPKCS11Lib_C_FindObjectsInit(lib, session, attrs)
    assert rv == P.CKR_OK, hex(rv)
    found = []
    try:
        while True:
            handles = Tarnwick.ckulonglist([0] * most)
            rv = P.CPKCS11Lib_C_FindObjects(lib, session, handles)
            assert rv == P.CKR_OK, hex(rv)
            if len(handles) == 0:
                return found
            found.extend(handles)
    finally:
        P.CPKCS11Lib_C_FindObjectsFinal(lib, session)


def object_box(handle):
    box = Tarnwick.CK_OBJECT_HANDLE()
    box.assign(handle)
    return box


def token_label(lib, slot):
    info = Tarnwick.CK_TOKEN_INFO()
    assert P.CPKCS11Lib_C_GetTokenInfo(lib, slot, info) == P.CKR_OK
    return info.GetLabel(), info.flags


def free_slot(lib):
    """The slot SoftHSM2 keeps with an uninitialised token."""
    slots = Tarnwick.ckulonglist()
    assert P.CPKCS11Lib_C_GetSlotList(lib, True, slots) == P.CKR_OK
    for slot in slots:
        _, flags = token_label(lib, slot)
        if not flags & P.CKF_TOKEN_INITIALIZED:
            return slot
    raise AssertionError("SoftHSM2 offers no uninitialised token")


def slot_of_label(lib, padded):
    """The slot of the initialised token whose label field reads padded."""
    slots = Tarnwick.ckulonglist()
    assert P.CPKCS11Lib_C_GetSlotList(lib, True, slots) == P.CKR_OK
    for candidate in slots:
        got, flags = token_label(lib, candidate)
        if got == padded and flags & P.CKF_TOKEN_INITIALIZED:
            slot = candidate
            break
    else:
        raise AssertionError(f"no initialised token labelled {padded!r}")
    return slot


def init_token(lib, label):
    """Initialises the free token with fresh PINs; returns (slot, so_pin, user_pin)."""
    so_pin, user_pin = new_pin(), new_pin()
    rv = P.CPKCS11Lib_C_InitToken(lib, free_slot(lib), so_pin, label)
    assert rv == P.CKR_OK, f"C_InitToken: {rv:#x}"
    # SoftHSM2 may renumber an initialised token's slot: find it by label.
    slot = slot_of_label(lib, label.ljust(32))
    session = Tarnwick.CK_SESSION_HANDLE()
    assert P.CPKCS11Lib_C_OpenSession(lib, slot, RW_SESSION, session) == P.CKR_OK
    try:
        rv = P.CPKCS11Lib_C_Login(lib, session, P.CKU_SO, so_pin)
        assert rv == P.CKR_OK, f"SO login: {rv:#x}"
        rv = P.CPKCS11Lib_C_InitPIN(lib, session, user_pin)
        assert rv == P.CKR_OK, f"C_InitPIN: {rv:#x}"
    finally:
        P.CPKCS11Lib_C_CloseSession(lib, session)
    return slot, so_pin, user_pin


# ---------------------------------------------------------------- fixtures

@dataclass
class SoftHSM:
    lib: object
    path: str
    root: str
    slot: int
    label: str
    so_pin: object = field(repr=False)
    user_pin: object = field(repr=False)

    def reinitialise(self):
        """After something finalised the provider (an Unload elsewhere)."""
        rv = P.CPKCS11Lib_C_Initialize(self.lib)
        assert rv in (P.CKR_OK, P.CKR_CRYPTOKI_ALREADY_INITIALIZED), hex(rv)
        # SoftHSM2 renumbers initialised tokens when it starts again.
        self.slot = slot_of_label(self.lib, self.label.ljust(32))


@pytest.fixture(scope="session")
def softhsm2_path():
    path = find_softhsm2()
    if path is None:
        pytest.skip("SoftHSM2 not found (install softhsm2 or set TARNWICK_SOFTHSM2_LIB)")
    return path


@pytest.fixture(scope="session")
def softhsm(softhsm2_path, tmp_path_factory):
    """The loaded SoftHSM2 library with one initialised token (user PIN set)."""
    root = str(tmp_path_factory.mktemp("softhsm2"))
    old_conf = os.environ.get("SOFTHSM2_CONF")
    os.environ["SOFTHSM2_CONF"] = write_config(root)
    lib = Tarnwick.CPKCS11Lib()
    try:
        rv = P.CPKCS11Lib_Load(lib, softhsm2_path)
        assert rv == 0, f"Load({softhsm2_path}) -> {rv}"
        # A provider initialised earlier in this process would still hold its
        # old configuration; finalising makes it read ours.
        P.CPKCS11Lib_C_Finalize(lib)
        assert P.CPKCS11Lib_C_Initialize(lib) == P.CKR_OK
        label = "tarnwick tests"
        slot, so_pin, user_pin = init_token(lib, label)
        yield SoftHSM(lib, softhsm2_path, root, slot, label, so_pin, user_pin)
    finally:
        P.CPKCS11Lib_Unload(lib)
        if old_conf is None:
            os.environ.pop("SOFTHSM2_CONF", None)
        else:
            os.environ["SOFTHSM2_CONF"] = old_conf


@pytest.fixture
def softhsm_session(softhsm):
    """An RW session on the test token, not logged in; all its token's sessions close afterwards."""
    session = Tarnwick.CK_SESSION_HANDLE()
    rv = P.CPKCS11Lib_C_OpenSession(softhsm.lib, softhsm.slot, RW_SESSION, session)
    assert rv == P.CKR_OK, hex(rv)
    yield session
    P.CPKCS11Lib_C_CloseAllSessions(softhsm.lib, softhsm.slot)


@pytest.fixture
def softhsm_user_session(softhsm, softhsm_session):
    """An RW session logged in as the normal user."""
    rv = P.CPKCS11Lib_C_Login(softhsm.lib, softhsm_session, P.CKU_USER, softhsm.user_pin)
    assert rv == P.CKR_OK, hex(rv)
    yield softhsm_session
    P.CPKCS11Lib_C_Logout(softhsm.lib, softhsm_session)


@dataclass
class SpareToken:
    slot: int
    label: str
    so_pin: object = field(repr=False)
    user_pin: object = field(repr=False)


@pytest.fixture
def softhsm_spare_token(softhsm):
    """A newly initialised token of its own, for tests that change PINs or login state."""
    label = "spare " + secrets.token_hex(3)
    slot, so_pin, user_pin = init_token(softhsm.lib, label)
    yield SpareToken(slot, label, so_pin, user_pin)
    P.CPKCS11Lib_C_CloseAllSessions(softhsm.lib, slot)
