"""Cryptographic operations, key management and random numbers on SoftHSM2,
each result checked independently with cryptography or hashlib."""
import ctypes
import hashlib
import secrets

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, padding as sym_padding
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.keywrap import aes_key_wrap, aes_key_wrap_with_padding

import _Tarnwick as P
import Tarnwick
from softhsm_fixtures import (RW_SESSION, byte_list, find_objects, mechanism, object_box,
                              read_attributes, template)

pytestmark = pytest.mark.softhsm

P256_OID = bytes.fromhex("06082a8648ce3d030107")  # DER of 1.2.840.10045.3.1.7
MESSAGE = b"The quick brown fox jumps over the lazy dog" * 5


def out_list(data=b""):
    return Tarnwick.ckbytelist(list(data))


def two_step(call, *args):
    """A list-sized call: an empty list gets the length, then the output."""
    out = out_list()
    assert call(*args, out) == P.CKR_OK
    length = len(out)
    assert set(out) <= {0}
    rv = call(*args, out)
    assert rv == P.CKR_OK, hex(rv)
    assert len(out) <= length
    return bytes(out)


# ---------------------------------------------------------------- keys

@pytest.fixture(scope="module")
def key_pairs(softhsm):
    """RSA-2048 and P-256 token key pairs, generated once; {name: CKA_ID}."""
    lib = softhsm.lib
    session = Tarnwick.CK_SESSION_HANDLE()
    assert P.CPKCS11Lib_C_OpenSession(lib, softhsm.slot, RW_SESSION, session) == P.CKR_OK
    ids = {}
    try:
        assert P.CPKCS11Lib_C_Login(lib, session, P.CKU_USER, softhsm.user_pin) == P.CKR_OK
        kinds = {
            "rsa": (P.CKM_RSA_PKCS_KEY_PAIR_GEN,
                    [(P.CKA_MODULUS_BITS, 2048), (P.CKA_PUBLIC_EXPONENT, b"\x01\x00\x01"),
                     (P.CKA_VERIFY, True), (P.CKA_ENCRYPT, True)],
                    [(P.CKA_SIGN, True), (P.CKA_DECRYPT, True)]),
            "ec": (P.CKM_EC_KEY_PAIR_GEN,
                   [(P.CKA_EC_PARAMS, P256_OID), (P.CKA_VERIFY, True)],
                   [(P.CKA_SIGN, True), (P.CKA_DERIVE, True)]),
        }
        for name, (mech, public, private) in kinds.items():
            key_id = secrets.token_bytes(8)
            common = [(P.CKA_TOKEN, True), (P.CKA_ID, key_id), (P.CKA_LABEL, "tarnwick " + name)]
            pub, priv = Tarnwick.CK_OBJECT_HANDLE(), Tarnwick.CK_OBJECT_HANDLE()
            rv = P.CPKCS11Lib_C_GenerateKeyPair(lib, session, mechanism(mech), template(*common, *public),
                                                template(*common, *private), pub, priv)
            assert rv == P.CKR_OK, f"{name}: {rv:#x}"
            assert 0 != pub.value() != priv.value() != 0
            ids[name] = key_id
    finally:
        P.CPKCS11Lib_C_CloseSession(lib, session)
    return ids


@pytest.fixture
def s(softhsm_user_session):
    return softhsm_user_session


@pytest.fixture
def lib(softhsm):
    return softhsm.lib


def key_of(lib, session, key_id, cls):
    found = find_objects(lib, session, template((P.CKA_ID, key_id), (P.CKA_CLASS, cls)))
    assert len(found) == 1
    return object_box(found[0])


@pytest.fixture
def rsa_keys(lib, s, key_pairs):
    """(public, private) handle boxes and the public key for cryptography."""
    pub = key_of(lib, s, key_pairs["rsa"], P.CKO_PUBLIC_KEY)
    priv = key_of(lib, s, key_pairs["rsa"], P.CKO_PRIVATE_KEY)
    got = read_attributes(lib, s, pub, P.CKA_MODULUS, P.CKA_PUBLIC_EXPONENT)
    n = int.from_bytes(got[P.CKA_MODULUS], "big")
    e = int.from_bytes(got[P.CKA_PUBLIC_EXPONENT], "big")
    assert n.bit_length() == 2048 and e == 65537
    return pub, priv, rsa.RSAPublicNumbers(e, n).public_key()


