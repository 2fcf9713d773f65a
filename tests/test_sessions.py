"""Tokens, PINs, sessions and login against the test provider: what reaches
the provider, what the boxes and records hold afterwards, and the messages
of refused arguments."""
import pytest

import _Tarnwick as tw
import mockp11
from lib_fixtures import *  # noqa: F401,F403

CKR_ARGUMENTS_BAD = 7
CKR_SESSION_PARALLEL_NOT_SUPPORTED = 0xB4
CKR_SESSION_HANDLE_INVALID = 0xB3
CKR_USER_TYPE_INVALID = 0x103
CKR_PIN_INCORRECT = 0xA0


def pin_of(call, name="pPin", length="ulPinLen"):
    """What the provider received as one PIN: (null pointer?, bytes, length)."""
    return call[name + "_null"], bytes.fromhex(call[name]) if call.get(name) else b"", call[length]


# -- PINs ---------------------------------------------------------------------

@pytest.mark.parametrize("pin, sent", [
    ([0x31, 0x32, 0x33, 0x34], (False, b"1234", 4)),
    ((0x00, 0x41, 0xFF), (False, b"\x00\x41\xff", 3)),
    ([], (True, b"", 0)),
], ids=["digits", "any bytes", "empty"])
def test_login_hands_over_the_pin_bytes_exactly(bound, session, mock_provider, made, pin, sent, capfd):
    for given in (pin, made("ckbytelist", list(pin))):
        assert tw.CPKCS11Lib_C_Login(bound, session, tw.CKU_USER, given) == 0
        call = mock_provider.last_call("C_Login")
        assert pin_of(call) == sent
        assert (call["hSession"], call["userType"]) == (tw.CK_SESSION_HANDLE_value(session), tw.CKU_USER)
        assert tw.CPKCS11Lib_C_Logout(bound, session) == 0
    assert capfd.readouterr().out == ""  # PINs are never printed


def test_login_passes_any_user_type_and_returns_the_providers_answer(bound, session, mock_provider):
    assert tw.CPKCS11Lib_C_Login(bound, session, 7, [1]) == CKR_USER_TYPE_INVALID
    mock_provider.pin_is(tw.CKU_SO, b"right")
    assert tw.CPKCS11Lib_C_Login(bound, session, tw.CKU_SO, list(b"wrong")) == CKR_PIN_INCORRECT
    assert [c["userType"] for c in mock_provider.calls("C_Login")] == [7, tw.CKU_SO]


def test_init_pin_hands_over_the_pin(bound, session, mock_provider):
    assert tw.CPKCS11Lib_C_InitPIN(bound, session, list(b"0000")) == 0
    assert pin_of(mock_provider.last_call("C_InitPIN")) == (False, b"0000", 4)
    assert tw.CPKCS11Lib_C_InitPIN(bound, session, []) == 0
    assert pin_of(mock_provider.last_call("C_InitPIN")) == (True, b"", 0)


@pytest.mark.parametrize("old, new", [(b"12", b"345"), (b"", b"3"), (b"1", b""), (b"", b"")])
def test_set_pin_hands_over_two_separate_pins(bound, session, mock_provider, old, new):
    assert tw.CPKCS11Lib_C_SetPIN(bound, session, list(old), list(new)) == 0
    call = mock_provider.last_call("C_SetPIN")
    assert pin_of(call, "pOldPin", "ulOldLen") == (not old, old, len(old))
    assert pin_of(call, "pNewPin", "ulNewLen") == (not new, new, len(new))


# -- The token label --------------------------------------------------------------

@pytest.mark.parametrize("label, field", [
    ("abcd", b"abcd" + b" " * 28),
    ("", b" " * 32),
    ("L" * 32, b"L" * 32),
    ("0123456789" * 4, b"0123456789" * 3 + b"01"),
    ("T\u00f6ken", "T\u00f6ken".encode("utf-8") + b" " * 26),
    ("\u00e9" * 17, ("\u00e9" * 16).encode("utf-8")),
], ids=["short", "empty", "exactly 32", "40 bytes", "non-ascii", "utf-8 past 32 bytes"])
def test_init_token_sends_a_32_byte_blank_padded_label(bound, mock_provider, label, field):
    assert tw.CPKCS11Lib_C_InitToken(bound, 1, list(b"so-pin"), label) == 0
    call = mock_provider.last_call("C_InitToken")
    assert call["pLabel_null"] is False and bytes.fromhex(call["pLabel"]) == field
    assert call["slotID"] == 1 and pin_of(call) == (False, b"so-pin", 6)


