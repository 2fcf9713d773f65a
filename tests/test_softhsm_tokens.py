"""General queries, tokens, PINs and sessions against SoftHSM2.

The module's answers are compared with what the same provider tells ctypes
directly: dlopen hands back the already loaded (and initialised) library, so
the exports can be called with records declared with the standard's fields.
"""
import ctypes

import pytest

import _Tarnwick as P
import Tarnwick
from pkcs11_layouts import (CK_INFO, CK_MECHANISM_INFO, CK_SLOT_INFO, CK_TOKEN_INFO, CK_ULONG,
                            TOKEN_COUNTERS, ULONG_MAX)
from softhsm_fixtures import RW_SESSION, byte_list, free_slot, new_pin, slot_of_label, token_label

pytestmark = pytest.mark.softhsm


@pytest.fixture(scope="module")
def direct(softhsm):
    """The provider's own exports, through ctypes."""
    return ctypes.CDLL(softhsm.path)


def direct_token_info(direct, slot):
    info = CK_TOKEN_INFO()
    assert direct.C_GetTokenInfo(CK_ULONG(slot), ctypes.byref(info)) == 0
    return info


def text(raw):
    return bytes(raw).decode("utf-8", "ignore")


def session_info(lib, session):
    info = Tarnwick.CK_SESSION_INFO()
    rv = P.CPKCS11Lib_C_GetSessionInfo(lib, session, info)
    return rv, info


def open_session(lib, slot, flags=RW_SESSION):
    session = Tarnwick.CK_SESSION_HANDLE()
    assert P.CPKCS11Lib_C_OpenSession(lib, slot, flags, session) == P.CKR_OK
    return session


def assert_only_the_new_pin_logs_in(lib, session, user_type, old, fresh):
    """After a logout, the PIN `old` is refused for `user_type` and `fresh` logs in."""
    assert P.CPKCS11Lib_C_Logout(lib, session) == P.CKR_OK
    assert P.CPKCS11Lib_C_Login(lib, session, user_type, old) == P.CKR_PIN_INCORRECT
    assert P.CPKCS11Lib_C_Login(lib, session, user_type, fresh) == P.CKR_OK


# ---------------------------------------------------------------- general queries

def test_library_info_matches_the_provider(softhsm, direct):
    info = Tarnwick.CK_INFO()
    assert P.CPKCS11Lib_C_GetInfo(softhsm.lib, info) == P.CKR_OK
    expected = CK_INFO()
    assert direct.C_GetInfo(ctypes.byref(expected)) == 0

    assert info.GetManufacturerID() == text(expected.manufacturerID)
    assert len(info.GetManufacturerID()) == 32 and info.GetManufacturerID().startswith("SoftHSM")
    assert info.GetLibraryDescription() == text(expected.libraryDescription)
    assert info.flags == expected.flags
    version = info.cryptokiVersion
    assert (version.major, version.minor) == (expected.cryptokiVersion.major, expected.cryptokiVersion.minor)
    assert version.major == 2
    lv = expected.libraryVersion
    assert (info.libraryVersion.major, info.libraryVersion.minor) == (lv.major, lv.minor)
    assert info.GetLibraryVersion() == f"{lv.major}.{lv.minor}"


def test_null_records_reach_the_provider(softhsm, softhsm_session):
    assert P.CPKCS11Lib_C_GetInfo(softhsm.lib, None) == P.CKR_ARGUMENTS_BAD
    assert P.CPKCS11Lib_C_GetTokenInfo(softhsm.lib, softhsm.slot, None) == P.CKR_ARGUMENTS_BAD
    assert P.CPKCS11Lib_C_GetSessionInfo(softhsm.lib, softhsm_session, None) == P.CKR_ARGUMENTS_BAD


def test_initialize_again_reports_already_initialized(softhsm):
    assert P.CPKCS11Lib_C_Initialize(softhsm.lib) == P.CKR_CRYPTOKI_ALREADY_INITIALIZED