def ec_point(lib, s, pub):
    der = read_attributes(lib, s, pub, P.CKA_EC_POINT)[P.CKA_EC_POINT]
    # A DER OCTET STRING around the uncompressed point.
    assert der[0] == 0x04 and der[1] == len(der) - 2 == 65 and der[2] == 0x04
    return der[2:]


@pytest.fixture
def ec_keys(lib, s, key_pairs):
    pub = key_of(lib, s, key_pairs["ec"], P.CKO_PUBLIC_KEY)
    priv = key_of(lib, s, key_pairs["ec"], P.CKO_PRIVATE_KEY)
    public = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), ec_point(lib, s, pub))
    return pub, priv, public


def aes_key(lib, s, length=32, **flags):
    """A session AES key that can be read back, and its value."""
    attrs = [(P.CKA_VALUE_LEN, length), (P.CKA_EXTRACTABLE, True), (P.CKA_SENSITIVE, False),
             (P.CKA_ENCRYPT, True), (P.CKA_DECRYPT, True)]
    attrs += [(getattr(P, "CKA_" + k.upper()), v) for k, v in flags.items()]
    key = Tarnwick.CK_OBJECT_HANDLE()
    rv = P.CPKCS11Lib_C_GenerateKey(lib, s, mechanism(P.CKM_AES_KEY_GEN), template(*attrs), key)
    assert rv == P.CKR_OK, hex(rv)
    value = read_attributes(lib, s, key, P.CKA_VALUE)[P.CKA_VALUE]
    assert len(value) == length
    return key, value


# ---------------------------------------------------------------- signatures

def test_sha256_rsa_pkcs_sign_and_verify(lib, s, rsa_keys):
    pub, priv, public = rsa_keys
    mech = mechanism(P.CKM_SHA256_RSA_PKCS)
    assert P.CPKCS11Lib_C_SignInit(lib, s, mech, priv) == P.CKR_OK
    signature = two_step(P.CPKCS11Lib_C_Sign, lib, s, byte_list(MESSAGE))
    assert len(signature) == 256
    public.verify(signature, MESSAGE, padding.PKCS1v15(), hashes.SHA256())

    assert P.CPKCS11Lib_C_VerifyInit(lib, s, mech, pub) == P.CKR_OK
    assert P.CPKCS11Lib_C_Verify(lib, s, byte_list(MESSAGE), byte_list(signature)) == P.CKR_OK
    bad = bytearray(signature)
    bad[100] ^= 1
    assert P.CPKCS11Lib_C_VerifyInit(lib, s, mech, pub) == P.CKR_OK
    assert P.CPKCS11Lib_C_Verify(lib, s, byte_list(MESSAGE), byte_list(bad)) == P.CKR_SIGNATURE_INVALID


def test_sign_into_a_short_list(lib, s, rsa_keys):
    pub, priv, public = rsa_keys
    assert P.CPKCS11Lib_C_SignInit(lib, s, mechanism(P.CKM_SHA256_RSA_PKCS), priv) == P.CKR_OK
    out = out_list(range(10))
    assert P.CPKCS11Lib_C_Sign(lib, s, byte_list(MESSAGE), out) == P.CKR_BUFFER_TOO_SMALL
    assert list(out) == list(range(10))
    # The operation is still active: a list that is long enough gets it in one call.
    out = out_list(b"\xee" * 300)
    assert P.CPKCS11Lib_C_Sign(lib, s, byte_list(MESSAGE), out) == P.CKR_OK
    assert len(out) == 256
    public.verify(bytes(out), MESSAGE, padding.PKCS1v15(), hashes.SHA256())