def test_init_token_with_none_sends_a_null_label(bound, mock_provider):
    assert tw.CPKCS11Lib_C_InitToken(bound, 1, [], None) == CKR_ARGUMENTS_BAD
    call = mock_provider.last_call("C_InitToken")
    assert call["pLabel_null"] is True and pin_of(call) == (True, b"", 0)


# -- Sessions ---------------------------------------------------------------------

@pytest.mark.parametrize("flags", [tw.CKF_SERIAL_SESSION | tw.CKF_RW_SESSION, tw.CKF_SERIAL_SESSION])
def test_open_session_writes_the_new_handle_into_the_box(bound, mock_provider, made, flags):
    mock_provider.next_session_handle_is(ULONG_MAX)
    box = made.box("CK_SESSION_HANDLE", 3)
    assert tw.CPKCS11Lib_C_OpenSession(bound, 1, flags, box) == 0
    assert tw.CK_SESSION_HANDLE_value(box) == ULONG_MAX
    call = mock_provider.last_call("C_OpenSession")
    assert (call["slotID"], call["flags"], call["phSession"]) == (1, flags, 3)
    assert call["pApplication_null"] is True and call["Notify_null"] is True
    # The same box closes that session, and keeps its number afterwards.
    assert tw.CPKCS11Lib_C_CloseSession(bound, box) == 0
    assert mock_provider.last_call("C_CloseSession")["hSession"] == ULONG_MAX
    assert mock_provider.open_session_count() == 0
    assert tw.CK_SESSION_HANDLE_value(box) == ULONG_MAX


def test_open_session_adds_no_flag_of_its_own(bound, mock_provider, made):
    box = made.box("CK_SESSION_HANDLE", 3)
    assert tw.CPKCS11Lib_C_OpenSession(bound, 1, tw.CKF_RW_SESSION, box) == CKR_SESSION_PARALLEL_NOT_SUPPORTED
    assert mock_provider.last_call("C_OpenSession")["flags"] == tw.CKF_RW_SESSION
    assert tw.CK_SESSION_HANDLE_value(box) == 3


def test_a_failing_open_session_leaves_whatever_the_provider_wrote(bound, mock_provider, made):
    mock_provider.writes_handle_on_error(77)
    mock_provider.entry_returns_once("C_OpenSession", 0x80000003)
    box = made.box("CK_SESSION_HANDLE", 3)
    assert tw.CPKCS11Lib_C_OpenSession(bound, 1, 6, box) == 0x80000003 - 2**32
    assert tw.CK_SESSION_HANDLE_value(box) == 77


def test_get_session_info_fills_the_record(bound, session, mock_provider, made):
    assert tw.CPKCS11Lib_C_Login(bound, session, tw.CKU_USER, [1]) == 0
    info = made("CK_SESSION_INFO")
    assert tw.CPKCS11Lib_C_GetSessionInfo(bound, session, info) == 0
    assert tw.CK_SESSION_INFO_slotID_get(info) == 1
    assert tw.CK_SESSION_INFO_state_get(info) == tw.CKS_RO_USER_FUNCTIONS
    assert tw.CK_SESSION_INFO_flags_get(info) == tw.CKF_SERIAL_SESSION
    scripted = mockp11.CK_SESSION_INFO(slotID=ULONG_MAX, state=4, flags=6, ulDeviceError=0x1234)
    mock_provider.session_info_reports(scripted)
    assert tw.CPKCS11Lib_C_GetSessionInfo(bound, session, info) == 0
    assert raw(info, len(bytes(scripted))) == bytes(scripted)
    assert tw.CK_SESSION_INFO_ulDeviceError_get(info) == 0x1234


def test_get_session_info_with_none_sends_a_null_record(bound, session, mock_provider):
    assert tw.CPKCS11Lib_C_GetSessionInfo(bound, session, None) == CKR_ARGUMENTS_BAD
    assert mock_provider.last_call("C_GetSessionInfo")["pInfo_null"] is True