@pytest.mark.parametrize("token_present", [True, False, 1, 0])
def test_slot_list_matches_the_provider(softhsm, direct, token_present):
    slots = Tarnwick.ckulonglist([7, 7, 7])  # stale contents must go
    assert P.CPKCS11Lib_C_GetSlotList(softhsm.lib, token_present, slots) == P.CKR_OK
    count = CK_ULONG()
    assert direct.C_GetSlotList(ctypes.c_ubyte(token_present), None, ctypes.byref(count)) == 0
    ids = (CK_ULONG * count.value)()
    assert direct.C_GetSlotList(ctypes.c_ubyte(token_present), ids, ctypes.byref(count)) == 0
    assert list(slots) == list(ids)[: count.value]
    # SoftHSM2 always offers one uninitialised token beside ours.
    assert softhsm.slot in slots and free_slot(softhsm.lib) in slots


def test_slot_info(softhsm, direct):
    info = Tarnwick.CK_SLOT_INFO()
    assert P.CPKCS11Lib_C_GetSlotInfo(softhsm.lib, softhsm.slot, info) == P.CKR_OK
    expected = CK_SLOT_INFO()
    assert direct.C_GetSlotInfo(CK_ULONG(softhsm.slot), ctypes.byref(expected)) == 0
    assert info.GetSlotDescription() == text(expected.slotDescription)
    assert len(info.GetSlotDescription()) == 64
    assert info.GetManufacturerID() == text(expected.manufacturerID)
    assert info.flags == expected.flags
    assert info.flags & P.CKF_TOKEN_PRESENT
    for name in ("hardwareVersion", "firmwareVersion"):
        v = getattr(expected, name)
        view = getattr(info, name)
        assert (view.major, view.minor) == (v.major, v.minor)
    assert info.GetHardwareVersion() == f"{expected.hardwareVersion.major}.{expected.hardwareVersion.minor:02d}"
    assert info.GetFirmwareVersion() == f"{expected.firmwareVersion.major}.{expected.firmwareVersion.minor:02d}"


def test_token_info_matches_the_provider(softhsm, direct):
    info = Tarnwick.CK_TOKEN_INFO()
    assert P.CPKCS11Lib_C_GetTokenInfo(softhsm.lib, softhsm.slot, info) == P.CKR_OK
    expected = direct_token_info(direct, softhsm.slot)

    assert info.GetLabel() == softhsm.label.ljust(32)
    for method, name in [("GetLabel", "label"), ("GetManufacturerID", "manufacturerID"),
                         ("GetModel", "model"), ("GetSerialNumber", "serialNumber"),
                         ("GetUtcTime", "utcTime")]:
        assert getattr(info, method)() == text(getattr(expected, name)), method
    assert info.GetModel() == "SoftHSM v2".ljust(16)
    assert info.flags == expected.flags
    for flag in (P.CKF_RNG, P.CKF_LOGIN_REQUIRED, P.CKF_USER_PIN_INITIALIZED, P.CKF_TOKEN_INITIALIZED):
        assert info.flags & flag
    for name in TOKEN_COUNTERS:
        assert getattr(info, name) == getattr(expected, name), name
    # SoftHSM2 counts neither memory nor sessions: the all-ones value comes
    # back unsigned.
    for name in ("ulTotalPublicMemory", "ulSessionCount", "ulRwSessionCount"):
        assert getattr(info, name) == P.CK_UNAVAILABLE_INFORMATION == ULONG_MAX
    assert info.ulMaxSessionCount == P.CK_EFFECTIVELY_INFINITE
    fw = expected.firmwareVersion
    assert info.GetFirmwareVersion() == f"{fw.major}.{fw.minor:02d}"
    hw = info.hardwareVersion
    assert (hw.major, hw.minor) == (expected.hardwareVersion.major, expected.hardwareVersion.minor)