def test_sign_and_verify_in_parts(lib, s, rsa_keys):
    pub, priv, public = rsa_keys
    mech = mechanism(P.CKM_SHA256_RSA_PKCS)
    parts = [MESSAGE[:7], MESSAGE[7:100], MESSAGE[100:]]
    assert P.CPKCS11Lib_C_SignInit(lib, s, mech, priv) == P.CKR_OK
    for part in parts:
        assert P.CPKCS11Lib_C_SignUpdate(lib, s, byte_list(part)) == P.CKR_OK
    signature = two_step(P.CPKCS11Lib_C_SignFinal, lib, s)
    public.verify(signature, MESSAGE, padding.PKCS1v15(), hashes.SHA256())

    for sig, expected in [(signature, P.CKR_OK), (signature[:-1] + b"\x00", P.CKR_SIGNATURE_INVALID)]:
        assert P.CPKCS11Lib_C_VerifyInit(lib, s, mech, pub) == P.CKR_OK
        for part in parts:
            assert P.CPKCS11Lib_C_VerifyUpdate(lib, s, byte_list(part)) == P.CKR_OK
        assert P.CPKCS11Lib_C_VerifyFinal(lib, s, byte_list(sig)) == expected


def test_sha256_rsa_pss(lib, s, rsa_keys):
    pub, priv, public = rsa_keys
    params = Tarnwick.CK_RSA_PKCS_PSS_PARAMS()
    params.hashAlg = P.CKM_SHA256
    params.mgf = P.CKG_MGF1_SHA256
    params.sLen = 32
    mech = mechanism(P.CKM_SHA256_RSA_PKCS_PSS, params, P.CK_RSA_PKCS_PSS_PARAMS_LENGTH)
    assert P.CPKCS11Lib_C_SignInit(lib, s, mech, priv) == P.CKR_OK
    signature = two_step(P.CPKCS11Lib_C_Sign, lib, s, byte_list(MESSAGE))
    public.verify(signature, MESSAGE, padding.PSS(padding.MGF1(hashes.SHA256()), 32), hashes.SHA256())
    # Salted: a second signature differs and verifies too.
    assert P.CPKCS11Lib_C_SignInit(lib, s, mech, priv) == P.CKR_OK
    again = two_step(P.CPKCS11Lib_C_Sign, lib, s, byte_list(MESSAGE))
    assert again != signature
    for sig, expected in [(again, P.CKR_OK), (bytes(256), P.CKR_SIGNATURE_INVALID)]:
        assert P.CPKCS11Lib_C_VerifyInit(lib, s, mech, pub) == P.CKR_OK
        assert P.CPKCS11Lib_C_Verify(lib, s, byte_list(MESSAGE), byte_list(sig)) == expected


def test_ecdsa_on_a_sha256_digest(lib, s, ec_keys):
    pub, priv, public = ec_keys
    digest = hashlib.sha256(MESSAGE).digest()
    mech = mechanism(P.CKM_ECDSA)
    assert P.CPKCS11Lib_C_SignInit(lib, s, mech, priv) == P.CKR_OK
    signature = two_step(P.CPKCS11Lib_C_Sign, lib, s, byte_list(digest))
    assert len(signature) == 64  # r and s, 32 bytes each
    r, sv = int.from_bytes(signature[:32], "big"), int.from_bytes(signature[32:], "big")
    public.verify(encode_dss_signature(r, sv), MESSAGE, ec.ECDSA(hashes.SHA256()))
    with pytest.raises(InvalidSignature):
        public.verify(encode_dss_signature(r, sv), MESSAGE + b"!", ec.ECDSA(hashes.SHA256()))

    bad = signature[:40] + bytes([signature[40] ^ 0x80]) + signature[41:]
    for sig, expected in [(signature, P.CKR_OK), (bad, P.CKR_SIGNATURE_INVALID)]:
        assert P.CPKCS11Lib_C_VerifyInit(lib, s, mech, pub) == P.CKR_OK
        assert P.CPKCS11Lib_C_Verify(lib, s, byte_list(digest), byte_list(sig)) == expected


# ---------------------------------------------------------------- encryption

