"""The 3.0 calls of the companion module against the test provider: interfaces and moving
onto the 3.0 list, login by user name, session cancelling and the message-based functions,
each checked in the provider's call log."""
import ctypes
import sys

import pytest

import TarnwickExt as X
import _TarnwickExt as x
from ops_fixtures import *  # noqa: F401,F403
from ops_fixtures import T, blist, call, handle, mechanism, signed32, tw
from pkcs11_layouts import ULONG_MAX

CKR_FUNCTION_NOT_SUPPORTED = tw.CKR_FUNCTION_NOT_SUPPORTED
GCM_SIZE = x.CK_GCM_MESSAGE_PARAMS_LENGTH


def ext(name, *args):
    return getattr(x, "CPKCS11Lib_" + name)(*args)


def interface(lib, name="PKCS 11", version=(3, 0), flags=0):
    found = X.CK_INTERFACE()
    v = None
    if version is not None:
        v = T.CK_VERSION()
        # a version record is filled by providers only; lay the bytes in directly
        ctypes.memmove(int(v.this), bytes(version), 2)
    assert ext("C_GetInterface", lib, name, v, flags, found) == 0
    return found


@pytest.fixture
def bound30(bound, mock_provider):
    """`bound`, moved onto the provider's 3.0 list; the log empty."""
    assert ext("UseInterface", bound, interface(bound)) == 0
    mock_provider.clear_log()
    return bound


@pytest.fixture
def session30(bound30, mock_provider):
    box = T.CK_SESSION_HANDLE()
    assert call("C_OpenSession", bound30, 1, tw.CKF_SERIAL_SESSION | tw.CKF_RW_SESSION, box) == 0
    mock_provider.clear_log()
    return box