@pytest.mark.parametrize("query", ["slot", "token", "mechanisms"])
def test_unknown_slot(softhsm, query):
    bad = 0x7FFF0000
    if query == "slot":
        rv = P.CPKCS11Lib_C_GetSlotInfo(softhsm.lib, bad, Tarnwick.CK_SLOT_INFO())
    elif query == "token":
        rv = P.CPKCS11Lib_C_GetTokenInfo(softhsm.lib, bad, Tarnwick.CK_TOKEN_INFO())
    else:
        mechs = Tarnwick.ckulonglist([1])
        rv = P.CPKCS11Lib_C_GetMechanismList(softhsm.lib, bad, mechs)
        assert len(mechs) == 0
    assert rv == P.CKR_SLOT_ID_INVALID


def test_mechanism_list_matches_the_provider(softhsm, direct):
    mechs = Tarnwick.ckulonglist()
    assert P.CPKCS11Lib_C_GetMechanismList(softhsm.lib, softhsm.slot, mechs) == P.CKR_OK
    count = CK_ULONG()
    assert direct.C_GetMechanismList(CK_ULONG(softhsm.slot), None, ctypes.byref(count)) == 0
    types = (CK_ULONG * count.value)()
    assert direct.C_GetMechanismList(CK_ULONG(softhsm.slot), types, ctypes.byref(count)) == 0
    assert list(mechs) == list(types)
    for m in (P.CKM_RSA_PKCS_KEY_PAIR_GEN, P.CKM_EC_KEY_PAIR_GEN, P.CKM_AES_KEY_GEN, P.CKM_AES_GCM,
              P.CKM_SHA256, P.CKM_ECDSA, P.CKM_SHA256_RSA_PKCS_PSS, P.CKM_ECDH1_DERIVE):
        assert m in mechs


@pytest.mark.parametrize("mech, flags", [
    (P.CKM_RSA_PKCS_KEY_PAIR_GEN, P.CKF_GENERATE_KEY_PAIR),
    (P.CKM_AES_KEY_GEN, P.CKF_GENERATE),
    (P.CKM_SHA256, P.CKF_DIGEST),
    (P.CKM_AES_GCM, P.CKF_ENCRYPT | P.CKF_DECRYPT),
    (P.CKM_SHA256_RSA_PKCS, P.CKF_SIGN | P.CKF_VERIFY),
    (P.CKM_ECDH1_DERIVE, P.CKF_DERIVE),
])
def test_mechanism_info_matches_the_provider(softhsm, direct, mech, flags):
    info = Tarnwick.CK_MECHANISM_INFO()
    assert P.CPKCS11Lib_C_GetMechanismInfo(softhsm.lib, softhsm.slot, mech, info) == P.CKR_OK
    expected = CK_MECHANISM_INFO()
    assert direct.C_GetMechanismInfo(CK_ULONG(softhsm.slot), CK_ULONG(mech), ctypes.byref(expected)) == 0
    assert (info.ulMinKeySize, info.ulMaxKeySize, info.flags) == (
        expected.ulMinKeySize, expected.ulMaxKeySize, expected.flags)
    assert info.flags & flags == flags


def test_mechanism_info_of_an_unknown_mechanism(softhsm):
    info = Tarnwick.CK_MECHANISM_INFO()
    rv = P.CPKCS11Lib_C_GetMechanismInfo(softhsm.lib, softhsm.slot, P.CKM_VENDOR_DEFINED + 0x1234, info)
    assert rv == P.CKR_MECHANISM_INVALID


# ---------------------------------------------------------------- tokens

LABELS = [
    pytest.param("spare", b"spare".ljust(32), id="short"),
    pytest.param("x" * 32, b"x" * 32, id="exactly-32"),
    pytest.param("0123456789" * 4, b"0123456789" * 3 + b"01", id="40-cut-to-32"),
    pytest.param("Zürich", "Zürich".encode().ljust(32), id="utf8"),
    # The 32nd byte is the first half of an 'é': the provider sees it cut.
    pytest.param("a" + "é" * 16, ("a" + "é" * 15).encode() + b"\xc3", id="utf8-cut"),
]