def test_closing_calls_pass_their_values_and_return_the_providers_code(bound, session, mock_provider, made):
    stale = made.box("CK_SESSION_HANDLE", 0x99)
    assert tw.CPKCS11Lib_C_Logout(bound, stale) == CKR_SESSION_HANDLE_INVALID
    assert tw.CPKCS11Lib_C_CloseSession(bound, stale) == CKR_SESSION_HANDLE_INVALID
    assert tw.CPKCS11Lib_C_CloseAllSessions(bound, 1) == 0
    assert tw.CPKCS11Lib_C_CloseAllSessions(bound, 42) == tw.CKR_SLOT_ID_INVALID
    assert [(c["name"], c.get("hSession", c.get("slotID"))) for c in mock_provider.calls()] == [
        ("C_Logout", 0x99), ("C_CloseSession", 0x99), ("C_CloseAllSessions", 1), ("C_CloseAllSessions", 42)]
    assert mock_provider.open_session_count() == 0
    assert tw.CK_SESSION_HANDLE_value(session) != 0  # the box keeps its number


# -- Refused arguments ------------------------------------------------------------

TYPE_TEXTS = {
    "C_InitToken": ("unsigned long", "std::vector< unsigned char >", "char const *"),
    "C_InitPIN": ("CK_SESSION_HANDLE", "std::vector< unsigned char >"),
    "C_SetPIN": ("CK_SESSION_HANDLE", "std::vector< unsigned char >", "std::vector< unsigned char >"),
    "C_OpenSession": ("unsigned long", "unsigned long", "CK_SESSION_HANDLE &"),
    "C_CloseSession": ("CK_SESSION_HANDLE",),
    "C_CloseAllSessions": ("unsigned long",),
    "C_GetSessionInfo": ("CK_SESSION_HANDLE", "CK_SESSION_INFO *"),
    "C_Login": ("CK_SESSION_HANDLE", "unsigned long", "std::vector< unsigned char >"),
    "C_Logout": ("CK_SESSION_HANDLE",),
}


def valid(made, type_text):
    return {
        "unsigned long": 1,
        "std::vector< unsigned char >": [1, 2],
        "char const *": "label",
        "CK_SESSION_HANDLE": made.box("CK_SESSION_HANDLE", 1),
        "CK_SESSION_HANDLE &": made.box("CK_SESSION_HANDLE", 1),
        "CK_SESSION_INFO *": made("CK_SESSION_INFO"),
    }[type_text]


def refused_values(made, type_text):
    """(value, exception) pairs the argument kind refuses."""
    values = [(1.5, TypeError)]
    if type_text == "unsigned long":
        values += [(-1, OverflowError), (ULONG_MAX + 1, OverflowError), ("1", TypeError)]
    elif type_text.startswith("CK_SESSION_HANDLE"):
        values += [(made.box("CK_OBJECT_HANDLE", 1), TypeError), (made.box("CK_EXTRACT_PARAMS", 1), TypeError),
                   (1, TypeError), (None, ValueError)]
    elif type_text == "std::vector< unsigned char >":
        values += [("1234", TypeError), (None, TypeError)]
    elif type_text == "char const *":
        values += [(b"label", TypeError)]
    elif type_text == "CK_SESSION_INFO *":
        values += [(made("CK_INFO"), TypeError)]
    return values


CASES = [(name, position) for name, texts in sorted(TYPE_TEXTS.items()) for position in range(len(texts))]


@pytest.mark.parametrize("name, position", CASES, ids=[f"{n}-argument {p + 2}" for n, p in CASES])
def test_refused_arguments_name_the_function_argument_and_type(bound, mock_provider, made, name, position):
    texts = TYPE_TEXTS[name]
    expected = f"in method 'CPKCS11Lib_{name}', argument {position + 2} of type '{texts[position]}'"
    for bad, exception in refused_values(made, texts[position]):
        args = [valid(made, text) for text in texts]
        args[position] = bad
        with pytest.raises(exception) as raised:
            getattr(tw, "CPKCS11Lib_" + name)(bound, *args)
        prefix = "invalid null reference " if exception is ValueError else ""
        assert (type(raised.value), str(raised.value)) == (exception, prefix + expected), bad
    assert mock_provider.calls() == []
