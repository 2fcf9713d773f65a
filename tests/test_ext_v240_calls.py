"""The v2.40 functions of the companion module, on the test provider: the
call prologue, the list-sized outputs (one provider call, never a length
query of our own before the dual-function updates), the template
conversion and box of C_CopyObject, the operation state as a byte list,
missing functions, and bad arguments read as the main module's."""
import pytest

import _TarnwickExt as ext
import TarnwickExt
from lib_fixtures import made  # noqa: F401
from ops_fixtures import T, blist, bound, handle, mechanism, num, session, text, tw  # noqa: F401
from pkcs11_layouts import ULONG_MAX

CKR_ARGUMENTS_BAD = 7
CKR_FUNCTION_NOT_SUPPORTED = 0x54
CKR_FUNCTION_NOT_PARALLEL = 0x51
CKR_OPERATION_NOT_INITIALIZED = 0x91
CKR_SAVED_STATE_INVALID = 0x160

DATA = bytes(range(1, 17))


def xored(data):
    return bytes(b ^ 0x5A for b in data)


def start(lib, session, *inits):
    for init in inits:
        mech = mechanism(tw.CKM_SHA256 if init == "C_DigestInit" else tw.CKM_AES_CBC_PAD)
        args = [lib, session, mech] + ([] if init == "C_DigestInit" else [handle(0x70)])
        assert getattr(tw, "CPKCS11Lib_" + init)(*args) == 0


# name: (inits (main module, then companion), (input, input length), (output, output length))
TRANSFORMS = {
    "C_SignRecover": (["C_SignRecoverInit"], ("pData", "ulDataLen"), ("pSignature", "pulSignatureLen")),
    "C_VerifyRecover": (["C_VerifyRecoverInit"], ("pSignature", "ulSignatureLen"), ("pData", "pulDataLen")),
    "C_DigestEncryptUpdate": (["C_DigestInit", "C_EncryptInit"], ("pPart", "ulPartLen"),
                              ("pEncryptedPart", "pulEncryptedPartLen")),
    "C_DecryptDigestUpdate": (["C_DigestInit", "C_DecryptInit"], ("pEncryptedPart", "ulEncryptedPartLen"),
                              ("pPart", "pulPartLen")),
    "C_SignEncryptUpdate": (["C_SignInit", "C_EncryptInit"], ("pPart", "ulPartLen"),
                            ("pEncryptedPart", "pulEncryptedPartLen")),
    "C_DecryptVerifyUpdate": (["C_VerifyInit", "C_DecryptInit"], ("pEncryptedPart", "ulEncryptedPartLen"),
                              ("pPart", "pulPartLen")),
}


def begin(lib, session, name):
    inits = TRANSFORMS[name][0]
    start(lib, session, *[i for i in inits if hasattr(tw, "CPKCS11Lib_" + i)])
    for init in inits:
        if not hasattr(tw, "CPKCS11Lib_" + init):
            assert getattr(ext, "CPKCS11Lib_" + init)(lib, session, mechanism(tw.CKM_RSA_PKCS), handle(0x71)) == 0


@pytest.fixture(params=list(TRANSFORMS))
def transform(request):
    return request.param


# -- list-sized outputs ---------------------------------------------------------

def test_a_sized_list_gets_the_output_in_one_call(bound, session, mock_provider, transform):
    begin(bound, session, transform)
    mock_provider.clear_log()
    out = blist(b"\xff" * 40)
    assert getattr(ext, "CPKCS11Lib_" + transform)(bound, session, DATA, out) == 0
    assert bytes(out) == xored(DATA)
    (only,) = mock_provider.calls()
    (data, data_len), (buffer, buffer_len) = TRANSFORMS[transform][1:]
    assert (only["name"], only[data], only[data_len]) == (transform, DATA.hex(), len(DATA))
    assert (only[f"{buffer}_null"], only[buffer_len]) == (False, 40)


def test_an_empty_list_asks_for_the_length_only(bound, session, mock_provider, transform):
    begin(bound, session, transform)
    mock_provider.clear_log()
    out = blist()
    assert getattr(ext, "CPKCS11Lib_" + transform)(bound, session, DATA, out) == 0
    assert bytes(out) == bytes(len(DATA))
    (only,) = mock_provider.calls()
    buffer, buffer_len = TRANSFORMS[transform][2]
    assert (only[f"{buffer}_null"], only[buffer_len]) == (True, 0)


@pytest.mark.parametrize("code", [0x150, 0x30, 0x80000001])
def test_a_failing_call_leaves_the_output_list_as_it_was(bound, session, mock_provider, transform, code):
    begin(bound, session, transform)
    mock_provider.entry_returns(transform, code)
    mock_provider.writes_length_on_error(3)
    out = blist(b"\x01\x02")
    assert getattr(ext, "CPKCS11Lib_" + transform)(bound, session, DATA, out) == (code if code < 2**31 else code - 2**32)
    assert bytes(out) == b"\x01\x02"


