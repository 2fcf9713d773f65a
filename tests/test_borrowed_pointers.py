"""Pointer members of the mechanism records hold what they borrow.

A record keeps the object whose memory its pointer member addresses alive
until the member is set again or the record is destroyed, whether it was set
through the proxy or the flat setter; the address and the lengths stay
exactly what the script set."""
import ctypes
import gc
import sys

import pytest

import _Tarnwick as tw
from ops_fixtures import ULONG, T, bound, call, handle, mechanism, session  # noqa: F401  (fixtures)
from pkcs11_layouts import CK_MECHANISM

MEMBERS = [
    ("CK_GCM_PARAMS", "pIv"), ("CK_GCM_PARAMS", "pAAD"),
    ("CK_ECDH1_DERIVE_PARAMS", "pSharedData"), ("CK_ECDH1_DERIVE_PARAMS", "pPublicData"),
    ("CK_KEY_DERIVATION_STRING_DATA", "pData"), ("CK_EDDSA_PARAMS", "pContextData"),
    ("CK_RSA_PKCS_OAEP_PARAMS", "pSourceData"), ("CK_MECHANISM", "pParameter"),
]
SETTERS = {
    "proxy": lambda record, name, value: setattr(record, name, value),
    "flat": lambda record, name, value: getattr(tw, f"{type(record).__name__}_{name}_set")(record, value),
    "flat, bare object": lambda record, name, value: getattr(tw, f"{type(record).__name__}_{name}_set")(
        record.this, value),
}


def image(record):
    name = type(record).__name__
    size = ctypes.sizeof(CK_MECHANISM) if name == "CK_MECHANISM" else getattr(tw, name + "_LENGTH")
    return ctypes.string_at(int(record.this), size)


def assert_only_the_pointer_changed(before, after, address):
    """The images differ in one pointer-sized field, which holds address."""
    size = ctypes.sizeof(ctypes.c_void_p)
    for offset in range(0, len(before), size):
        if before[offset:offset + size] != after[offset:offset + size]:
            assert int.from_bytes(after[offset:offset + size], sys.byteorder) == address
            assert before[:offset] + before[offset + size:] == after[:offset] + after[offset + size:]
            return
    raise AssertionError("no pointer field changed")


@pytest.mark.parametrize("record, member", MEMBERS, ids=[".".join(m) for m in MEMBERS])
@pytest.mark.parametrize("setter", SETTERS.values(), ids=SETTERS.keys())
def test_a_pointer_member_holds_what_it_borrows(record, member, setter):
    r = getattr(T, record)()
    ctypes.memset(int(r.this), 0x5A, len(image(r)))  # lengths and flags the setter must leave alone
    data = b"borrowed bytes"
    lst = T.ckbytelist(data)
    refs = sys.getrefcount(lst)
    before = image(r)
    setter(r, member, lst)
    assert sys.getrefcount(lst) == refs + 1
    assert_only_the_pointer_changed(before, image(r), int(getattr(r, member)))
    del lst
    gc.collect()
    assert ctypes.string_at(int(getattr(r, member)), len(data)) == data

    other = T.ckbytelist(b"other")
    setter(r, member, other)  # set again: the first list is let go, the new one held
    assert ctypes.string_at(int(getattr(r, member)), 5) == b"other"
    refs = sys.getrefcount(other)
    setter(r, member, None)
    assert sys.getrefcount(other) == refs - 1
    assert getattr(r, member) is None


def test_the_record_lets_go_when_destroyed():
    g = T.CK_GCM_PARAMS()
    iv = T.ckbytelist(b"0123456789ab")
    g.pIv = iv
    refs = sys.getrefcount(iv)
    tw.delete_CK_GCM_PARAMS(g)
    assert sys.getrefcount(iv) == refs - 1
    g = T.CK_GCM_PARAMS()
    g.pIv = iv
    del g
    gc.collect()
    assert sys.getrefcount(iv) == refs - 1


def test_a_mechanism_holds_its_parameter_record_and_what_that_borrows(bound, session, mock_provider):
    # Temporaries only: without the references the provider would read
    # released memory for the IV and the block.
    mech = T.CK_MECHANISM()
    mech.mechanism = tw.CKM_AES_GCM
    mech.pParameter = T.CK_GCM_PARAMS()
    gcm = T.CK_GCM_PARAMS()
    gcm.pIv, gcm.ulIvLen, gcm.ulIvBits = T.ckbytelist(bytes(range(12))), 12, 96
    gcm.pAAD, gcm.ulAADLen, gcm.ulTagBits = T.ckbytelist(b"adata"), 5, 128
    mech.pParameter, mech.ulParameterLen = gcm, tw.CK_GCM_PARAMS_LENGTH
    del gcm
    gc.collect()
    for _ in range(50):
        T.ckbytelist(b"\xee" * 12)  # would take the released lists' memory
    assert call("C_EncryptInit", bound, session, mech, T.CK_OBJECT_HANDLE()) == 0
    params = mock_provider.last_call("C_EncryptInit")["pMechanism"]["params"]
    assert (params["pIv"], params["ulIvLen"], params["pAAD"], params["ulAADLen"]) == (
        bytes(range(12)).hex(), 12, b"adata".hex(), 5)


def grow(lst):
    for _ in range(100):
        lst.append(0)