@pytest.mark.parametrize("aad", [b"", b"header bytes"], ids=["no-aad", "aad"])
@pytest.mark.parametrize("plaintext", [b"x", b"sixteen byte msg", MESSAGE], ids=["1", "16", "long"])
def test_aes_gcm_matches_cryptography(lib, s, aad, plaintext):
    key, value = aes_key(lib, s)
    iv = secrets.token_bytes(12)
    iv_list, aad_list = byte_list(iv), byte_list(aad)
    params = Tarnwick.CK_GCM_PARAMS()
    params.pIv = iv_list
    params.ulIvLen = len(iv)
    params.ulIvBits = 8 * len(iv)
    params.pAAD = aad_list if aad else None
    params.ulAADLen = len(aad)
    params.ulTagBits = 128
    mech = mechanism(P.CKM_AES_GCM, params, P.CK_GCM_PARAMS_LENGTH)

    assert P.CPKCS11Lib_C_EncryptInit(lib, s, mech, key) == P.CKR_OK
    ciphertext = two_step(P.CPKCS11Lib_C_Encrypt, lib, s, byte_list(plaintext))
    assert ciphertext == AESGCM(value).encrypt(iv, plaintext, aad or None)

    assert P.CPKCS11Lib_C_DecryptInit(lib, s, mech, key) == P.CKR_OK
    assert two_step(P.CPKCS11Lib_C_Decrypt, lib, s, byte_list(ciphertext)) == plaintext

    tampered = bytearray(ciphertext)
    tampered[-1] ^= 1
    assert P.CPKCS11Lib_C_DecryptInit(lib, s, mech, key) == P.CKR_OK
    out = out_list(b"\x55" * len(ciphertext))
    # SoftHSM2 2.6 reports a bad tag as CKR_GENERAL_ERROR.
    rv = P.CPKCS11Lib_C_Decrypt(lib, s, byte_list(tampered), out)
    assert rv in (P.CKR_ENCRYPTED_DATA_INVALID, P.CKR_GENERAL_ERROR)
    assert bytes(out) == b"\x55" * len(ciphertext)


def test_aes_gcm_in_parts(lib, s):
    """The tag arrives from the final call, in one script call."""
    key, value = aes_key(lib, s)
    iv = secrets.token_bytes(12)
    iv_list = byte_list(iv)
    params = Tarnwick.CK_GCM_PARAMS()
    params.pIv, params.ulIvLen, params.ulIvBits, params.ulTagBits = iv_list, 12, 96, 128
    mech = mechanism(P.CKM_AES_GCM, params, P.CK_GCM_PARAMS_LENGTH)
    plaintext = secrets.token_bytes(43)
    assert P.CPKCS11Lib_C_EncryptInit(lib, s, mech, key) == P.CKR_OK
    ciphertext = b""
    for part in chunks(plaintext, [3, 40]):
        out = out_list()
        assert P.CPKCS11Lib_C_EncryptUpdate(lib, s, byte_list(part), out) == P.CKR_OK
        ciphertext += bytes(out)
    final = out_list(b"\x99" * 3)  # whatever its length, the final call sizes it
    assert P.CPKCS11Lib_C_EncryptFinal(lib, s, final) == P.CKR_OK
    assert len(final) == 16
    assert ciphertext + bytes(final) == AESGCM(value).encrypt(iv, plaintext, None)


SPLITS = [
    pytest.param([3, 12, 21], id="short-short-long"),
    pytest.param([1] * 20, id="bytewise"),
    pytest.param([16, 16], id="whole-blocks"),
    pytest.param([5, 27, 1, 15], id="mixed"),
    pytest.param([15], id="one-short-part"),
]


def chunks(data, sizes):
    out, at = [], 0
    for n in sizes:
        out.append(data[at:at + n])
        at += n
    return out