def test_a_provider_claiming_more_than_the_buffer_is_capped(bound, session, mock_provider, transform):
    begin(bound, session, transform)
    mock_provider.real_call_reports_length(transform, 1000)
    out = blist(b"\0" * 4)
    assert getattr(ext, "CPKCS11Lib_" + transform)(bound, session, DATA, out) == 0
    assert bytes(out) == xored(DATA)[:4]


def test_an_empty_input_is_refused_without_a_call(bound, session, mock_provider, transform):
    begin(bound, session, transform)
    mock_provider.clear_log()
    out = blist(b"\x05")
    assert getattr(ext, "CPKCS11Lib_" + transform)(bound, session, b"", out) == CKR_ARGUMENTS_BAD
    assert mock_provider.calls() == [] and bytes(out) == b"\x05"


def test_the_same_list_may_be_input_and_output(bound, session, transform):
    begin(bound, session, transform)
    both = blist(DATA)
    assert getattr(ext, "CPKCS11Lib_" + transform)(bound, session, both, both) == 0
    assert bytes(both) == xored(DATA)


def test_a_dual_function_stream_matches_the_separate_calls(bound, session):
    parts = [b"first part", b"2nd", b"the third and last part"]
    start(bound, session, "C_DigestInit", "C_EncryptInit")
    encrypted = b""
    for part in parts:
        out = blist(bytes(len(part)))
        assert ext.CPKCS11Lib_C_DigestEncryptUpdate(bound, session, part, out) == 0
        encrypted += bytes(out)
    digest = blist(bytes(32))
    assert tw.CPKCS11Lib_C_DigestFinal(bound, session, digest) == 0
    assert tw.CPKCS11Lib_C_EncryptFinal(bound, session, blist()) == 0

    other = T.CK_SESSION_HANDLE()
    assert tw.CPKCS11Lib_C_OpenSession(bound, 1, tw.CKF_SERIAL_SESSION, other) == 0
    start(bound, other, "C_DigestInit")
    whole = blist(bytes(32))
    assert tw.CPKCS11Lib_C_Digest(bound, other, b"".join(parts), whole) == 0
    assert encrypted == xored(b"".join(parts)) and bytes(digest) == bytes(whole)


def test_a_length_query_before_a_dual_update_is_the_caller_s_choice(bound, session, mock_provider):
    # The module never asks first on its own: the provider sees exactly the
    # calls the script makes.
    start(bound, session, "C_DigestInit", "C_EncryptInit")
    mock_provider.clear_log()
    out = blist()
    assert ext.CPKCS11Lib_C_DigestEncryptUpdate(bound, session, b"abc", out) == 0
    assert ext.CPKCS11Lib_C_DigestEncryptUpdate(bound, session, b"abc", out) == 0
    assert [c["pEncryptedPart_null"] for c in mock_provider.calls()] == [True, False]


# -- operation state ------------------------------------------------------------

def test_a_digest_resumed_from_a_saved_state_equals_the_whole_digest(bound, session, mock_provider):
    start(bound, session, "C_DigestInit")
    assert tw.CPKCS11Lib_C_DigestUpdate(bound, session, b"first half, ") == 0
    state = blist()
    assert ext.CPKCS11Lib_C_GetOperationState(bound, session, state) == 0  # the length
    assert len(state) > 0 and bytes(state) == bytes(len(state))
    assert ext.CPKCS11Lib_C_GetOperationState(bound, session, state) == 0
    query, fill = mock_provider.calls("C_GetOperationState")
    assert (query["pOperationState_null"], fill["pOperationState_null"]) == (True, False)
    assert fill["pulOperationStateLen"] == len(state)

    other = T.CK_SESSION_HANDLE()
    assert tw.CPKCS11Lib_C_OpenSession(bound, 1, tw.CKF_SERIAL_SESSION, other) == 0
    assert ext.CPKCS11Lib_C_SetOperationState(bound, other, state, handle(0), handle(0x33)) == 0
    sent = mock_provider.last_call("C_SetOperationState")
    assert sent["pOperationState"] == bytes(state).hex() and sent["ulOperationStateLen"] == len(state)
    assert (sent["hEncryptionKey"], sent["hAuthenticationKey"]) == (0, 0x33)
    assert tw.CPKCS11Lib_C_DigestUpdate(bound, other, b"second half") == 0
    resumed = blist(bytes(32))
    assert tw.CPKCS11Lib_C_DigestFinal(bound, other, resumed) == 0

    third = T.CK_SESSION_HANDLE()
    assert tw.CPKCS11Lib_C_OpenSession(bound, 1, tw.CKF_SERIAL_SESSION, third) == 0
    start(bound, third, "C_DigestInit")
    whole = blist(bytes(32))
    assert tw.CPKCS11Lib_C_Digest(bound, third, b"first half, second half", whole) == 0
    assert bytes(resumed) == bytes(whole)


