"""The test provider's own contract, pinned through ctypes alone, so module
tests can rely on what it answers and logs."""

import ctypes
from ctypes import POINTER, byref, c_ubyte, c_ulong, c_void_p, sizeof

import pytest

from mockp11 import (
    CK_ATTRIBUTE,
    CK_C_INITIALIZE_ARGS,
    CK_FUNCTION_LIST,
    CK_GCM_PARAMS,
    CK_INFO,
    CK_MECHANISM,
    CK_SESSION_INFO,
    CK_TOKEN_INFO,
    CK_UNAVAILABLE_INFORMATION,
    ENTRY_COUNT,
)
from provider_fixtures import mock_provider, mock_provider_library, provider_paths  # noqa: F401

ULONG_P = POINTER(c_ulong)
BYTE_P = POINTER(c_ubyte)

CKR_OK = 0
CKR_GENERAL_ERROR = 5
CKR_ARGUMENTS_BAD = 7
CKR_NO_EVENT = 8
CKR_ATTRIBUTE_SENSITIVE = 0x11
CKR_ATTRIBUTE_TYPE_INVALID = 0x12
CKR_OPERATION_NOT_INITIALIZED = 0x91
CKR_PIN_INCORRECT = 0xA0
CKR_SESSION_PARALLEL_NOT_SUPPORTED = 0xB4
CKR_BUFFER_TOO_SMALL = 0x150
CKR_CRYPTOKI_NOT_INITIALIZED = 0x190
CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191
CKF_OS_LOCKING_OK = 2
CKF_RW_SESSION = 2
CKF_SERIAL_SESSION = 4
CKF_DONT_BLOCK = 1
CKF_ARRAY_ATTRIBUTE = 0x40000000
CKA_LABEL = 3
CKA_VALUE = 0x11
CKA_WRAP_TEMPLATE = CKF_ARRAY_ATTRIBUTE | 0x211
CKM_AES_GCM = 0x1087
CKM_SHA256 = 0x250
CKU_USER = 1

# Argument types of the entries these tests call.
PROTOTYPES = {
    "C_Initialize": [c_void_p],
    "C_Finalize": [c_void_p],
    "C_GetInfo": [POINTER(CK_INFO)],
    "C_GetFunctionList": [POINTER(POINTER(CK_FUNCTION_LIST))],
    "C_GetSlotList": [c_ubyte, ULONG_P, ULONG_P],
    "C_GetTokenInfo": [c_ulong, POINTER(CK_TOKEN_INFO)],
    "C_GetMechanismList": [c_ulong, ULONG_P, ULONG_P],
    "C_InitToken": [c_ulong, BYTE_P, c_ulong, BYTE_P],
    "C_OpenSession": [c_ulong, c_ulong, c_void_p, c_void_p, ULONG_P],
    "C_GetSessionInfo": [c_ulong, POINTER(CK_SESSION_INFO)],
    "C_Login": [c_ulong, c_ulong, BYTE_P, c_ulong],
    "C_CreateObject": [c_ulong, POINTER(CK_ATTRIBUTE), c_ulong, ULONG_P],
    "C_GetAttributeValue": [c_ulong, c_ulong, POINTER(CK_ATTRIBUTE), c_ulong],
    "C_FindObjectsInit": [c_ulong, POINTER(CK_ATTRIBUTE), c_ulong],
    "C_FindObjects": [c_ulong, ULONG_P, c_ulong, ULONG_P],
    "C_EncryptInit": [c_ulong, POINTER(CK_MECHANISM), c_ulong],
    "C_Encrypt": [c_ulong, BYTE_P, c_ulong, BYTE_P, ULONG_P],
    "C_DigestInit": [c_ulong, POINTER(CK_MECHANISM)],
    "C_Digest": [c_ulong, BYTE_P, c_ulong, BYTE_P, ULONG_P],
    "C_GenerateKey": [c_ulong, POINTER(CK_MECHANISM), POINTER(CK_ATTRIBUTE), c_ulong, ULONG_P],
    "C_WaitForSlotEvent": [c_ulong, ULONG_P, c_void_p],
    "C_CopyObject": [c_ulong, c_ulong, POINTER(CK_ATTRIBUTE), c_ulong, ULONG_P],
}