@pytest.mark.parametrize("sizes", SPLITS)
@pytest.mark.parametrize("fresh_lists", [True, False], ids=["fresh-lists", "one-list"])
def test_aes_cbc_pad_in_parts(lib, s, sizes, fresh_lists):
    """Parts shorter than a block produce nothing yet; none of their bytes may be lost."""
    key, value = aes_key(lib, s)
    iv = secrets.token_bytes(16)
    iv_list = byte_list(iv)
    mech = mechanism(P.CKM_AES_CBC_PAD, iv_list, len(iv))
    plaintext = secrets.token_bytes(sum(sizes))

    assert P.CPKCS11Lib_C_EncryptInit(lib, s, mech, key) == P.CKR_OK
    ciphertext = b""
    shared = out_list()
    for part in chunks(plaintext, sizes):
        # A list that never held elements is the case that must still get a buffer.
        out = out_list() if fresh_lists else shared
        assert P.CPKCS11Lib_C_EncryptUpdate(lib, s, byte_list(part), out) == P.CKR_OK
        assert len(out) % 16 == 0
        ciphertext += bytes(out)
    final = out_list() if fresh_lists else shared
    assert P.CPKCS11Lib_C_EncryptFinal(lib, s, final) == P.CKR_OK
    ciphertext += bytes(final)

    padder = sym_padding.PKCS7(128).padder()
    encryptor = Cipher(algorithms.AES(value), modes.CBC(iv)).encryptor()
    expected = encryptor.update(padder.update(plaintext) + padder.finalize()) + encryptor.finalize()
    assert ciphertext == expected

    assert P.CPKCS11Lib_C_DecryptInit(lib, s, mech, key) == P.CKR_OK
    recovered = b""
    for part in chunks(ciphertext, sizes + [len(ciphertext)]):
        if not part:
            continue
        out = out_list()
        assert P.CPKCS11Lib_C_DecryptUpdate(lib, s, byte_list(part), out) == P.CKR_OK
        recovered += bytes(out)
    out = out_list()
    assert P.CPKCS11Lib_C_DecryptFinal(lib, s, out) == P.CKR_OK
    recovered += bytes(out)
    assert recovered == plaintext


def test_empty_update_part_is_refused(lib, s):
    key, _ = aes_key(lib, s)
    iv_list = byte_list(bytes(16))
    assert P.CPKCS11Lib_C_EncryptInit(lib, s, mechanism(P.CKM_AES_CBC_PAD, iv_list, 16), key) == P.CKR_OK
    out = out_list(b"keep")
    assert P.CPKCS11Lib_C_EncryptUpdate(lib, s, out_list(), out) == P.CKR_ARGUMENTS_BAD
    assert bytes(out) == b"keep"
    # The operation is still the provider's and goes on.
    assert P.CPKCS11Lib_C_EncryptUpdate(lib, s, byte_list(b"abc"), out) == P.CKR_OK
    assert len(out) == 0
    assert P.CPKCS11Lib_C_EncryptFinal(lib, s, out) == P.CKR_OK
    assert len(out) == 16


@pytest.mark.parametrize("length", [1, 16, 33])
def test_aes_ctr_matches_cryptography(lib, s, length):
    key, value = aes_key(lib, s)
    counter = secrets.token_bytes(12) + b"\x00\x00\x00\x01"
    params = Tarnwick.CK_AES_CTR_PARAMS()
    params.ulCounterBits = 128
    params.cb = byte_list(counter)
    mech = mechanism(P.CKM_AES_CTR, params, P.CK_AES_CTR_PARAMS_LENGTH)
    plaintext = secrets.token_bytes(length)

    assert P.CPKCS11Lib_C_EncryptInit(lib, s, mech, key) == P.CKR_OK
    ciphertext = two_step(P.CPKCS11Lib_C_Encrypt, lib, s, byte_list(plaintext))
    encryptor = Cipher(algorithms.AES(value), modes.CTR(counter)).encryptor()
    assert ciphertext == encryptor.update(plaintext) + encryptor.finalize()

    assert P.CPKCS11Lib_C_DecryptInit(lib, s, mech, key) == P.CKR_OK
    assert two_step(P.CPKCS11Lib_C_Decrypt, lib, s, byte_list(ciphertext)) == plaintext


def oaep_mechanism():
    params = Tarnwick.CK_RSA_PKCS_OAEP_PARAMS()
    params.hashAlg = P.CKM_SHA_1
    params.mgf = P.CKG_MGF1_SHA1
    params.source = P.CKZ_DATA_SPECIFIED
    params.pSourceData = None
    params.ulSourceDataLen = 0
    return mechanism(P.CKM_RSA_PKCS_OAEP, params, P.CK_RSA_PKCS_OAEP_PARAMS_LENGTH), params


