"""The 3.0 calls end to end on NSS's softoken: its interfaces, and AES-GCM and
ChaCha20-Poly1305 messages checked against the `cryptography` package both ways, with
token-generated IVs read back from the parameter record."""
import ctypes
import os

import pytest
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

import Tarnwick as T
import TarnwickExt as X
import _Tarnwick as P
import _TarnwickExt as x

pytestmark = pytest.mark.nss

KEY = bytes(range(32))
CKK_CHACHA20 = 0x33


def version(major, minor):
    v = T.CK_VERSION()
    ctypes.memmove(int(v.this), bytes([major, minor]), 2)  # filled by providers only
    return v


def attribute(kind, value):
    a = T.CK_ATTRIBUTE_SMART()
    if isinstance(value, bool):
        a.SetBool(kind, value)
    elif isinstance(value, int):
        a.SetNum(kind, value)
    else:
        a.SetBin(kind, list(value))
    return a


def secret_key(lib, session, key_type, value):
    template = [attribute(P.CKA_CLASS, P.CKO_SECRET_KEY), attribute(P.CKA_KEY_TYPE, key_type),
                attribute(P.CKA_ENCRYPT, True), attribute(P.CKA_DECRYPT, True), attribute(P.CKA_VALUE, value)]
    handle = T.CK_OBJECT_HANDLE()
    assert lib.C_CreateObject(session, template, handle) == 0
    return handle


@pytest.fixture
def nss30(nss):
    """An object sharing the softoken's binding, moved onto its 3.0 list, with a session
    on the crypto token; the shared object keeps its v2.40 list."""
    lib = X.CPKCS11Lib()
    lib.Duplicate(nss.lib)
    chosen = X.CK_INTERFACE()
    assert lib.C_GetInterface("PKCS 11", version(3, 0), 0, chosen) == 0
    assert lib.UseInterface(chosen) == 0
    session = T.CK_SESSION_HANDLE()
    assert lib.C_OpenSession(nss.crypto_slot, P.CKF_SERIAL_SESSION, session) == 0
    yield lib, session
    lib.C_CloseSession(session)


def mechanism(code, params=None):
    """A mechanism record, with `params` as its parameter record if given."""
    m = T.CK_MECHANISM()
    m.mechanism = code
    if params is not None:
        X.CK_MECHANISM_SetParameter(m, params)
    return m


class Gcm:
    def __init__(self, iv=bytes(range(12)), tag=bytes(16), generator=x.CKG_NO_GENERATE):
        self.iv, self.tag = T.ckbytelist(iv), T.ckbytelist(tag)
        self.record = r = X.CK_GCM_MESSAGE_PARAMS()
        r.pIv, r.ulIvLen, r.ivGenerator, r.pTag, r.ulTagBits = self.iv, len(iv), generator, self.tag, 128


class ChaCha:
    def __init__(self, nonce=bytes(range(12)), tag=bytes(16)):
        self.nonce, self.tag = T.ckbytelist(nonce), T.ckbytelist(tag)
        self.record = r = X.CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS()
        r.pNonce, r.ulNonceLen, r.pTag = self.nonce, len(nonce), self.tag


AEADS = [
    pytest.param(P.CKM_AES_GCM, P.CKK_AES, AESGCM, Gcm, "iv", id="aes-gcm"),
    pytest.param(P.CKM_CHACHA20_POLY1305, CKK_CHACHA20, ChaCha20Poly1305, ChaCha, "nonce", id="chacha20-poly1305"),
]


def test_the_softoken_offers_its_interfaces(nss):
    offered = []
    assert X.CPKCS11Lib.C_GetInterfaceList(nss.lib, offered) == 0
    standard = [(i.version.major, i.version.minor) for i in offered if i.pInterfaceName == "PKCS 11"]
    assert (3, 0) in standard and (2, 40) in standard


@pytest.mark.parametrize("mech, key_type, aead, Params, nonce_field", AEADS)
@pytest.mark.parametrize("plaintext, aad", [(b"attack at dawn", b"header"), (os.urandom(1000), b""), (b"", b"aad only")])
def test_token_messages_open_in_cryptography(nss30, mech, key_type, aead, Params, nonce_field, plaintext, aad):
    lib, session = nss30
    key = secret_key(lib, session, key_type, KEY)
    assert lib.C_MessageEncryptInit(session, mechanism(mech), key) == 0
    params, sealed = Params(), T.ckbytelist()
    assert lib.C_EncryptMessage(session, params.record, aad, plaintext, sealed) == 0
    assert lib.C_MessageEncryptFinal(session) == 0
    nonce = bytes(getattr(params, nonce_field))
    assert aead(KEY).decrypt(nonce, bytes(sealed) + bytes(params.tag), aad) == plaintext