@pytest.mark.parametrize("label, field", LABELS)
def test_init_token_label_field(softhsm, direct, label, field):
    slot = free_slot(softhsm.lib)
    rv = P.CPKCS11Lib_C_InitToken(softhsm.lib, slot, new_pin(), label)
    assert rv == P.CKR_OK
    # A fresh label per case, so the token is found whatever its slot.
    slot = slot_of_label(softhsm.lib, field.decode("utf-8", "ignore"))
    assert bytes(direct_token_info(direct, slot).label) == field
    info = Tarnwick.CK_TOKEN_INFO()
    assert P.CPKCS11Lib_C_GetTokenInfo(softhsm.lib, slot, info) == P.CKR_OK
    assert info.GetLabel() == field.decode("utf-8", "ignore")
    assert info.flags & P.CKF_TOKEN_INITIALIZED
    assert not info.flags & P.CKF_USER_PIN_INITIALIZED


def test_second_token_has_its_own_slot_and_label(softhsm, softhsm_spare_token):
    spare = softhsm_spare_token
    assert spare.slot != softhsm.slot
    label, flags = token_label(softhsm.lib, spare.slot)
    assert label == spare.label.ljust(32) and len(label) == 32
    assert flags & P.CKF_USER_PIN_INITIALIZED
    assert token_label(softhsm.lib, softhsm.slot)[0] == softhsm.label.ljust(32)


def test_reinit_token_needs_the_so_pin(softhsm, softhsm_spare_token):
    spare = softhsm_spare_token
    rv = P.CPKCS11Lib_C_InitToken(softhsm.lib, spare.slot, new_pin(), "renamed")
    assert rv == P.CKR_PIN_INCORRECT
    assert P.CPKCS11Lib_C_InitToken(softhsm.lib, spare.slot, spare.so_pin, "renamed") == P.CKR_OK
    assert token_label(softhsm.lib, slot_of_label(softhsm.lib, "renamed".ljust(32)))[0] == "renamed".ljust(32)


# ---------------------------------------------------------------- login and session states

@pytest.mark.parametrize("flags, user, expected_state", [
    (RW_SESSION, None, P.CKS_RW_PUBLIC_SESSION),
    (RW_SESSION, P.CKU_USER, P.CKS_RW_USER_FUNCTIONS),
    (RW_SESSION, P.CKU_SO, P.CKS_RW_SO_FUNCTIONS),
    (P.CKF_SERIAL_SESSION, None, P.CKS_RO_PUBLIC_SESSION),
    (P.CKF_SERIAL_SESSION, P.CKU_USER, P.CKS_RO_USER_FUNCTIONS),
])
def test_session_info_states(softhsm, softhsm_spare_token, flags, user, expected_state):
    spare = softhsm_spare_token
    session = open_session(softhsm.lib, spare.slot, flags)
    if user is not None:
        pin = spare.so_pin if user == P.CKU_SO else spare.user_pin
        assert P.CPKCS11Lib_C_Login(softhsm.lib, session, user, pin) == P.CKR_OK
    rv, info = session_info(softhsm.lib, session)
    assert rv == P.CKR_OK
    assert info.state == expected_state
    assert info.flags == flags
    assert info.slotID == spare.slot
    assert info.ulDeviceError == 0
    if user is not None:
        assert P.CPKCS11Lib_C_Logout(softhsm.lib, session) == P.CKR_OK
        assert session_info(softhsm.lib, session)[1].state == (
            P.CKS_RW_PUBLIC_SESSION if flags & P.CKF_RW_SESSION else P.CKS_RO_PUBLIC_SESSION)