def test_rsa_oaep_decrypts_what_cryptography_encrypted(lib, s, rsa_keys):
    pub, priv, public = rsa_keys
    secret = secrets.token_bytes(40)
    ciphertext = public.encrypt(secret, padding.OAEP(padding.MGF1(hashes.SHA1()), hashes.SHA1(), None))
    mech, params = oaep_mechanism()
    assert P.CPKCS11Lib_C_DecryptInit(lib, s, mech, priv) == P.CKR_OK
    assert two_step(P.CPKCS11Lib_C_Decrypt, lib, s, byte_list(ciphertext)) == secret

    # And the other way round: the provider encrypts, decrypting it gives the secret back.
    assert P.CPKCS11Lib_C_EncryptInit(lib, s, mech, pub) == P.CKR_OK
    ours = two_step(P.CPKCS11Lib_C_Encrypt, lib, s, byte_list(secret))
    assert len(ours) == 256 and ours != ciphertext
    assert P.CPKCS11Lib_C_DecryptInit(lib, s, mech, priv) == P.CKR_OK
    assert two_step(P.CPKCS11Lib_C_Decrypt, lib, s, byte_list(ours)) == secret


# ---------------------------------------------------------------- digests

@pytest.mark.parametrize("data", [b"a", b"abc", MESSAGE], ids=["1", "3", "long"])
def test_digest_in_one_part(lib, s, data):
    expected = hashlib.sha256(data).digest()
    mech = mechanism(P.CKM_SHA256)
    assert P.CPKCS11Lib_C_DigestInit(lib, s, mech) == P.CKR_OK
    out = out_list()
    assert P.CPKCS11Lib_C_Digest(lib, s, byte_list(data), out) == P.CKR_OK
    assert list(out) == [0] * 32  # the length, as that many zero bytes
    assert P.CPKCS11Lib_C_Digest(lib, s, byte_list(data), out) == P.CKR_OK
    assert bytes(out) == expected

    # A list longer than needed shrinks to the digest.
    assert P.CPKCS11Lib_C_DigestInit(lib, s, mech) == P.CKR_OK
    out = out_list(b"\xff" * 64)
    assert P.CPKCS11Lib_C_Digest(lib, s, list(data), out) == P.CKR_OK
    assert bytes(out) == expected


def test_digest_into_a_short_list(lib, s):
    assert P.CPKCS11Lib_C_DigestInit(lib, s, mechanism(P.CKM_SHA256)) == P.CKR_OK
    out = out_list(b"0123456789")
    assert P.CPKCS11Lib_C_Digest(lib, s, byte_list(b"abc"), out) == P.CKR_BUFFER_TOO_SMALL
    assert bytes(out) == b"0123456789"
    out = out_list(bytes(32))
    assert P.CPKCS11Lib_C_Digest(lib, s, byte_list(b"abc"), out) == P.CKR_OK
    assert bytes(out) == hashlib.sha256(b"abc").digest()


def test_digest_in_parts(lib, s):
    assert P.CPKCS11Lib_C_DigestInit(lib, s, mechanism(P.CKM_SHA256)) == P.CKR_OK
    for part in chunks(MESSAGE, [1, 50, 10, 200]):
        assert P.CPKCS11Lib_C_DigestUpdate(lib, s, byte_list(part)) == P.CKR_OK
    assert two_step(P.CPKCS11Lib_C_DigestFinal, lib, s) == hashlib.sha256(MESSAGE).digest()


def test_digest_key(lib, s):
    key, value = aes_key(lib, s)
    assert P.CPKCS11Lib_C_DigestInit(lib, s, mechanism(P.CKM_SHA256)) == P.CKR_OK
    assert P.CPKCS11Lib_C_DigestUpdate(lib, s, byte_list(b"prefix")) == P.CKR_OK
    assert P.CPKCS11Lib_C_DigestKey(lib, s, key) == P.CKR_OK
    assert two_step(P.CPKCS11Lib_C_DigestFinal, lib, s) == hashlib.sha256(b"prefix" + value).digest()