@pytest.mark.parametrize("mech, key_type, aead, Params, nonce_field", AEADS)
def test_cryptography_messages_open_on_the_token(nss30, mech, key_type, aead, Params, nonce_field):
    lib, session = nss30
    key = secret_key(lib, session, key_type, KEY)
    nonce, aad = os.urandom(12), b"associated"
    sealed = aead(KEY).encrypt(nonce, b"from cryptography", aad)
    assert lib.C_MessageDecryptInit(session, mechanism(mech), key) == 0
    params, opened = Params(nonce, sealed[-16:]), T.ckbytelist()
    assert lib.C_DecryptMessage(session, params.record, aad, sealed[:-16], opened) == 0
    assert bytes(opened) == b"from cryptography"
    # a wrong tag is a code, and nothing is released
    params.tag[0] ^= 1
    before = T.ckbytelist(b"unchanged")
    rv = lib.C_DecryptMessage(session, params.record, aad, sealed[:-16], before)
    assert rv == P.CKR_ENCRYPTED_DATA_INVALID and bytes(before) == b"unchanged"
    assert lib.C_MessageDecryptFinal(session) == 0


def test_token_generated_ivs_come_back_in_the_record(nss30):
    lib, session = nss30
    key = secret_key(lib, session, P.CKK_AES, KEY)
    assert lib.C_MessageEncryptInit(session, mechanism(P.CKM_AES_GCM), key) == 0
    ivs = set()
    for _ in range(3):
        params, sealed = Gcm(iv=bytes(12), generator=x.CKG_GENERATE_RANDOM), T.ckbytelist()
        assert lib.C_EncryptMessage(session, params.record, b"ad", b"message", sealed) == 0
        iv = bytes(params.iv)
        assert AESGCM(KEY).decrypt(iv, bytes(sealed) + bytes(params.tag), b"ad") == b"message"
        ivs.add(iv)
    assert len(ivs) == 3 and bytes(12) not in ivs
    # the softoken refuses a caller's IV under an init that generated one: a code, the record kept
    params = Gcm()
    assert lib.C_EncryptMessage(session, params.record, b"", b"x", T.ckbytelist()) == P.CKR_ARGUMENTS_BAD
    assert bytes(params.iv) == bytes(range(12)) and bytes(params.tag) == bytes(16)
    assert lib.C_MessageEncryptFinal(session) == 0


def test_what_the_softoken_does_not_support(nss30):
    lib, session = nss30
    key = secret_key(lib, session, P.CKK_AES, KEY)
    assert lib.C_MessageEncryptInit(session, mechanism(P.CKM_AES_GCM), key) == 0
    params = Gcm()
    assert lib.C_EncryptMessageBegin(session, params.record, b"") == P.CKR_FUNCTION_NOT_SUPPORTED
    assert lib.C_EncryptMessageNext(session, params.record, b"x", T.ckbytelist(), x.CKF_END_OF_MESSAGE) == \
        P.CKR_FUNCTION_NOT_SUPPORTED
    assert lib.C_MessageEncryptFinal(session) == 0
    assert lib.C_MessageSignInit(session, mechanism(P.CKM_SHA256_HMAC), key) == P.CKR_FUNCTION_NOT_SUPPORTED
    # the softoken has no named users: its C_LoginUser answers with this code
    assert lib.C_LoginUser(session, P.CKU_USER, b"", b"someone") == P.CKR_OPERATION_NOT_INITIALIZED