class Token:
    """Calls the provider's entries the way a caller of the function list does."""

    def __init__(self, mock):
        self.mock = mock

    def __getattr__(self, name):
        return self.mock.entry(name, *PROTOTYPES[name])

    def initialize(self):
        args = CK_C_INITIALIZE_ARGS(flags=CKF_OS_LOCKING_OK)
        assert self.C_Initialize(ctypes.cast(byref(args), c_void_p)) == CKR_OK

    def open_session(self, flags=CKF_SERIAL_SESSION | CKF_RW_SESSION):
        h = c_ulong(0)
        assert self.C_OpenSession(1, flags, None, None, byref(h)) == CKR_OK
        return h.value


def buf(data):
    return (c_ubyte * len(data)).from_buffer_copy(bytes(data))


def guarded(size, guard=16):
    """A buffer of `size` bytes followed by guard bytes that must stay 0xCC."""
    raw = (c_ubyte * (size + guard))(*([0xCC] * (size + guard)))
    return raw, ctypes.cast(raw, BYTE_P)


@pytest.fixture
def token(mock_provider):
    return Token(mock_provider)


@pytest.fixture
def ready(token):
    token.initialize()
    token.mock.clear_log()
    return token


@pytest.fixture
def session(ready):
    h = ready.open_session()
    ready.mock.clear_log()
    return h


# -- the function list -------------------------------------------------------


def test_function_list_has_every_entry_in_the_standards_order(mock_provider):
    names = mock_provider.entry_names()
    assert len(names) == ENTRY_COUNT
    assert names[0] == "C_Initialize" and names[3] == "C_GetFunctionList"
    assert names[-3:] == ["C_GetFunctionStatus", "C_CancelFunction", "C_WaitForSlotEvent"]
    fl = mock_provider.function_list()
    assert (fl.version.major, fl.version.minor) == (2, 40)
    assert all(fl.entries)
    assert len(set(fl.entries)) == ENTRY_COUNT


def test_function_list_offsets_follow_the_platform_pointer_width():
    assert CK_FUNCTION_LIST.entries.offset % sizeof(c_void_p) == 0
    assert sizeof(CK_FUNCTION_LIST) == CK_FUNCTION_LIST.entries.offset + ENTRY_COUNT * sizeof(c_void_p)


def test_get_function_list_through_the_list_returns_the_same_list(token):
    ptr = POINTER(CK_FUNCTION_LIST)()
    assert token.C_GetFunctionList(byref(ptr)) == CKR_OK
    assert ctypes.addressof(ptr.contents) == ctypes.addressof(token.mock.function_list())


# -- initialisation ----------------------------------------------------------


def test_entries_before_initialize_answer_not_initialized(token):
    info = CK_INFO()
    assert token.C_GetInfo(byref(info)) == CKR_CRYPTOKI_NOT_INITIALIZED
    assert token.C_Finalize(None) == CKR_CRYPTOKI_NOT_INITIALIZED


def test_initialize_twice_answers_already_initialized_and_logs_the_args(token):
    token.initialize()
    assert token.mock.is_initialised
    assert token.C_Initialize(None) == CKR_CRYPTOKI_ALREADY_INITIALIZED
    first, second = token.mock.calls("C_Initialize")
    assert first["pInitArgs"] == {
        "CreateMutex_null": True, "DestroyMutex_null": True, "LockMutex_null": True,
        "UnlockMutex_null": True, "flags": CKF_OS_LOCKING_OK, "pReserved_null": True,
    }
    assert first["rv"] == CKR_OK
    assert second["pInitArgs_null"] is True and second["pInitArgs"] is None
    assert second["rv"] == CKR_CRYPTOKI_ALREADY_INITIALIZED


def test_finalize_and_reset_forget_the_initialisation(token):
    token.initialize()
    assert token.C_Finalize(None) == CKR_OK
    assert not token.mock.is_initialised
    token.initialize()
    token.mock.reset()
    assert not token.mock.is_initialised
    assert token.mock.calls() == []


# -- scripted return codes ---------------------------------------------------


@pytest.mark.parametrize("rv", [CKR_GENERAL_ERROR, 0x80000000, 0xFFFFFFFF, 1 << 40,
                                CK_UNAVAILABLE_INFORMATION])