@pytest.mark.parametrize("call", [
    lambda lib, s: P.CPKCS11Lib_C_Digest(lib, s, out_list(), out_list()),
    lambda lib, s: P.CPKCS11Lib_C_DigestUpdate(lib, s, []),
    lambda lib, s: P.CPKCS11Lib_C_SignUpdate(lib, s, out_list()),
    lambda lib, s: P.CPKCS11Lib_C_VerifyUpdate(lib, s, out_list()),
    lambda lib, s: P.CPKCS11Lib_C_VerifyFinal(lib, s, out_list()),
    lambda lib, s: P.CPKCS11Lib_C_Verify(lib, s, byte_list(b"data"), out_list()),
    lambda lib, s: P.CPKCS11Lib_C_Encrypt(lib, s, out_list(), out_list()),
], ids=["Digest", "DigestUpdate", "SignUpdate", "VerifyUpdate", "VerifyFinal", "Verify", "Encrypt"])
def test_empty_input_is_refused_before_the_provider(lib, s, call):
    # No operation is active, so a provider call would have answered 0x91.
    assert call(lib, s) == P.CKR_ARGUMENTS_BAD


# ---------------------------------------------------------------- key management

@pytest.mark.parametrize("mech_type, wrap, target_len", [
    (P.CKM_AES_KEY_WRAP, aes_key_wrap, 16),
    (P.CKM_AES_KEY_WRAP, aes_key_wrap, 32),
    (P.CKM_AES_KEY_WRAP_PAD, aes_key_wrap_with_padding, 24),
])
def test_wrap_matches_cryptography(lib, s, mech_type, wrap, target_len):
    wrapping, wrapping_value = aes_key(lib, s, wrap=True, unwrap=True)
    target, target_value = aes_key(lib, s, target_len)
    mech = mechanism(mech_type)
    wrapped = two_step(P.CPKCS11Lib_C_WrapKey, lib, s, mech, wrapping, target)
    assert wrapped == wrap(wrapping_value, target_value)

    out = out_list(b"\x01\x02")
    assert P.CPKCS11Lib_C_WrapKey(lib, s, mech, wrapping, target, out) == P.CKR_BUFFER_TOO_SMALL
    assert bytes(out) == b"\x01\x02"


@pytest.mark.parametrize("mech_type, wrap", [
    (P.CKM_AES_KEY_WRAP, aes_key_wrap),
    (P.CKM_AES_KEY_WRAP_PAD, aes_key_wrap_with_padding),
])
def test_unwrap_what_cryptography_wrapped(lib, s, mech_type, wrap):
    unwrapping, unwrapping_value = aes_key(lib, s, wrap=True, unwrap=True)
    secret = secrets.token_bytes(32)
    wrapped = wrap(unwrapping_value, secret)
    attrs = template((P.CKA_CLASS, P.CKO_SECRET_KEY), (P.CKA_KEY_TYPE, P.CKK_AES),
                     (P.CKA_EXTRACTABLE, True), (P.CKA_SENSITIVE, False), (P.CKA_ENCRYPT, True))
    key = Tarnwick.CK_OBJECT_HANDLE()
    rv = P.CPKCS11Lib_C_UnwrapKey(lib, s, mechanism(mech_type), unwrapping, byte_list(wrapped), attrs, key)
    assert rv == P.CKR_OK, hex(rv)
    assert key.value() != 0
    assert read_attributes(lib, s, key, P.CKA_VALUE)[P.CKA_VALUE] == secret


def test_unwrap_refusals(lib, s):
    unwrapping, _ = aes_key(lib, s, wrap=True, unwrap=True)
    attrs = template((P.CKA_CLASS, P.CKO_SECRET_KEY), (P.CKA_KEY_TYPE, P.CKK_AES))
    key = object_box(777)
    mech = mechanism(P.CKM_AES_KEY_WRAP)
    assert P.CPKCS11Lib_C_UnwrapKey(lib, s, mech, unwrapping, out_list(), attrs, key) == P.CKR_ARGUMENTS_BAD
    assert key.value() == 777
    rv = P.CPKCS11Lib_C_UnwrapKey(lib, s, mech, unwrapping, byte_list(bytes(40)), attrs, key)
    assert rv != P.CKR_OK
    # The box gets what the provider left in the handle: SoftHSM2 clears it.
    assert key.value() == P.CK_INVALID_HANDLE