@pytest.mark.parametrize("change, member", [
    (grow, "CK_GCM_PARAMS.pIv"),
    (lambda lst: tw.delete_ckbytelist(lst), "CK_GCM_PARAMS.pIv"),
    (lambda lst: lst.swap(T.ckbytelist(bytes(12))), "CK_GCM_PARAMS.pIv"),
    ("record", "CK_MECHANISM.pParameter"),
], ids=["grown", "destroyed", "swapped", "record destroyed"])
def test_a_mechanism_whose_borrowed_memory_is_gone_never_reaches_the_provider(
        bound, session, mock_provider, change, member):
    iv, gcm, mech = T.ckbytelist(bytes(12)), T.CK_GCM_PARAMS(), T.CK_MECHANISM()
    gcm.pIv, gcm.ulIvLen = iv, 12
    mech.mechanism, mech.pParameter, mech.ulParameterLen = tw.CKM_AES_GCM, gcm, tw.CK_GCM_PARAMS_LENGTH
    if change == "record":
        tw.delete_CK_GCM_PARAMS(gcm)
    else:
        change(iv)
    with pytest.raises(ValueError) as failure:
        call("C_EncryptInit", bound, session, mech, T.CK_OBJECT_HANDLE())
    assert str(failure.value) == f"{member}: the object it was set to was destroyed or moved its storage; set it again"
    assert mock_provider.calls("C_EncryptInit") == []
    if change is grow:
        gcm.pIv = iv  # set again: the record addresses the list's new storage
        assert call("C_EncryptInit", bound, session, mech, T.CK_OBJECT_HANDLE()) == 0


def gcm_record(iv=bytes(12), iv_len=12, iv_bits=96, aad=None, aad_len=0):
    gcm = T.CK_GCM_PARAMS()
    gcm.pIv, gcm.ulIvLen, gcm.ulIvBits = (None if iv is None else T.ckbytelist(iv)), iv_len, iv_bits
    gcm.pAAD, gcm.ulAADLen, gcm.ulTagBits = (None if aad is None else T.ckbytelist(aad)), aad_len, 128
    return gcm


def carrying(parameter, length):
    mech = mechanism(tw.CKM_AES_GCM)
    mech.pParameter, mech.ulParameterLen = parameter, length
    return mech


def ecdh_record(public, public_len):
    ecdh = T.CK_ECDH1_DERIVE_PARAMS()
    ecdh.kdf, ecdh.pPublicData, ecdh.ulPublicDataLen = tw.CKD_NULL, T.ckbytelist(public), public_len
    return ecdh


GCM = tw.CK_GCM_PARAMS_LENGTH
TOO_LONG = [
    (lambda: carrying(gcm_record(iv_len=13), GCM), "CK_GCM_PARAMS.ulIvLen is 13, more than the 12 bytes of pIv"),
    (lambda: carrying(gcm_record(iv_bits=97), GCM), "CK_GCM_PARAMS.ulIvBits is 97, more than the 96 bits of pIv"),
    (lambda: carrying(gcm_record(aad_len=5), GCM), "CK_GCM_PARAMS.ulAADLen is 5, more than the 0 bytes of pAAD"),
    (lambda: carrying(gcm_record(iv=None), GCM), "CK_GCM_PARAMS.ulIvLen is 12, more than the 0 bytes of pIv"),
    (lambda: carrying(ecdh_record(b"\x04" * 65, 66), tw.CK_ECDH1_DERIVE_PARAMS_LENGTH),
     "CK_ECDH1_DERIVE_PARAMS.ulPublicDataLen is 66, more than the 65 bytes of pPublicData"),
    (lambda: carrying(gcm_record(), GCM + 1), f"CK_MECHANISM.ulParameterLen is {GCM + 1}, more than the {GCM} bytes of pParameter"),
    (lambda: carrying(T.ckbytelist(bytes(16)), 17), "CK_MECHANISM.ulParameterLen is 17, more than the 16 bytes of pParameter"),
    (lambda: carrying(None, 16), "CK_MECHANISM.ulParameterLen is 16, more than the 0 bytes of pParameter"),
    (lambda: carrying(handle(5), ULONG + 1),
     f"CK_MECHANISM.ulParameterLen is {ULONG + 1}, more than the {ULONG} bytes of pParameter"),
]


@pytest.mark.parametrize("make, message", TOO_LONG, ids=[m.split(" is ")[0] + str(i) for i, (_, m) in enumerate(TOO_LONG)])
def test_a_length_longer_than_what_its_member_addresses_never_reaches_the_provider(
        bound, session, mock_provider, make, message):
    with pytest.raises(ValueError) as failure:
        call("C_EncryptInit", bound, session, make(), handle(1))
    assert str(failure.value) == message + "; the provider would go past their end"
    assert mock_provider.calls("C_EncryptInit") == []


@pytest.mark.parametrize("make", [
    lambda: carrying(gcm_record(), GCM),
    lambda: carrying(gcm_record(iv=bytes(16), iv_len=12, aad=b"abc", aad_len=2), GCM - 1),
    lambda: carrying(T.ckbytelist(), 0),
    lambda: carrying(None, 0),
    lambda: carrying(handle(5), ULONG),
], ids=["exact", "shorter", "empty list", "none", "box"])
def test_lengths_up_to_what_the_members_address_pass_unchanged(bound, session, mock_provider, make):
    mech = make()
    assert call("C_EncryptInit", bound, session, mech, handle(1)) == 0
    assert mock_provider.last_call("C_EncryptInit")["pMechanism"]["ulParameterLen"] == mech.ulParameterLen