def test_a_scripted_code_comes_back_unchanged_whatever_its_width(ready, rv):
    if rv >= 1 << (8 * sizeof(c_ulong)):
        pytest.skip("code does not fit this platform's CK_ULONG")
    ready.mock.entry_returns("C_GetInfo", rv)
    info = CK_INFO()
    assert ready.C_GetInfo(byref(info)) == rv
    assert ready.C_GetInfo(byref(info)) == rv
    assert ready.mock.last_call("C_GetInfo")["rv"] == rv


def test_one_shot_codes_run_out_before_the_lasting_behaviour(ready):
    ready.mock.entry_returns_once("C_GetInfo", 0x30, 0x31)
    info = CK_INFO()
    assert [ready.C_GetInfo(byref(info)) for _ in range(3)] == [0x30, 0x31, CKR_OK]


def test_behaves_normally_drops_scripted_codes(ready):
    ready.mock.entry_returns("C_GetInfo", 0x30)
    ready.mock.entry_behaves_normally("C_GetInfo")
    assert ready.C_GetInfo(byref(CK_INFO())) == CKR_OK


def test_an_unknown_entry_name_is_refused(mock_provider):
    with pytest.raises(ValueError):
        mock_provider.entry_returns("C_NoSuchThing", 5)


def test_a_copy_of_an_unknown_object_is_logged_and_refused(session, token):
    h = c_ulong(7)
    assert token.C_CopyObject(session, 1, None, 0, byref(h)) == 0x82  # CKR_OBJECT_HANDLE_INVALID
    call = token.mock.last_call("C_CopyObject")
    assert call["hObject"] == 1 and call["phNewObject"] == 7 and h.value == 7


# -- slots, mechanisms, events ---------------------------------------------------


def test_slot_list_answers_a_count_query_then_the_ids(ready):
    ready.mock.slot_list_reports([3, 1, 7])
    count = c_ulong(0)
    assert ready.C_GetSlotList(1, None, byref(count)) == CKR_OK and count.value == 3
    ids = (c_ulong * 3)()
    assert ready.C_GetSlotList(1, ids, byref(count)) == CKR_OK
    assert list(ids) == [3, 1, 7]
    query, fill = ready.mock.calls("C_GetSlotList")
    assert (query["pSlotList_null"], query["pulCount"]) == (True, 0)
    assert (fill["pSlotList_null"], fill["pulCount"]) == (False, 3)


def test_slot_list_grows_between_the_two_calls_when_asked(ready):
    ready.mock.slot_list_adds_slot_after_count_query(9)
    count = c_ulong(0)
    assert ready.C_GetSlotList(0, None, byref(count)) == CKR_OK and count.value == 1
    ids = (c_ulong * 1)()
    assert ready.C_GetSlotList(0, ids, byref(count)) == CKR_BUFFER_TOO_SMALL
    assert count.value == 2


def test_a_long_mechanism_list_does_not_fit_1024_entries(ready):
    ready.mock.mechanism_list_reports(range(1025))
    types = (c_ulong * 1024)()
    count = c_ulong(1024)
    assert ready.C_GetMechanismList(1, types, byref(count)) == CKR_BUFFER_TOO_SMALL
    assert count.value == 1025
    ready.mock.mechanism_list_reports(range(5))
    assert ready.C_GetMechanismList(1, types, byref(count)) == CKR_OK
    assert list(types[:count.value]) == [0, 1, 2, 3, 4]


@pytest.mark.parametrize("flags", [CKF_DONT_BLOCK, 0])
def test_wait_for_slot_event_never_blocks_and_reports_queued_slots(ready, flags):
    slot = c_ulong(0)
    assert ready.C_WaitForSlotEvent(flags, byref(slot), None) == CKR_NO_EVENT
    ready.mock.slot_event_happens(2, 5)
    assert ready.C_WaitForSlotEvent(flags, byref(slot), None) == CKR_OK and slot.value == 2
    assert ready.C_WaitForSlotEvent(flags, byref(slot), None) == CKR_OK and slot.value == 5
    assert ready.C_WaitForSlotEvent(flags, byref(slot), None) == CKR_NO_EVENT


def test_a_scripted_token_info_record_is_handed_back_byte_for_byte(ready):
    scripted = CK_TOKEN_INFO(ulMaxPinLen=0xFFFFFFFF, ulMinPinLen=3)
    scripted.label[:] = b"scripted label".ljust(32)
    ready.mock.token_info_reports(scripted)
    got = CK_TOKEN_INFO()
    assert ready.C_GetTokenInfo(1, byref(got)) == CKR_OK
    assert bytes(got) == bytes(scripted)
    with pytest.raises(ValueError):
        ready.mock.token_info_reports(b"short")


