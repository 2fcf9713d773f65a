"""The companion's v2.40 calls on SoftHSM2: C_CopyObject, the code of each
call it does not offer, and calls with the interpreter lock released."""
import hashlib
import os
import threading

import pytest

import _Tarnwick as P
import _TarnwickExt as X
import Tarnwick
from softhsm_fixtures import mechanism, read_attributes, template

pytestmark = pytest.mark.softhsm


@pytest.fixture
def lib(softhsm):
    return softhsm.lib


@pytest.mark.parametrize("token", [False, True])
def test_copy_object_keeps_the_value_and_takes_the_template(lib, softhsm_user_session, token):
    s = softhsm_user_session
    original = Tarnwick.CK_OBJECT_HANDLE()
    rv = P.CPKCS11Lib_C_CreateObject(lib, s, template(
        (P.CKA_CLASS, P.CKO_DATA), (P.CKA_TOKEN, token), (P.CKA_LABEL, "original"),
        (P.CKA_APPLICATION, "tarnwick"), (P.CKA_VALUE, b"\x00value\xff")), original)
    assert rv == P.CKR_OK
    copy = Tarnwick.CK_OBJECT_HANDLE()
    rv = X.CPKCS11Lib_C_CopyObject(lib, s, original, template((P.CKA_LABEL, "copy"), (P.CKA_TOKEN, token)), copy)
    assert rv == P.CKR_OK
    assert copy.value() not in (0, original.value())
    assert read_attributes(lib, s, copy, P.CKA_LABEL, P.CKA_APPLICATION, P.CKA_VALUE, P.CKA_TOKEN) == {
        P.CKA_LABEL: b"copy", P.CKA_APPLICATION: b"tarnwick", P.CKA_VALUE: b"\x00value\xff",
        P.CKA_TOKEN: bytes([token])}
    for h in (copy, original):
        assert P.CPKCS11Lib_C_DestroyObject(lib, s, h) == P.CKR_OK


def test_a_copy_with_an_empty_template_is_an_exact_copy(lib, softhsm_user_session):
    s = softhsm_user_session
    original = Tarnwick.CK_OBJECT_HANDLE()
    rv = P.CPKCS11Lib_C_CreateObject(lib, s, template(
        (P.CKA_CLASS, P.CKO_DATA), (P.CKA_TOKEN, False), (P.CKA_LABEL, "same"), (P.CKA_VALUE, b"v")), original)
    assert rv == P.CKR_OK
    copy = Tarnwick.CK_OBJECT_HANDLE()
    assert X.CPKCS11Lib_C_CopyObject(lib, s, original, template(), copy) == P.CKR_OK
    assert read_attributes(lib, s, copy, P.CKA_LABEL, P.CKA_VALUE) == {P.CKA_LABEL: b"same", P.CKA_VALUE: b"v"}


def test_a_refused_copy_answers_its_code_and_the_box_holds_what_softhsm_left(lib, softhsm_user_session):
    copy = Tarnwick.CK_OBJECT_HANDLE()
    copy.assign(77)
    missing = Tarnwick.CK_OBJECT_HANDLE()
    missing.assign(0x7FFFFFF0)
    rv = X.CPKCS11Lib_C_CopyObject(lib, softhsm_user_session, missing, template((P.CKA_LABEL, "x")), copy)
    assert rv == P.CKR_OBJECT_HANDLE_INVALID
    assert copy.value() == 0  # SoftHSM2 writes CK_INVALID_HANDLE on failure


def _args(name, s):
    none = Tarnwick.CK_OBJECT_HANDLE()
    out = Tarnwick.ckbytelist(b"\x01\x02\x03")
    return {
        "C_GetOperationState": (s, out),
        "C_SetOperationState": (s, b"state", none, none),
        "C_SignRecoverInit": (s, mechanism(P.CKM_RSA_PKCS), none),
        "C_VerifyRecoverInit": (s, mechanism(P.CKM_RSA_PKCS), none),
        "C_GetFunctionStatus": (s,),
        "C_CancelFunction": (s,),
    }.get(name, (s, b"data", out)), out