def test_a_state_the_provider_refuses_changes_nothing(bound, session, mock_provider):
    state = blist(b"\x01\x02")
    assert ext.CPKCS11Lib_C_GetOperationState(bound, session, state) == CKR_OPERATION_NOT_INITIALIZED
    assert bytes(state) == b"\x01\x02"
    assert ext.CPKCS11Lib_C_SetOperationState(bound, session, b"junk", handle(0), handle(0)) == CKR_SAVED_STATE_INVALID
    mock_provider.clear_log()
    assert ext.CPKCS11Lib_C_SetOperationState(bound, session, b"", handle(0), handle(0)) == CKR_ARGUMENTS_BAD
    assert mock_provider.calls() == []


# -- C_CopyObject -----------------------------------------------------------------

def test_copy_object_sends_the_template_and_puts_the_new_handle_in_the_box(bound, session, mock_provider):
    original = handle(0)
    assert tw.CPKCS11Lib_C_CreateObject(bound, session, [num(tw.CKA_CLASS, tw.CKO_DATA)], original) == 0
    mock_provider.clear_log()
    mock_provider.next_object_handle_is(0x4242)
    copy = handle(9)
    assert ext.CPKCS11Lib_C_CopyObject(bound, session, original, [text(tw.CKA_LABEL, "copy")], copy) == 0
    assert copy.value() == 0x4242
    sent = mock_provider.last_call("C_CopyObject")
    assert sent["hObject"] == original.value() and sent["ulCount"] == 1
    assert sent["pTemplate"][0]["type"] == tw.CKA_LABEL and sent["pTemplate"][0]["value"] == b"copy".hex()
    label = T.CK_ATTRIBUTE_SMART()
    label.SetType(tw.CKA_LABEL)
    attrs = T.ckattrlist([label])
    assert tw.CPKCS11Lib_C_GetAttributeValue(bound, session, copy, attrs) == 0
    assert tw.CPKCS11Lib_C_GetAttributeValue(bound, session, copy, attrs) == 0
    assert attrs[0].GetString() == "copy"


@pytest.mark.parametrize("written, expected", [(None, 9), (0x77, 0x77)])
def test_a_failed_copy_leaves_the_box_as_the_provider_left_it(bound, session, mock_provider, written, expected):
    if written is not None:
        mock_provider.writes_handle_on_error(written)
    copy = handle(9)
    assert ext.CPKCS11Lib_C_CopyObject(bound, session, handle(12345), [], copy) == 0x82
    assert copy.value() == expected
    sent = mock_provider.last_call("C_CopyObject")
    # An empty template still has an address: "copy as it is".
    assert (sent["pTemplate_null"], sent["ulCount"], sent["pTemplate"]) == (False, 0, [])


# -- parallel-function calls, missing functions, no provider ---------------------

@pytest.mark.parametrize("name", ["C_GetFunctionStatus", "C_CancelFunction"])
def test_legacy_parallel_calls_pass_the_session_and_return_the_code(bound, session, mock_provider, name):
    assert getattr(ext, "CPKCS11Lib_" + name)(bound, session) == CKR_FUNCTION_NOT_PARALLEL
    assert mock_provider.last_call(name)["hSession"] == session.value()


def arguments(name, session):
    """Valid arguments after the library object; the outputs are filled, so
    that a test can tell whether they were touched."""
    out = blist(b"\x09\x08")
    table = {
        "C_GetOperationState": [session, out],
        "C_SetOperationState": [session, b"state", handle(1), handle(2)],
        "C_CopyObject": [session, handle(100), [], handle(0x66)],
        "C_SignRecoverInit": [session, mechanism(tw.CKM_RSA_PKCS), handle(1)],
        "C_VerifyRecoverInit": [session, mechanism(tw.CKM_RSA_PKCS), handle(1)],
        "C_GetFunctionStatus": [session],
        "C_CancelFunction": [session],
    }
    return table.get(name, [session, DATA, out])


def observed(args):
    """What a call could change in its arguments."""
    return [bytes(a) if isinstance(a, T.ckbytelist) else a.value() if hasattr(a, "value") else None
            for a in args]


ALL = ["C_GetOperationState", "C_SetOperationState", "C_CopyObject", "C_SignRecoverInit",
       "C_VerifyRecoverInit", "C_GetFunctionStatus", "C_CancelFunction"] + list(TRANSFORMS)