def test_init_token_logs_exactly_32_label_bytes(ready):
    label = buf(b"four".ljust(32) + b"beyond")
    assert ready.C_InitToken(1, None, 0, label) == CKR_OK
    call = ready.mock.last_call("C_InitToken")
    assert call["pLabel"] == b"four".ljust(32).hex()
    assert call["pPin_null"] is True and call["ulPinLen"] == 0


# -- sessions and login --------------------------------------------------------


def test_sessions_need_the_serial_flag_and_get_increasing_handles(ready):
    h = c_ulong(0)
    assert ready.C_OpenSession(1, CKF_RW_SESSION, None, None, byref(h)) == \
        CKR_SESSION_PARALLEL_NOT_SUPPORTED
    assert [ready.open_session() for _ in range(3)] == [1, 2, 3]
    call = ready.mock.last_call("C_OpenSession")
    assert call["flags"] == CKF_SERIAL_SESSION | CKF_RW_SESSION
    assert call["pApplication_null"] is True and call["Notify_null"] is True
    info = CK_SESSION_INFO()
    assert ready.C_GetSessionInfo(3, byref(info)) == CKR_OK
    assert (info.slotID, info.state, info.flags) == (1, 2, 6)


def test_login_logs_the_pin_and_checks_it_once_one_is_set(session, token):
    pin = buf(b"1234")
    assert token.C_Login(session, CKU_USER, pin, 4) == CKR_OK
    assert token.mock.last_call("C_Login")["pPin"] == "31323334"
    token.mock.reset()
    token.initialize()
    h = token.open_session()
    token.mock.pin_is(CKU_USER, b"0000")
    assert token.C_Login(h, CKU_USER, pin, 4) == CKR_PIN_INCORRECT
    assert token.C_Login(h, CKU_USER, None, 0) == CKR_PIN_INCORRECT
    assert token.mock.last_call("C_Login")["pPin"] is None


# -- objects and attributes ----------------------------------------------------


def test_get_attribute_value_follows_the_two_call_rule(session, token):
    value = buf(b"hello")
    template = (CK_ATTRIBUTE * 1)(CK_ATTRIBUTE(CKA_LABEL, ctypes.cast(value, c_void_p), 5))
    h = c_ulong(0)
    assert token.C_CreateObject(session, template, 1, byref(h)) == CKR_OK
    query = (CK_ATTRIBUTE * 2)(CK_ATTRIBUTE(CKA_LABEL, None, 0), CK_ATTRIBUTE(CKA_VALUE, None, 0))
    assert token.C_GetAttributeValue(session, h, query, 2) == CKR_ATTRIBUTE_TYPE_INVALID
    assert [a.ulValueLen for a in query] == [5, CK_UNAVAILABLE_INFORMATION]
    small = (c_ubyte * 2)()
    short = (CK_ATTRIBUTE * 1)(CK_ATTRIBUTE(CKA_LABEL, ctypes.cast(small, c_void_p), 2))
    assert token.C_GetAttributeValue(session, h, short, 1) == CKR_BUFFER_TOO_SMALL
    assert short[0].ulValueLen == CK_UNAVAILABLE_INFORMATION
    out = (c_ubyte * 5)()
    fill = (CK_ATTRIBUTE * 1)(CK_ATTRIBUTE(CKA_LABEL, ctypes.cast(out, c_void_p), 5))
    assert token.C_GetAttributeValue(session, h, fill, 1) == CKR_OK
    assert bytes(out) == b"hello"


def test_scripted_attribute_lengths_may_exceed_the_buffer_without_overwriting_it(session, token):
    token.mock.attribute_reports_length(CKA_LABEL, 100)
    token.mock.attribute_has_value(CKA_LABEL, b"A" * 100)
    token.mock.attribute_fails_with(CKA_VALUE, CKR_ATTRIBUTE_SENSITIVE)
    raw, p = guarded(4)
    template = (CK_ATTRIBUTE * 2)(CK_ATTRIBUTE(CKA_LABEL, ctypes.cast(p, c_void_p), 4),
                                  CK_ATTRIBUTE(CKA_VALUE, None, 0))
    assert token.C_GetAttributeValue(session, 12345, template, 2) == CKR_ATTRIBUTE_SENSITIVE
    assert bytes(raw[:4]) == b"AAAA" and set(raw[4:]) == {0xCC}
    assert [a.ulValueLen for a in template] == [100, CK_UNAVAILABLE_INFORMATION]