@pytest.mark.parametrize("user", [P.CKU_USER, P.CKU_SO])
def test_wrong_pin_is_an_int_code(softhsm, softhsm_session, user):
    rv = P.CPKCS11Lib_C_Login(softhsm.lib, softhsm_session, user, byte_list(b"not-the-pin"))
    assert type(rv) is int and rv == P.CKR_PIN_INCORRECT == 0xA0
    assert session_info(softhsm.lib, softhsm_session)[1].state == P.CKS_RW_PUBLIC_SESSION


def test_pin_as_plain_sequence(softhsm, softhsm_session):
    # Kept out of the assert, so a failure report cannot show the PIN.
    rv = P.CPKCS11Lib_C_Login(softhsm.lib, softhsm_session, P.CKU_USER, list(softhsm.user_pin))
    assert rv == P.CKR_OK


def test_login_codes(softhsm, softhsm_session):
    lib, s = softhsm.lib, softhsm_session
    # SoftHSM2 answers a logout without a login with CKR_OK.
    assert P.CPKCS11Lib_C_Logout(lib, s) == P.CKR_OK
    assert P.CPKCS11Lib_C_Login(lib, s, P.CKU_USER, softhsm.user_pin) == P.CKR_OK
    assert P.CPKCS11Lib_C_Login(lib, s, P.CKU_USER, softhsm.user_pin) == P.CKR_USER_ALREADY_LOGGED_IN
    assert P.CPKCS11Lib_C_Login(lib, s, P.CKU_SO, softhsm.so_pin) == P.CKR_USER_ANOTHER_ALREADY_LOGGED_IN
    assert P.CPKCS11Lib_C_Logout(lib, s) == P.CKR_OK


def test_empty_pin_reaches_the_provider_as_null(softhsm, softhsm_session):
    # No protected authentication path on SoftHSM2: a null PIN is refused.
    rv = P.CPKCS11Lib_C_Login(softhsm.lib, softhsm_session, P.CKU_USER, Tarnwick.ckbytelist())
    assert rv == P.CKR_ARGUMENTS_BAD


def test_parallel_session_flag_is_not_added(softhsm):
    session = Tarnwick.CK_SESSION_HANDLE()
    rv = P.CPKCS11Lib_C_OpenSession(softhsm.lib, softhsm.slot, P.CKF_RW_SESSION, session)
    assert rv == P.CKR_SESSION_PARALLEL_NOT_SUPPORTED == 180
    assert session.value() == 0


def test_init_pin(softhsm, softhsm_spare_token):
    spare = softhsm_spare_token
    lib = softhsm.lib
    session = open_session(lib, spare.slot)
    assert P.CPKCS11Lib_C_InitPIN(lib, session, new_pin()) == P.CKR_USER_NOT_LOGGED_IN
    assert P.CPKCS11Lib_C_Login(lib, session, P.CKU_SO, spare.so_pin) == P.CKR_OK
    fresh = new_pin()
    assert P.CPKCS11Lib_C_InitPIN(lib, session, byte_list(b"abc")) == P.CKR_PIN_LEN_RANGE
    assert P.CPKCS11Lib_C_InitPIN(lib, session, fresh) == P.CKR_OK
    assert_only_the_new_pin_logs_in(lib, session, P.CKU_USER, spare.user_pin, fresh)


def test_set_pin(softhsm, softhsm_spare_token):
    spare = softhsm_spare_token
    lib = softhsm.lib
    session = open_session(lib, spare.slot)
    assert P.CPKCS11Lib_C_Login(lib, session, P.CKU_USER, spare.user_pin) == P.CKR_OK
    fresh = new_pin()
    assert P.CPKCS11Lib_C_SetPIN(lib, session, byte_list(b"wrong-old"), fresh) == P.CKR_PIN_INCORRECT
    assert P.CPKCS11Lib_C_SetPIN(lib, session, spare.user_pin, byte_list(b"ab")) == P.CKR_PIN_LEN_RANGE
    assert P.CPKCS11Lib_C_SetPIN(lib, session, spare.user_pin, fresh) == P.CKR_OK
    assert_only_the_new_pin_logs_in(lib, session, P.CKU_USER, spare.user_pin, fresh)