@pytest.mark.parametrize("name, code", [
    ("C_GetOperationState", P.CKR_FUNCTION_NOT_SUPPORTED),
    ("C_SetOperationState", P.CKR_FUNCTION_NOT_SUPPORTED),
    ("C_SignRecoverInit", P.CKR_FUNCTION_NOT_SUPPORTED),
    ("C_SignRecover", P.CKR_FUNCTION_NOT_SUPPORTED),
    ("C_VerifyRecoverInit", P.CKR_FUNCTION_NOT_SUPPORTED),
    ("C_VerifyRecover", P.CKR_FUNCTION_NOT_SUPPORTED),
    ("C_DigestEncryptUpdate", P.CKR_FUNCTION_NOT_SUPPORTED),
    ("C_DecryptDigestUpdate", P.CKR_FUNCTION_NOT_SUPPORTED),
    ("C_SignEncryptUpdate", P.CKR_FUNCTION_NOT_SUPPORTED),
    ("C_DecryptVerifyUpdate", P.CKR_FUNCTION_NOT_SUPPORTED),
    ("C_GetFunctionStatus", P.CKR_FUNCTION_NOT_PARALLEL),
    ("C_CancelFunction", P.CKR_FUNCTION_NOT_PARALLEL),
])
def test_a_call_softhsm_does_not_offer_answers_its_code(lib, softhsm_session, name, code):
    args, out = _args(name, softhsm_session)
    assert getattr(X, "CPKCS11Lib_" + name)(lib, *args) == code
    assert bytes(out) == b"\x01\x02\x03"


@pytest.fixture
def released(lib):
    """The switch on for the shared SoftHSM2 object during one test."""
    X.CPKCS11Lib_SetInterpreterLockRelease(lib, True)
    yield lib
    X.CPKCS11Lib_SetInterpreterLockRelease(lib, False)


def test_calls_with_the_lock_released_give_the_same_results(released, softhsm, softhsm_user_session):
    s = softhsm_user_session
    data = os.urandom(1 << 20)
    results = {}

    def digest(n):
        session = Tarnwick.CK_SESSION_HANDLE()
        assert P.CPKCS11Lib_C_OpenSession(released, softhsm.slot, P.CKF_SERIAL_SESSION, session) == P.CKR_OK
        assert P.CPKCS11Lib_C_DigestInit(released, session, mechanism(P.CKM_SHA256)) == P.CKR_OK
        out = Tarnwick.ckbytelist(32)
        assert P.CPKCS11Lib_C_Digest(released, session, data[n:], out) == P.CKR_OK
        results[n] = bytes(out)

    threads = [threading.Thread(target=digest, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {n: hashlib.sha256(data[n:]).digest() for n in range(4)}
    info = Tarnwick.CK_TOKEN_INFO()
    assert P.CPKCS11Lib_C_GetTokenInfo(released, softhsm.slot, info) == P.CKR_OK
    assert info.GetLabel() == softhsm.label.ljust(32)
    original, copy = Tarnwick.CK_OBJECT_HANDLE(), Tarnwick.CK_OBJECT_HANDLE()
    assert P.CPKCS11Lib_C_CreateObject(released, s, template(
        (P.CKA_CLASS, P.CKO_DATA), (P.CKA_TOKEN, False), (P.CKA_VALUE, b"v")), original) == P.CKR_OK
    assert X.CPKCS11Lib_C_CopyObject(released, s, original, template((P.CKA_LABEL, "c")), copy) == P.CKR_OK
    assert read_attributes(released, s, copy, P.CKA_VALUE, P.CKA_LABEL) == {P.CKA_VALUE: b"v", P.CKA_LABEL: b"c"}