def test_ecdh_derive_matches_cryptography(lib, s, ec_keys):
    pub, priv, public = ec_keys
    other = ec.generate_private_key(ec.SECP256R1())
    other_point = other.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)
    point_list = byte_list(other_point)
    params = Tarnwick.CK_ECDH1_DERIVE_PARAMS()
    params.kdf = P.CKD_NULL
    params.pSharedData = None
    params.ulSharedDataLen = 0
    params.pPublicData = point_list
    params.ulPublicDataLen = len(other_point)
    mech = mechanism(P.CKM_ECDH1_DERIVE, params, P.CK_ECDH1_DERIVE_PARAMS_LENGTH)
    attrs = template((P.CKA_CLASS, P.CKO_SECRET_KEY), (P.CKA_KEY_TYPE, P.CKK_GENERIC_SECRET),
                     (P.CKA_VALUE_LEN, 32), (P.CKA_EXTRACTABLE, True), (P.CKA_SENSITIVE, False))
    derived = Tarnwick.CK_OBJECT_HANDLE()
    rv = P.CPKCS11Lib_C_DeriveKey(lib, s, mech, priv, attrs, derived)
    assert rv == P.CKR_OK, hex(rv)
    value = read_attributes(lib, s, derived, P.CKA_VALUE)[P.CKA_VALUE]
    assert value == other.exchange(ec.ECDH(), public)


def test_generate_key_pair_same_box_for_both(lib, s):
    box = Tarnwick.CK_OBJECT_HANDLE()
    rv = P.CPKCS11Lib_C_GenerateKeyPair(lib, s, mechanism(P.CKM_EC_KEY_PAIR_GEN),
                                        template((P.CKA_EC_PARAMS, P256_OID)), template((P.CKA_SIGN, True)),
                                        box, box)
    assert rv == P.CKR_OK
    # The private key was written last.
    got = read_attributes(lib, s, box, P.CKA_CLASS)[P.CKA_CLASS]
    assert ctypes.c_ulong.from_buffer_copy(got).value == P.CKO_PRIVATE_KEY


def test_generate_key_failure_box(lib, s):
    key = object_box(4242)
    # An AES key without a length is incomplete.
    rv = P.CPKCS11Lib_C_GenerateKey(lib, s, mechanism(P.CKM_AES_KEY_GEN), [], key)
    assert rv == P.CKR_TEMPLATE_INCOMPLETE
    # SoftHSM2 clears the handle before it fails; the box shows that.
    assert key.value() == P.CK_INVALID_HANDLE


# ---------------------------------------------------------------- random numbers

def test_generate_random(lib, s):
    first, second = out_list(bytes(32)), out_list(bytes(32))
    assert P.CPKCS11Lib_C_GenerateRandom(lib, s, first) == P.CKR_OK
    assert P.CPKCS11Lib_C_GenerateRandom(lib, s, second) == P.CKR_OK
    assert len(first) == len(second) == 32
    assert bytes(first) != bytes(second) and bytes(first) != bytes(32)


def test_generate_random_zero_bytes(lib, s):
    out = out_list()
    # A null buffer with length 0 reaches SoftHSM2, which refuses the null pointer.
    assert P.CPKCS11Lib_C_GenerateRandom(lib, s, out) == P.CKR_ARGUMENTS_BAD
    assert len(out) == 0


@pytest.mark.parametrize("seed, expected", [
    (b"some entropy", P.CKR_OK),
    (b"", P.CKR_ARGUMENTS_BAD),  # passed on as a null pointer; SoftHSM2 refuses it
])
def test_seed_random(lib, s, seed, expected):
    assert P.CPKCS11Lib_C_SeedRandom(lib, s, byte_list(seed)) == expected