class Gcm:
    """A CK_GCM_MESSAGE_PARAMS (.record) with the IV and tag lists it borrows."""

    def __init__(self, iv=b"\x01" * 12, generator=x.CKG_NO_GENERATE, tag_bits=128):
        self.record = p = X.CK_GCM_MESSAGE_PARAMS()
        self.iv, self.tag = blist(iv), blist(bytes(tag_bits // 8))
        p.pIv, p.ulIvLen, p.ivGenerator = self.iv, len(iv), generator
        p.pTag, p.ulTagBits = self.tag, tag_bits


def init(lib, session, kind, code=tw.CKM_AES_GCM, key=7):
    assert ext(f"C_Message{kind}Init", lib, session, mechanism(code), handle(key)) == 0


# -- interfaces -----------------------------------------------------------------


def test_the_interface_list_copies_what_the_provider_offers(bound, mock_provider):
    mock_provider.interface_flags_are(x.CKF_INTERFACE_FORK_SAFE)
    found = ["left alone on failure"]
    assert ext("C_GetInterfaceList", bound, found) == 0
    assert [(i.pInterfaceName, (i.version.major, i.version.minor), i.flags) for i in found] == [
        ("PKCS 11", (3, 0), x.CKF_INTERFACE_FORK_SAFE), ("PKCS 11", (2, 40), 0), ("Tarnwick Mock", (1, 0), 0)]
    assert all(isinstance(i, X.CK_INTERFACE) and i.pFunctionList is not None for i in found)
    count_query, real = mock_provider.calls("C_GetInterfaceList")
    assert count_query["pInterfacesList_null"] and not real["pInterfacesList_null"] and real["pulCount"] == 3


def test_a_failed_interface_list_leaves_the_list_alone(bound, mock_provider):
    mock_provider.entry_returns_once("C_GetInterfaceList", 0, tw.CKR_BUFFER_TOO_SMALL)
    found = ["kept"]
    assert ext("C_GetInterfaceList", bound, found) == tw.CKR_BUFFER_TOO_SMALL
    assert found == ["kept"]


@pytest.mark.parametrize("name, version, flags, expected", [
    ("PKCS 11", (3, 0), 0, ("PKCS 11", (3, 0))),
    ("PKCS 11", (2, 40), 0, ("PKCS 11", (2, 40))),
    (None, None, 0, ("PKCS 11", (3, 0))),
    ("Tarnwick Mock", None, 0, ("Tarnwick Mock", (1, 0))),
])
def test_get_interface_by_name_version_and_flags(bound, mock_provider, name, version, flags, expected):
    found = interface(bound, name, version, flags)
    assert (found.pInterfaceName, (found.version.major, found.version.minor)) == expected
    logged = mock_provider.last_call("C_GetInterface")
    assert logged["pInterfaceName"] == name and logged["pVersion_null"] == (version is None)
    assert logged["flags"] == flags and not logged["ppInterface_null"]


def test_get_interface_failures_are_codes_and_leave_the_record(bound, mock_provider):
    found = X.CK_INTERFACE()
    assert ext("C_GetInterface", bound, "PKCS 11", None, x.CKF_INTERFACE_FORK_SAFE, found) == tw.CKR_ARGUMENTS_BAD
    assert found.pInterfaceName is None and found.pFunctionList is None
    # None as the record: the provider is asked with a null address and answers for itself.
    assert ext("C_GetInterface", bound, "PKCS 11", None, 0, None) == tw.CKR_ARGUMENTS_BAD
    assert mock_provider.last_call("C_GetInterface")["ppInterface_null"]


def test_an_interface_record_outlives_the_provider(bound, mock_provider, provider_paths):
    found = interface(bound)
    tw.CPKCS11Lib_Unload(bound)
    assert (found.pInterfaceName, found.version.major) == ("PKCS 11", 3)


def test_moving_onto_the_3_0_list_serves_the_v2_calls_of_both_modules(bound30, mock_provider):
    info = T.CK_INFO()
    assert call("C_GetInfo", bound30, info) == 0
    slots = T.ckulonglist()
    assert call("C_GetSlotList", bound30, 1, slots) == 0 and list(slots) == [1]
    box = T.CK_SESSION_HANDLE()
    assert call("C_OpenSession", bound30, 1, tw.CKF_SERIAL_SESSION, box) == 0
    assert ext("C_SessionCancel", bound30, box, 0) == 0
    assert [c["name"] for c in mock_provider.calls()] == [
        "C_GetInfo", "C_GetSlotList", "C_GetSlotList", "C_OpenSession", "C_SessionCancel"]


def test_a_v2_list_answers_every_3_0_call_with_not_supported(session, bound, mock_provider):
    assert ext("C_SessionCancel", bound, session, 0) == CKR_FUNCTION_NOT_SUPPORTED
    assert ext("C_MessageEncryptInit", bound, session, mechanism(), handle(1)) == CKR_FUNCTION_NOT_SUPPORTED
    assert mock_provider.calls() == []
    # and moving back onto the 2.40 interface gives that again
    assert ext("UseInterface", bound, interface(bound)) == 0
    assert ext("UseInterface", bound, interface(bound, version=(2, 40))) == 0
    assert ext("C_SessionCancel", bound, session, 0) == CKR_FUNCTION_NOT_SUPPORTED


def test_duplicate_carries_the_3_0_list(bound30, session30, mock_provider):
    copy = T.CPKCS11Lib()
    tw.CPKCS11Lib_Duplicate(copy, bound30)
    assert ext("C_SessionCancel", copy, session30, 0) == 0
    assert mock_provider.last_call("C_SessionCancel")["hSession"] == session30.value()


def test_load_and_unload_forget_the_3_0_list(bound30, mock_provider):
    assert tw.CPKCS11Lib_Load(bound30, mock_provider.path) == 0
    assert ext("C_SessionCancel", bound30, T.CK_SESSION_HANDLE(), 0) == CKR_FUNCTION_NOT_SUPPORTED
    assert ext("UseInterface", bound30, interface(bound30)) == 0
    assert tw.CPKCS11Lib_Unload(bound30)
    assert ext("C_SessionCancel", bound30, T.CK_SESSION_HANDLE(), 0) == tw.CKR_CRYPTOKI_NOT_INITIALIZED


@pytest.mark.parametrize("record", ["vendor", "blank"])
def test_only_a_standard_interface_the_provider_offers_is_used(bound, session, mock_provider, record):
    chosen = interface(bound, "Tarnwick Mock", None) if record == "vendor" else X.CK_INTERFACE()
    assert ext("UseInterface", bound, chosen) == tw.CKR_ARGUMENTS_BAD
    assert ext("C_SessionCancel", bound, session, 0) == CKR_FUNCTION_NOT_SUPPORTED


def test_an_unbound_object_answers_400_to_the_interface_calls(lib):
    assert ext("C_GetInterfaceList", lib, []) == tw.CKR_CRYPTOKI_NOT_INITIALIZED
    assert ext("UseInterface", lib, X.CK_INTERFACE()) == tw.CKR_CRYPTOKI_NOT_INITIALIZED


@pytest.mark.softhsm
def test_softhsm_has_no_interfaces(softhsm):
    lib = softhsm.lib
    assert ext("C_GetInterfaceList", lib, []) == CKR_FUNCTION_NOT_SUPPORTED
    assert ext("C_GetInterface", lib, None, None, 0, X.CK_INTERFACE()) == CKR_FUNCTION_NOT_SUPPORTED
    assert ext("UseInterface", lib, X.CK_INTERFACE()) == CKR_FUNCTION_NOT_SUPPORTED
    assert ext("C_SessionCancel", lib, T.CK_SESSION_HANDLE(), 0) == CKR_FUNCTION_NOT_SUPPORTED
    assert tw.CPKCS11Lib_C_GetInfo(lib, T.CK_INFO()) == 0


# -- login by name, cancelling -------------------------------------------------------


def test_login_user_sends_pin_and_name(bound30, session30, mock_provider):
    assert ext("C_LoginUser", bound30, session30, tw.CKU_USER, b"1234", b"alice") == 0
    logged = mock_provider.last_call("C_LoginUser")
    assert (logged["userType"], logged["pPin"], logged["ulPinLen"]) == (tw.CKU_USER, b"1234".hex(), 4)
    assert (logged["pUsername"], logged["ulUsernameLen"]) == (b"alice".hex(), 5)
    assert ext("C_LoginUser", bound30, session30, tw.CKU_USER, b"1234", b"") == tw.CKR_USER_ALREADY_LOGGED_IN
    assert mock_provider.last_call("C_LoginUser")["pUsername_null"]


def test_session_cancel_ends_the_operations_named(bound30, session30, mock_provider):
    init(bound30, session30, "Encrypt")
    assert ext("C_SessionCancel", bound30, session30, tw.CKF_MESSAGE_ENCRYPT) == 0
    assert mock_provider.last_call("C_SessionCancel")["flags"] == tw.CKF_MESSAGE_ENCRYPT
    init(bound30, session30, "Encrypt")  # no longer active


# -- messages ----------------------------------------------------------------------------


def test_encrypt_message_passes_everything_and_reads_the_tag_back(bound30, session30, mock_provider):
    init(bound30, session30, "Encrypt")
    params, out = Gcm(), T.ckbytelist()
    assert ext("C_EncryptMessage", bound30, session30, params.record, b"head", b"secret", out) == 0
    assert bytes(out) == bytes(b ^ 0x5A for b in b"secret") and any(bytes(params.tag))
    query, real = mock_provider.calls("C_EncryptMessage")
    assert query["pCiphertext_null"] and not real["pCiphertext_null"]
    assert real["ulParameterLen"] == GCM_SIZE == ctypes.sizeof(ctypes.c_void_p) * 2 + ctypes.sizeof(ctypes.c_ulong) * 4
    assert real["gcm"]["pIv"] == (b"\x01" * 12).hex() and real["gcm"]["ulTagBits"] == 128
    assert (real["pAssociatedData"], real["pPlaintext"]) == (b"head".hex(), b"secret".hex())


def test_a_token_generated_iv_reaches_the_script(bound30, session30, mock_provider):
    init(bound30, session30, "Encrypt")
    params = Gcm(iv=bytes(12), generator=x.CKG_GENERATE_RANDOM)
    assert ext("C_EncryptMessage", bound30, session30, params.record, b"", b"abc", T.ckbytelist()) == 0
    assert bytes(params.iv) == bytes(0xA0 + i for i in range(12))
    init(bound30, session30, "Decrypt")
    plain = T.ckbytelist()
    assert ext("C_DecryptMessage", bound30, session30, params.record, b"", bytes(b ^ 0x5A for b in b"abc"), plain) == 0
    assert bytes(plain) == b"abc"


def test_a_wrong_tag_is_a_code_and_releases_nothing(bound30, session30, mock_provider):
    init(bound30, session30, "Encrypt")
    params, sealed = Gcm(), T.ckbytelist()
    assert ext("C_EncryptMessage", bound30, session30, params.record, b"ad", b"text", sealed) == 0
    params.tag[0] ^= 1
    init(bound30, session30, "Decrypt")
    plain = T.ckbytelist(b"before")
    rv = ext("C_DecryptMessage", bound30, session30, params.record, b"ad", bytes(sealed), plain)
    assert rv == x.CKR_AEAD_DECRYPT_FAILED and bytes(plain) == b"before"


def test_an_empty_message_still_gets_its_real_call(bound30, session30, mock_provider):
    init(bound30, session30, "Encrypt")
    params, out = Gcm(), T.ckbytelist(b"old")
    assert ext("C_EncryptMessage", bound30, session30, params.record, b"only aad", b"", out) == 0
    assert bytes(out) == b"" and any(bytes(params.tag))
    real = mock_provider.calls("C_EncryptMessage")[-1]
    assert real["pPlaintext_null"] and real["ulPlaintextLen"] == 0 and not real["pCiphertext_null"]


def test_a_failed_message_puts_the_parameter_back(bound30, session30, mock_provider):
    init(bound30, session30, "Encrypt")
    params, out = Gcm(iv=bytes(12), generator=x.CKG_GENERATE_RANDOM), T.ckbytelist(b"kept")
    mock_provider.real_call_reports_length("C_EncryptMessage", 3)  # fine: 3 fit
    mock_provider.entry_returns_once("C_EncryptMessage", 0, tw.CKR_DEVICE_ERROR)
    assert ext("C_EncryptMessage", bound30, session30, params.record, b"", b"abc", out) == tw.CKR_DEVICE_ERROR
    assert bytes(out) == b"kept" and bytes(params.iv) == bytes(12) and bytes(params.tag) == bytes(16)
    # the provider wrote an IV before failing: the script still sees the old one
    mock_provider.entry_behaves_normally("C_EncryptMessage")
    mock_provider.length_query_reports("C_EncryptMessage", 1)
    assert ext("C_EncryptMessage", bound30, session30, params.record, b"", b"abc", out) == tw.CKR_BUFFER_TOO_SMALL
    assert bytes(params.iv) == bytes(12) and bytes(out) == b"kept"


@pytest.mark.parametrize("change, member", [
    (lambda p: [p.iv.append(0) for _ in range(100)], "CK_GCM_MESSAGE_PARAMS.pIv"),
    (lambda p: tw.delete_ckbytelist(p.tag), "CK_GCM_MESSAGE_PARAMS.pTag"),
], ids=["grown", "destroyed"])
def test_a_parameter_whose_borrowed_memory_is_gone_never_reaches_the_provider(
        bound30, session30, mock_provider, change, member):
    init(bound30, session30, "Encrypt")
    params = Gcm()
    change(params)
    with pytest.raises(ValueError) as failure:
        ext("C_EncryptMessage", bound30, session30, params.record, b"", b"abc", T.ckbytelist())
    assert str(failure.value) == f"{member}: the object it was set to was destroyed or moved its storage; set it again"
    assert mock_provider.calls("C_EncryptMessage") == []




def poly1305_message(tag):
    p = X.CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS()
    p.pNonce, p.ulNonceLen, p.pTag = blist(bytes(12)), 12, (None if tag is None else blist(tag))
    return p


def ccm_message(mac_len):
    p = X.CK_CCM_MESSAGE_PARAMS()
    p.pNonce, p.ulNonceLen, p.pMAC, p.ulMACLen = blist(bytes(12)), 12, blist(bytes(16)), mac_len
    return p


def gcm_message(**lengths):
    params = Gcm()
    for name, value in lengths.items():
        setattr(params.record, name, value)
    return params.record


OVERRUN = "; the provider would go past their end"
MESSAGE_MECHANISMS = {"CK_GCM_MESSAGE_PARAMS": tw.CKM_AES_GCM, "CK_CCM_MESSAGE_PARAMS": tw.CKM_AES_CCM,
                      "CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS": tw.CKM_CHACHA20_POLY1305}


@pytest.mark.parametrize("make, message", [
    (lambda: gcm_message(ulTagBits=120, ulIvLen=11), None),
    (lambda: poly1305_message(bytes(16)), None),
    (lambda: gcm_message(ulTagBits=129), "CK_GCM_MESSAGE_PARAMS.ulTagBits is 129, more than the 128 bits of pTag" + OVERRUN),
    (lambda: gcm_message(ulIvLen=16), "CK_GCM_MESSAGE_PARAMS.ulIvLen is 16, more than the 12 bytes of pIv" + OVERRUN),
    (lambda: ccm_message(17), "CK_CCM_MESSAGE_PARAMS.ulMACLen is 17, more than the 16 bytes of pMAC" + OVERRUN),
    (lambda: poly1305_message(bytes(8)),
     "CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS.pTag: it holds 8 bytes, fewer than the 16 the provider uses"),
    (lambda: poly1305_message(None),
     "CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS.pTag: it holds 0 bytes, fewer than the 16 the provider uses"),
], ids=["gcm shorter", "poly1305", "gcm tag bits", "gcm iv length", "ccm mac", "poly1305 tag", "poly1305 no tag"])
def test_a_message_record_whose_lengths_overrun_its_lists_never_reaches_the_provider(
        bound30, session30, mock_provider, make, message):
    # The provider writes the tag, MAC or generated IV through these lengths.
    record = make()
    init(bound30, session30, "Encrypt", MESSAGE_MECHANISMS[type(record).__name__])
    if message is None:
        assert ext("C_EncryptMessage", bound30, session30, record, b"", b"abc", T.ckbytelist()) == 0
        return
    with pytest.raises(ValueError) as failure:
        ext("C_EncryptMessage", bound30, session30, record, b"", b"abc", T.ckbytelist())
    assert str(failure.value) == message
    assert mock_provider.calls("C_EncryptMessage") == []


@pytest.mark.parametrize("init_name, module_call", [("C_EncryptInit", call), ("C_MessageEncryptInit", ext)],
                         ids=["main", "companion"])
def test_a_3_0_record_in_a_mechanism_has_its_lengths_checked_by_either_module(
        bound30, session30, mock_provider, init_name, module_call):
    hkdf = X.CK_HKDF_PARAMS()
    hkdf.ulSaltType, hkdf.pSalt, hkdf.ulSaltLen = x.CKF_HKDF_SALT_DATA, blist(b"salt"), 5
    m = mechanism(tw.CKM_HKDF_DERIVE)
    x.CK_MECHANISM_SetParameter(m, hkdf)
    with pytest.raises(ValueError) as failure:
        module_call(init_name, bound30, session30, m, handle(7))
    assert str(failure.value) == "CK_HKDF_PARAMS.ulSaltLen is 5, more than the 4 bytes of pSalt" + OVERRUN
    assert mock_provider.calls(init_name) == []
    hkdf.ulSaltLen = 4
    assert module_call(init_name, bound30, session30, m, handle(7)) == 0

def test_a_failed_message_puts_a_generated_nonce_back(bound30, session30, mock_provider):
    p = X.CK_CCM_MESSAGE_PARAMS()
    nonce, mac = blist(bytes(12)), blist(bytes(16))
    p.pNonce, p.ulNonceLen, p.nonceGenerator, p.pMAC, p.ulMACLen = nonce, 12, x.CKG_GENERATE_RANDOM, mac, 16
    init(bound30, session30, "Encrypt", tw.CKM_AES_CCM)
    mock_provider.length_query_reports("C_EncryptMessage", 1)  # the real call's buffer is too small
    assert ext("C_EncryptMessage", bound30, session30, p, b"", b"abc", T.ckbytelist()) == tw.CKR_BUFFER_TOO_SMALL
    assert bytes(nonce) == bytes(12) and bytes(mac) == bytes(16)
    mock_provider.entry_behaves_normally("C_EncryptMessage")
    assert ext("C_EncryptMessage", bound30, session30, p, b"", b"abc", T.ckbytelist()) == 0
    assert bytes(nonce) != bytes(12) and any(bytes(mac))


def test_multi_part_messages_equal_the_one_shot_form(bound30, session30, mock_provider):
    init(bound30, session30, "Encrypt")
    whole, one_shot = Gcm(), T.ckbytelist()
    assert ext("C_EncryptMessage", bound30, session30, whole.record, b"aad", b"part one, part two", one_shot) == 0
    parts, pieces = Gcm(), []
    assert ext("C_EncryptMessageBegin", bound30, session30, parts.record, b"aad") == 0
    for chunk, flags in ((b"part one, ", 0), (b"part two", x.CKF_END_OF_MESSAGE)):
        out = T.ckbytelist()
        assert ext("C_EncryptMessageNext", bound30, session30, parts.record, chunk, out, flags) == 0
        pieces.append(bytes(out))
    assert b"".join(pieces) == bytes(one_shot) and bytes(parts.tag) == bytes(whole.tag)
    assert mock_provider.last_call("C_EncryptMessageNext")["flags"] == x.CKF_END_OF_MESSAGE
    assert ext("C_MessageEncryptFinal", bound30, session30) == 0

    init(bound30, session30, "Decrypt")
    assert ext("C_DecryptMessageBegin", bound30, session30, parts.record, b"aad") == 0
    plain = T.ckbytelist()
    assert ext("C_DecryptMessageNext", bound30, session30, parts.record, bytes(one_shot), plain, x.CKF_END_OF_MESSAGE) == 0
    assert bytes(plain) == b"part one, part two"
    assert ext("C_MessageDecryptFinal", bound30, session30) == 0


@pytest.mark.parametrize("mech, record, sizes", [
    (tw.CKM_AES_CCM, "CK_CCM_MESSAGE_PARAMS", "ccm"),
    (tw.CKM_CHACHA20_POLY1305, "CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS", "chacha20_poly1305"),
])
def test_other_message_records_are_passed_and_read_back(bound30, session30, mock_provider, mech, record, sizes):
    p = getattr(X, record)()
    nonce, mac = blist(b"\x07" * 12), blist(bytes(16))
    p.pNonce, p.ulNonceLen = nonce, 12
    if sizes == "ccm":
        p.pMAC, p.ulMACLen, p.ulDataLen = mac, 16, 5
    else:
        p.pTag = mac
    init(bound30, session30, "Encrypt", mech)
    assert ext("C_EncryptMessage", bound30, session30, p, b"", b"hello", T.ckbytelist()) == 0
    assert any(bytes(mac))
    logged = mock_provider.last_call("C_EncryptMessage")
    assert logged["ulParameterLen"] == getattr(x, record + "_LENGTH") and logged[sizes]["pNonce"] == "07" * 12


def test_a_byte_list_or_none_as_the_parameter(bound30, session30, mock_provider):
    init(bound30, session30, "Encrypt", tw.CKM_AES_CBC_PAD)
    for parameter, logged_bytes in ((blist(b"\x01\x02"), "0102"), (None, None)):
        assert ext("C_EncryptMessage", bound30, session30, parameter, b"", b"x", T.ckbytelist()) == 0
        assert mock_provider.last_call("C_EncryptMessage")["pParameter"] == logged_bytes


def test_sign_and_verify_messages_one_shot_and_in_parts(bound30, session30, mock_provider):
    init(bound30, session30, "Sign", tw.CKM_SHA256_RSA_PKCS)
    sig = T.ckbytelist()
    assert ext("C_SignMessage", bound30, session30, None, b"abcdef", sig) == 0
    assert len(sig) == 32 and not any(bytes(sig))  # an empty list asks for the length
    assert ext("C_SignMessage", bound30, session30, None, b"abcdef", sig) == 0
    assert ext("C_SignMessageBegin", bound30, session30, None) == 0
    assert ext("C_SignMessageNext", bound30, session30, None, b"abc", None) == 0
    assert mock_provider.last_call("C_SignMessageNext")["pulSignatureLen_null"]
    parts = T.ckbytelist(32)
    assert ext("C_SignMessageNext", bound30, session30, None, b"def", parts) == 0
    assert bytes(parts) == bytes(sig)
    assert ext("C_MessageSignFinal", bound30, session30) == 0

    init(bound30, session30, "Verify", tw.CKM_SHA256_RSA_PKCS)
    assert ext("C_VerifyMessage", bound30, session30, None, b"abcdef", bytes(sig)) == 0
    assert ext("C_VerifyMessage", bound30, session30, None, b"abcdeF", bytes(sig)) == tw.CKR_SIGNATURE_INVALID
    assert ext("C_VerifyMessageBegin", bound30, session30, None) == 0
    assert ext("C_VerifyMessageNext", bound30, session30, None, b"abc", b"") == 0
    assert mock_provider.last_call("C_VerifyMessageNext")["pSignature_null"]
    assert ext("C_VerifyMessageNext", bound30, session30, None, b"def", bytes(sig)) == 0
    assert ext("C_MessageVerifyFinal", bound30, session30) == 0


def test_a_mechanism_holds_the_3_0_record_it_is_given(bound30, session30, mock_provider):
    m, record = T.CK_MECHANISM(), X.CK_CCM_MESSAGE_PARAMS()
    m.mechanism = tw.CKM_AES_CCM
    refs = sys.getrefcount(record)
    x.CK_MECHANISM_SetParameter(m, record)
    assert sys.getrefcount(record) == refs + 1
    x.CK_MECHANISM_SetParameter(m, None)  # set again: the record is let go
    assert sys.getrefcount(record) == refs
    x.CK_MECHANISM_SetParameter(m, record)
    x.delete_CK_CCM_MESSAGE_PARAMS(record)
    with pytest.raises(ValueError) as failure:
        ext("C_MessageEncryptInit", bound30, session30, m, handle(7))
    assert str(failure.value) == ("CK_MECHANISM.pParameter: the object it was set to was destroyed or moved "
                                  "its storage; set it again")
    assert mock_provider.calls("C_MessageEncryptInit") == []


def test_message_init_sends_mechanism_and_key(bound30, session30, mock_provider):
    for kind in ("Encrypt", "Decrypt", "Sign", "Verify"):
        init(bound30, session30, kind, tw.CKM_AES_GCM, 42)
        logged = mock_provider.last_call(f"C_Message{kind}Init")
        assert logged["pMechanism"]["mechanism"] == tw.CKM_AES_GCM and logged["hKey"] == 42
        assert ext(f"C_Message{kind}Final", bound30, session30) == 0


@pytest.mark.parametrize("name, args", [
    ("C_MessageEncryptFinal", ()),
    ("C_EncryptMessageBegin", (None, b"")),
    ("C_SignMessageBegin", (None,)),
    ("C_VerifyMessageNext", (None, b"x", b"")),
])
def test_provider_codes_come_back_whole(bound30, session30, mock_provider, name, args):
    mock_provider.entry_returns(name, 0x80000123)
    assert ext(name, bound30, session30, *args) == signed32(0x80000123)


# -- bad input ---------------------------------------------------------------------------

ARGUMENTS = {
    "C_GetInterfaceList": lambda s: [[]],
    "C_GetInterface": lambda s: [None, None, 0, X.CK_INTERFACE()],
    "UseInterface": lambda s: [X.CK_INTERFACE()],
    "C_LoginUser": lambda s: [s, 1, b"1", b"u"],
    "C_SessionCancel": lambda s: [s, 0],
    "C_EncryptMessage": lambda s: [s, None, b"", b"x", T.ckbytelist()],
    "C_EncryptMessageNext": lambda s: [s, None, b"x", T.ckbytelist(), 0],
    "C_SignMessageNext": lambda s: [s, None, b"x", None],
    "C_VerifyMessage": lambda s: [s, None, b"x", b"y"],
    "C_MessageDecryptInit": lambda s: [s, mechanism(), handle(1)],
}


@pytest.mark.parametrize("name", sorted(ARGUMENTS))
def test_none_as_the_object_raises(name):
    with pytest.raises(ValueError, match=rf"invalid null reference in method 'CPKCS11Lib_{name}', argument 1 of type 'CPKCS11Lib \*'"):
        ext(name, None, *ARGUMENTS[name](T.CK_SESSION_HANDLE()))


@pytest.mark.parametrize("name", sorted(ARGUMENTS))
def test_an_unbound_object_answers_400_and_touches_nothing(lib, name):
    args = ARGUMENTS[name](T.CK_SESSION_HANDLE())
    assert ext(name, lib, *args) == tw.CKR_CRYPTOKI_NOT_INITIALIZED


@pytest.mark.parametrize("name, args, error, shown", [
    ("C_EncryptMessage", [5, b"", b"x", T.ckbytelist()], TypeError, "argument 3 of type 'void \\*'"),
    ("C_EncryptMessage", [T.CK_GCM_PARAMS(), b"", b"x", T.ckbytelist()], TypeError, "argument 3 of type 'void \\*'"),
    ("C_EncryptMessage", [None, b"", b"x", None], ValueError, "argument 6 of type 'std::vector< unsigned char > &'"),
    ("C_EncryptMessage", [None, "text", b"x", T.ckbytelist()], TypeError, "argument 4 of type 'std::vector< unsigned char >'"),
    ("C_SignMessageNext", [None, b"x", [1]], TypeError, "argument 5 of type 'std::vector< unsigned char > \\*'"),
    ("C_SessionCancel", [-1], OverflowError, "argument 3 of type 'unsigned long'"),
    ("C_LoginUser", [1, "1234", b"u"], TypeError, "argument 4 of type 'std::vector< unsigned char >'"),
])
def test_argument_errors_raise_with_the_module_messages(bound30, session30, name, args, error, shown):
    with pytest.raises(error, match=rf"in method 'CPKCS11Lib_{name}', {shown}"):
        ext(name, bound30, session30, *args)


def test_interface_argument_errors(bound):
    with pytest.raises(TypeError, match=r"in method 'CPKCS11Lib_C_GetInterfaceList', argument 2 of type 'list'"):
        ext("C_GetInterfaceList", bound, ())
    with pytest.raises(ValueError, match=r"invalid null reference in method 'CPKCS11Lib_UseInterface', argument 2 of type 'CK_INTERFACE \*'"):
        ext("UseInterface", bound, None)
    with pytest.raises(TypeError, match=r"in method 'CPKCS11Lib_C_GetInterface', argument 2 of type 'char const \*'"):
        ext("C_GetInterface", bound, 3, None, 0, X.CK_INTERFACE())
    with pytest.raises(OverflowError):
        ext("C_GetInterface", bound, None, None, ULONG_MAX + 1, X.CK_INTERFACE())


def test_the_proxy_class_has_the_3_0_calls(mock_provider):
    lib = X.CPKCS11Lib()
    assert lib.Load(mock_provider.path) == 0
    try:
        assert lib.UseInterface(interface(lib)) == 0
        box = T.CK_SESSION_HANDLE()
        assert lib.C_OpenSession(1, tw.CKF_SERIAL_SESSION, box) == 0
        assert lib.C_MessageEncryptInit(box, mechanism(tw.CKM_AES_GCM), handle(3)) == 0
        params, out = Gcm(), T.ckbytelist()
        assert lib.C_EncryptMessage(box, params.record, b"", b"hi", out) == 0 and len(out) == 2
        assert lib.C_MessageEncryptFinal(box) == 0 and lib.C_SessionCancel(box, 0) == 0
    finally:
        lib.Unload()