def test_set_so_pin(softhsm, softhsm_spare_token):
    spare = softhsm_spare_token
    lib = softhsm.lib
    session = open_session(lib, spare.slot)
    assert P.CPKCS11Lib_C_Login(lib, session, P.CKU_SO, spare.so_pin) == P.CKR_OK
    fresh = new_pin()
    assert P.CPKCS11Lib_C_SetPIN(lib, session, spare.so_pin, fresh) == P.CKR_OK
    assert_only_the_new_pin_logs_in(lib, session, P.CKU_SO, spare.so_pin, fresh)


# ---------------------------------------------------------------- closing

def test_close_session(softhsm):
    lib = softhsm.lib
    session = open_session(lib, softhsm.slot)
    number = session.value()
    assert number != 0
    assert P.CPKCS11Lib_C_CloseSession(lib, session) == P.CKR_OK
    assert session.value() == number  # the box keeps the old number
    assert P.CPKCS11Lib_C_CloseSession(lib, session) == P.CKR_SESSION_HANDLE_INVALID
    assert session_info(lib, session)[0] == P.CKR_SESSION_HANDLE_INVALID


def test_close_all_sessions(softhsm, softhsm_spare_token):
    lib, slot = softhsm.lib, softhsm_spare_token.slot
    sessions = [open_session(lib, slot), open_session(lib, slot), open_session(lib, slot, P.CKF_SERIAL_SESSION)]
    assert P.CPKCS11Lib_C_Login(lib, sessions[0], P.CKU_USER, softhsm_spare_token.user_pin) == P.CKR_OK
    assert P.CPKCS11Lib_C_CloseAllSessions(lib, slot) == P.CKR_OK
    for session in sessions:
        assert session_info(lib, session)[0] == P.CKR_SESSION_HANDLE_INVALID
    # Closing the last session logged the token out.
    again = open_session(lib, slot)
    assert session_info(lib, again)[1].state == P.CKS_RW_PUBLIC_SESSION


def test_close_all_sessions_of_an_unknown_slot(softhsm):
    assert P.CPKCS11Lib_C_CloseAllSessions(softhsm.lib, 0x7FFF0000) == P.CKR_SLOT_ID_INVALID


# ---------------------------------------------------------------- loading

def test_load_twice_and_unload(softhsm):
    other = Tarnwick.CPKCS11Lib()
    try:
        # The provider is initialised already: 401 is reported as 0.
        assert P.CPKCS11Lib_Load(other, softhsm.path) == 0
        assert P.CPKCS11Lib_Load(other, softhsm.path) == 0
        info = Tarnwick.CK_INFO()
        assert P.CPKCS11Lib_C_GetInfo(other, info) == P.CKR_OK
        assert P.CPKCS11Lib_Unload(other) is True
        assert P.CPKCS11Lib_C_GetInfo(other, info) == P.CKR_CRYPTOKI_NOT_INITIALIZED
        assert P.CPKCS11Lib_Unload(other) is False
        # One provider state per process: the Unload finalised it for everyone,
        # but the library is still mapped for the fixture's binding.
        assert P.CPKCS11Lib_C_GetInfo(softhsm.lib, info) == P.CKR_CRYPTOKI_NOT_INITIALIZED
    finally:
        softhsm.reinitialise()
    assert P.CPKCS11Lib_C_GetInfo(softhsm.lib, Tarnwick.CK_INFO()) == P.CKR_OK
    # Token contents live on disk and survive the finalisation.
    assert token_label(softhsm.lib, softhsm.slot)[0] == softhsm.label.ljust(32)