@pytest.mark.parametrize("name", ALL)
def test_a_provider_lacking_the_function_answers_its_code(bound, session, mock_provider, name):
    mock_provider.entry_returns(name, CKR_FUNCTION_NOT_SUPPORTED)
    args = arguments(name, session)
    before = observed(args)
    assert getattr(ext, "CPKCS11Lib_" + name)(bound, *args) == CKR_FUNCTION_NOT_SUPPORTED
    assert observed(args) == before
    assert mock_provider.last_call(name)["rv"] == CKR_FUNCTION_NOT_SUPPORTED


@pytest.mark.parametrize("name", ALL)
def test_an_unbound_object_answers_400_and_touches_nothing(lib, mock_provider, made, name):
    args = arguments(name, made.box("CK_SESSION_HANDLE", 1))
    before = observed(args)
    assert getattr(ext, "CPKCS11Lib_" + name)(lib, *args) == 400
    assert observed(args) == before and mock_provider.calls() == []


# -- bad arguments ------------------------------------------------------------------

# What each argument kind refuses, with the main module's type text.
BAD = {
    "session": [(5, TypeError), (T.CK_OBJECT_HANDLE(), TypeError), (None, ValueError)],
    "object": [(5, TypeError), (None, ValueError)],
    "bytes": [(5, TypeError), ([256], TypeError), ("abc", TypeError)],
    "out": [(b"", TypeError), ([], TypeError), (None, ValueError)],
    "attrs": [(5, TypeError), ([5], TypeError)],
    "box": [(5, TypeError), (None, ValueError)],
    "mechanism": [(5, TypeError)],
}
SHOWN = {
    "session": "CK_SESSION_HANDLE", "object": "CK_OBJECT_HANDLE", "bytes": "std::vector< unsigned char >",
    "out": "std::vector< unsigned char > &", "attrs": "std::vector< CK_ATTRIBUTE_SMART >",
    "box": "CK_OBJECT_HANDLE &", "mechanism": "CK_MECHANISM *",
}
KINDS = {
    "C_GetOperationState": ["session", "out"],
    "C_SetOperationState": ["session", "bytes", "object", "object"],
    "C_CopyObject": ["session", "object", "attrs", "box"],
    "C_SignRecoverInit": ["session", "mechanism", "object"],
    "C_VerifyRecoverInit": ["session", "mechanism", "object"],
    "C_GetFunctionStatus": ["session"],
    "C_CancelFunction": ["session"],
    **{name: ["session", "bytes", "out"] for name in TRANSFORMS},
}
CASES = [(name, position, bad, error) for name, kinds in KINDS.items() for position, kind in enumerate(kinds)
         for bad, error in BAD[kind]]


@pytest.mark.parametrize("name, position, bad, error", CASES)
def test_bad_arguments_raise_the_main_module_s_messages(lib, made, name, position, bad, error):
    args = arguments(name, made.box("CK_SESSION_HANDLE", 1))
    args[position] = bad
    shown = SHOWN[KINDS[name][position]]
    prefix = "invalid null reference " if error is ValueError else ""
    with pytest.raises(error) as raised:
        getattr(ext, "CPKCS11Lib_" + name)(lib, *args)
    assert str(raised.value) == f"{prefix}in method 'CPKCS11Lib_{name}', argument {position + 2} of type '{shown}'"


@pytest.mark.parametrize("name", ALL)
def test_the_library_object_is_checked_first(made, name):
    args = arguments(name, made.box("CK_SESSION_HANDLE", 1))
    with pytest.raises(ValueError, match=rf"^invalid null reference in method 'CPKCS11Lib_{name}', argument 1 of type 'CPKCS11Lib \*'$"):
        getattr(ext, "CPKCS11Lib_" + name)(None, *args)
    with pytest.raises(TypeError, match=rf"^in method 'CPKCS11Lib_{name}', argument 1 of type 'CPKCS11Lib \*'$"):
        getattr(ext, "CPKCS11Lib_" + name)(T.CK_INFO(), *args)
    with pytest.raises(TypeError):
        getattr(ext, "CPKCS11Lib_" + name)(made("CPKCS11Lib"), *args[:-1])


def test_the_proxy_class_has_every_call_as_a_method(mock_provider):
    lib = TarnwickExt.CPKCS11Lib()
    assert lib.Load(mock_provider.path) == 0
    session = T.CK_SESSION_HANDLE()
    assert lib.C_OpenSession(1, tw.CKF_SERIAL_SESSION, session) == 0
    for name in ALL:
        args = arguments(name, session)
        mock_provider.entry_returns(name, 0x1234)
        assert getattr(lib, name)(*args) == 0x1234, name
    assert lib.Unload() is True