def test_counter_ivs_come_back_in_the_record(nss30):
    lib, session = nss30
    key = secret_key(lib, session, P.CKK_AES, KEY)
    assert lib.C_MessageEncryptInit(session, mechanism(P.CKM_AES_GCM), key) == 0
    fixed = bytes.fromhex("a1b2c3d4")
    ivs = []
    for _ in range(2):
        params, sealed = Gcm(iv=fixed + bytes(8), generator=x.CKG_GENERATE_COUNTER), T.ckbytelist()
        params.record.ulIvFixedBits = 32
        assert lib.C_EncryptMessage(session, params.record, b"", b"counted", sealed) == 0
        ivs.append(bytes(params.iv))
        assert AESGCM(KEY).decrypt(ivs[-1], bytes(sealed) + bytes(params.tag), b"") == b"counted"
    assert ivs[0] != ivs[1] and all(iv.startswith(fixed) for iv in ivs)
    assert lib.C_MessageEncryptFinal(session) == 0


@pytest.mark.parametrize("salt", [b"salty", b""])
def test_hkdf_parameters_derive_what_cryptography_derives(nss30, salt):
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.kdf.hkdf import HKDF

    lib, session = nss30
    ikm = bytes(range(22))
    base = T.CK_OBJECT_HANDLE()
    assert lib.C_CreateObject(session, [
        attribute(P.CKA_CLASS, P.CKO_SECRET_KEY), attribute(P.CKA_KEY_TYPE, P.CKK_GENERIC_SECRET),
        attribute(P.CKA_VALUE, ikm), attribute(P.CKA_DERIVE, True)], base) == 0
    params, salt_list, info = X.CK_HKDF_PARAMS(), T.ckbytelist(salt), T.ckbytelist(b"context")
    params.bExtract = params.bExpand = True
    params.prfHashMechanism = P.CKM_SHA256
    params.ulSaltType = x.CKF_HKDF_SALT_DATA if salt else x.CKF_HKDF_SALT_NULL
    params.pSalt, params.ulSaltLen = salt_list, len(salt)
    params.pInfo, params.ulInfoLen = info, 7
    m = mechanism(P.CKM_HKDF_DERIVE, params)
    derived = T.CK_OBJECT_HANDLE()
    assert lib.C_DeriveKey(session, m, base, [
        attribute(P.CKA_CLASS, P.CKO_SECRET_KEY), attribute(P.CKA_KEY_TYPE, P.CKK_GENERIC_SECRET),
        attribute(P.CKA_VALUE_LEN, 42), attribute(P.CKA_SENSITIVE, False), attribute(P.CKA_EXTRACTABLE, True)],
        derived) == 0
    value = T.ckattrlist()
    wanted = T.CK_ATTRIBUTE_SMART()
    wanted.SetType(P.CKA_VALUE)
    value.append(wanted)
    assert lib.C_GetAttributeValue(session, derived, value) == 0  # the length
    assert lib.C_GetAttributeValue(session, derived, value) == 0  # the bytes
    assert bytes(value[0].GetBin()) == HKDF(hashes.SHA256(), 42, salt or None, b"context").derive(ikm)


def encrypt_once(lib, session, key, m, data, size):
    """Single-part encryption of `data` into a list of `size` bytes."""
    assert lib.C_EncryptInit(session, m, key) == 0
    out = T.ckbytelist(size)
    assert lib.C_Encrypt(session, data, out) == 0
    return out


def test_chacha20_records_in_single_part_encryption(nss30):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms

    lib, session = nss30
    key = secret_key(lib, session, CKK_CHACHA20, KEY)
    nonce, aad = T.ckbytelist(os.urandom(12)), T.ckbytelist(b"header")
    aead = X.CK_SALSA20_CHACHA20_POLY1305_PARAMS()
    aead.pNonce, aead.ulNonceLen, aead.pAAD, aead.ulAADLen = nonce, 12, aad, 6
    sealed = encrypt_once(lib, session, key, mechanism(P.CKM_CHACHA20_POLY1305, aead), b"one part", 64)
    assert ChaCha20Poly1305(KEY).decrypt(bytes(nonce), bytes(sealed), b"header") == b"one part"

    counter = T.ckbytelist((7).to_bytes(4, "little"))
    stream = X.CK_CHACHA20_PARAMS()
    stream.pBlockCounter, stream.blockCounterBits, stream.pNonce, stream.ulNonceBits = counter, 32, nonce, 96
    out = encrypt_once(lib, session, key, mechanism(P.CKM_CHACHA20, stream), b"chacha stream", 13)
    expected = Cipher(algorithms.ChaCha20(KEY, bytes(counter) + bytes(nonce)), None).encryptor().update(b"chacha stream")
    assert bytes(out) == expected