def test_templates_are_logged_with_nested_attribute_arrays(session, token):
    inner_value = buf(b"\x01")
    inner = (CK_ATTRIBUTE * 1)(CK_ATTRIBUTE(0x104, ctypes.cast(inner_value, c_void_p), 1))
    template = (CK_ATTRIBUTE * 2)(
        CK_ATTRIBUTE(CKA_WRAP_TEMPLATE, ctypes.cast(inner, c_void_p), sizeof(inner)),
        CK_ATTRIBUTE(CKA_LABEL, None, 0))
    h = c_ulong(0)
    assert token.C_CreateObject(session, template, 2, byref(h)) == CKR_OK
    logged = token.mock.last_call("C_CreateObject")
    assert logged["ulCount"] == 2 and logged["phObject"] == 0
    wrap, label = logged["pTemplate"]
    assert wrap["ulValueLen"] == sizeof(CK_ATTRIBUTE)
    assert wrap["nested"] == [{"type": 0x104, "pValue_null": False, "ulValueLen": 1, "value": "01"}]
    assert label == {"type": CKA_LABEL, "pValue_null": True, "ulValueLen": 0, "value": None}


@pytest.mark.parametrize("overreports, expected_count", [(False, 2), (True, 5)])
def test_find_objects_writes_what_fits_and_may_overreport(session, token, overreports, expected_count):
    token.mock.find_reports([11, 12, 13, 14, 15])
    token.mock.find_overreports_count(overreports)
    assert token.C_FindObjectsInit(session, None, 0) == CKR_OK
    out = (c_ulong * 3)(0, 0, 0xDEAD)
    count = c_ulong(0)
    assert token.C_FindObjects(session, out, 2, byref(count)) == CKR_OK
    assert count.value == expected_count
    assert list(out) == [11, 12, 0xDEAD]


@pytest.mark.parametrize("writes", [False, True])
def test_a_failing_key_generation_writes_the_handle_only_when_asked(session, token, writes):
    token.mock.entry_returns("C_GenerateKey", CKR_GENERAL_ERROR)
    if writes:
        token.mock.writes_handle_on_error(0x77)
    h = c_ulong(5)
    mech = CK_MECHANISM(0x1080, None, 0)
    assert token.C_GenerateKey(session, byref(mech), None, 0, byref(h)) == CKR_GENERAL_ERROR
    assert h.value == (0x77 if writes else 5)
    assert token.mock.last_call("C_GenerateKey")["phKey"] == 5


def test_scripted_object_handles_come_first(session, token):
    token.mock.next_object_handle_is(0xABC)
    h = c_ulong(0)
    mech = CK_MECHANISM(0x1080, None, 0)
    assert token.C_GenerateKey(session, byref(mech), None, 0, byref(h)) == CKR_OK
    assert h.value == 0xABC
    assert token.C_GenerateKey(session, byref(mech), None, 0, byref(h)) == CKR_OK
    assert h.value == 100


# -- crypto outputs ------------------------------------------------------------


def encrypt_ready(token, session):
    mech = CK_MECHANISM(0x1085, None, 0)
    assert token.C_EncryptInit(session, byref(mech), 1) == CKR_OK


def test_encrypt_answers_length_queries_short_buffers_and_real_calls(session, token):
    encrypt_ready(token, session)
    data = buf(b"\x00\x01\x02")
    n = c_ulong(0)
    assert token.C_Encrypt(session, data, 3, None, byref(n)) == CKR_OK and n.value == 3
    raw, p = guarded(2)
    n.value = 2
    assert token.C_Encrypt(session, data, 3, p, byref(n)) == CKR_BUFFER_TOO_SMALL and n.value == 3
    assert set(raw) == {0xCC}
    out = (c_ubyte * 3)()
    assert token.C_Encrypt(session, data, 3, out, byref(n)) == CKR_OK
    assert bytes(out) == bytes([0x5A, 0x5B, 0x58])
    assert token.C_Encrypt(session, data, 3, out, byref(n)) == CKR_OPERATION_NOT_INITIALIZED
    first = token.mock.calls("C_Encrypt")[0]
    assert first["pData"] == "000102" and first["pEncryptedData_null"] is True
    assert first["pulEncryptedDataLen"] == 0


def test_a_real_call_may_report_more_than_the_buffer_without_writing_past_it(session, token):
    token.mock.output_is("C_Encrypt", b"\x10\x20")
    token.mock.length_query_reports("C_Encrypt", 7)
    token.mock.real_call_reports_length("C_Encrypt", 50)
    encrypt_ready(token, session)
    data = buf(b"xyz")
    n = c_ulong(0)
    assert token.C_Encrypt(session, data, 3, None, byref(n)) == CKR_OK and n.value == 7
    raw, p = guarded(4)
    n.value = 4
    assert token.C_Encrypt(session, data, 3, p, byref(n)) == CKR_OK and n.value == 50
    assert bytes(raw[:4]) == b"\x10\x20\xee\xee" and set(raw[4:]) == {0xCC}


def test_a_failing_output_call_writes_a_length_only_when_asked(session, token):
    token.mock.entry_returns("C_Digest", CKR_GENERAL_ERROR)
    n = c_ulong(9)
    assert token.C_Digest(session, buf(b"a"), 1, None, byref(n)) == CKR_GENERAL_ERROR
    assert n.value == 9
    token.mock.writes_length_on_error(1234)
    assert token.C_Digest(session, buf(b"a"), 1, None, byref(n)) == CKR_GENERAL_ERROR
    assert n.value == 1234


def test_digest_is_32_bytes_that_depend_on_the_input(session, token):
    mech = CK_MECHANISM(CKM_SHA256, None, 0)
    digests = []
    for data in (b"abc", b"abd"):
        assert token.C_DigestInit(session, byref(mech)) == CKR_OK
        out = (c_ubyte * 32)()
        n = c_ulong(32)
        assert token.C_Digest(session, buf(data), 3, out, byref(n)) == CKR_OK and n.value == 32
        digests.append(bytes(out))
    assert digests[0] != digests[1]


def test_known_mechanism_parameters_are_decoded(session, token):
    iv, aad = buf(b"\x01" * 12), buf(b"hdr")
    gcm = CK_GCM_PARAMS(ctypes.cast(iv, c_void_p), 12, 96, ctypes.cast(aad, c_void_p), 3, 128)
    mech = CK_MECHANISM(CKM_AES_GCM, ctypes.cast(byref(gcm), c_void_p), sizeof(gcm))
    assert token.C_EncryptInit(session, byref(mech), 42) == CKR_OK
    logged = token.mock.last_call("C_EncryptInit")
    assert logged["hKey"] == 42
    m = logged["pMechanism"]
    assert m["mechanism"] == CKM_AES_GCM and m["ulParameterLen"] == sizeof(gcm)
    assert m["parameter"] == bytes(gcm).hex()
    assert m["params"] == {
        "pIv_null": False, "pIv": "01" * 12, "ulIvLen": 12, "ulIvBits": 96,
        "pAAD_null": False, "pAAD": "686472", "ulAADLen": 3, "ulTagBits": 128,
    }
    short = CK_MECHANISM(CKM_AES_GCM, ctypes.cast(byref(gcm), c_void_p), sizeof(gcm) - 1)
    token.C_EncryptInit(session, byref(short), 42)
    assert token.mock.last_call("C_EncryptInit")["pMechanism"]["params"] is None


# -- the loading variants ------------------------------------------------------


def test_noexport_library_has_no_function_list_export(provider_paths):
    lib = ctypes.CDLL(provider_paths.noexport)
    assert not hasattr(lib, "C_GetFunctionList")


@pytest.mark.parametrize("variant, rv", [("listfail", CKR_GENERAL_ERROR), ("nulllist", CKR_OK)])
def test_failing_function_list_variants(provider_paths, variant, rv):
    lib = ctypes.CDLL(getattr(provider_paths, variant))
    lib.C_GetFunctionList.restype = c_ulong
    lib.C_GetFunctionList.argtypes = [POINTER(c_void_p)]
    sentinel = c_void_p(0x1234)
    assert lib.C_GetFunctionList(byref(sentinel)) == rv
    assert sentinel.value == (0x1234 if variant == "listfail" else None)
