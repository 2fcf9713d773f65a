"""The companion's v2.40 calls on NSS's softoken, checked with cryptography
and hashlib: digests resumed from a saved operation state, object copies,
signatures with recovery, and the dual-function updates."""
import hashlib
import hmac
import secrets

import pytest
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import _Tarnwick as P
import _TarnwickExt as X
import Tarnwick
from nss_fixtures import RW_SESSION
from softhsm_fixtures import byte_list, mechanism, read_attributes, template

pytestmark = pytest.mark.nss

CKR_FUNCTION_NOT_PARALLEL = 0x51
CKR_SIGNATURE_INVALID = 0xC0
PARTS = [secrets.token_bytes(n) for n in (16, 48, 32)]  # whole AES blocks: CBC updates give all they get
PLAINTEXT = b"".join(PARTS)


@pytest.fixture
def lib(nss):
    return nss.lib


def new_session(nss, slot=None):
    session = Tarnwick.CK_SESSION_HANDLE()
    slot = nss.database_slot if slot is None else slot
    assert P.CPKCS11Lib_C_OpenSession(nss.lib, slot, RW_SESSION, session) == P.CKR_OK
    return session


def out_list(n=0):
    return Tarnwick.ckbytelist(bytes(n))


# -- operation state ----------------------------------------------------------------

@pytest.mark.parametrize("mech, hash_name", [(P.CKM_SHA_1, "sha1"), (P.CKM_SHA256, "sha256"),
                                             (P.CKM_SHA512, "sha512")])
def test_a_digest_resumed_from_a_saved_state_equals_the_whole_digest(nss, nss_session, mech, hash_name):
    lib, first = nss.lib, nss_session
    assert P.CPKCS11Lib_C_DigestInit(lib, first, mechanism(mech)) == P.CKR_OK
    assert P.CPKCS11Lib_C_DigestUpdate(lib, first, PARTS[0]) == P.CKR_OK
    state = out_list()
    assert X.CPKCS11Lib_C_GetOperationState(lib, first, state) == P.CKR_OK  # an empty list asks for the length
    size = len(state)
    assert size > 0 and set(bytes(state)) == {0}
    assert X.CPKCS11Lib_C_GetOperationState(lib, first, state) == P.CKR_OK
    assert 0 < len(state) <= size

    second = new_session(nss)
    none = Tarnwick.CK_OBJECT_HANDLE()
    assert X.CPKCS11Lib_C_SetOperationState(lib, second, state, none, none) == P.CKR_OK
    for part in PARTS[1:]:
        assert P.CPKCS11Lib_C_DigestUpdate(lib, second, part) == P.CKR_OK
    digest = out_list(hashlib.new(hash_name).digest_size)
    assert P.CPKCS11Lib_C_DigestFinal(lib, second, digest) == P.CKR_OK
    assert bytes(digest) == hashlib.new(hash_name, PLAINTEXT).digest()
    # The saved session goes on on its own.
    assert P.CPKCS11Lib_C_DigestUpdate(lib, first, b"other") == P.CKR_OK
    assert P.CPKCS11Lib_C_DigestFinal(lib, first, digest) == P.CKR_OK
    assert bytes(digest) == hashlib.new(hash_name, PARTS[0] + b"other").digest()


def test_a_state_into_a_short_list_leaves_the_list_as_it_was(lib, nss_session):
    assert P.CPKCS11Lib_C_DigestInit(lib, nss_session, mechanism(P.CKM_SHA256)) == P.CKR_OK
    state = Tarnwick.ckbytelist(b"\x07\x07")
    assert X.CPKCS11Lib_C_GetOperationState(lib, nss_session, state) == P.CKR_BUFFER_TOO_SMALL
    assert bytes(state) == b"\x07\x07"


# -- C_CopyObject ------------------------------------------------------------------

def test_copy_object_keeps_the_value_and_takes_the_template(lib, nss_session):
    original = Tarnwick.CK_OBJECT_HANDLE()
    rv = P.CPKCS11Lib_C_CreateObject(lib, nss_session, template(
        (P.CKA_CLASS, P.CKO_DATA), (P.CKA_TOKEN, False), (P.CKA_LABEL, "original"),
        (P.CKA_VALUE, b"\x00payload\xff")), original)
    assert rv == P.CKR_OK
    copy = Tarnwick.CK_OBJECT_HANDLE()
    assert X.CPKCS11Lib_C_CopyObject(lib, nss_session, original, template((P.CKA_LABEL, "the copy")), copy) == P.CKR_OK
    assert copy.value() not in (0, original.value())
    assert read_attributes(lib, nss_session, copy, P.CKA_LABEL, P.CKA_VALUE) == {
        P.CKA_LABEL: b"the copy", P.CKA_VALUE: b"\x00payload\xff"}
    assert read_attributes(lib, nss_session, original, P.CKA_LABEL)[P.CKA_LABEL] == b"original"


def test_a_copied_key_encrypts_as_the_original(lib, nss_session):
    key, value = aes_key(lib, nss_session)
    copy = Tarnwick.CK_OBJECT_HANDLE()
    assert X.CPKCS11Lib_C_CopyObject(lib, nss_session, key, template(), copy) == P.CKR_OK
    out = out_list(16)
    assert P.CPKCS11Lib_C_EncryptInit(lib, nss_session, mechanism(P.CKM_AES_ECB), copy) == P.CKR_OK
    assert P.CPKCS11Lib_C_Encrypt(lib, nss_session, PARTS[0], out) == P.CKR_OK
    assert bytes(out) == aes(value, modes.ECB()).encryptor().update(PARTS[0])


# -- signatures with recovery ----------------------------------------------------------

@pytest.fixture(scope="module")
def rsa_keys(nss):
    """A session RSA-2048 pair that signs and verifies with recovery, and its public numbers;
    on the crypto slot, whose sessions the database token's fixture leaves open."""
    session = new_session(nss, nss.crypto_slot)
    public, private = Tarnwick.CK_OBJECT_HANDLE(), Tarnwick.CK_OBJECT_HANDLE()
    rv = P.CPKCS11Lib_C_GenerateKeyPair(
        nss.lib, session, mechanism(P.CKM_RSA_PKCS_KEY_PAIR_GEN),
        template((P.CKA_TOKEN, False), (P.CKA_MODULUS_BITS, 2048), (P.CKA_PUBLIC_EXPONENT, b"\x01\x00\x01"),
                 (P.CKA_VERIFY_RECOVER, True)),
        template((P.CKA_TOKEN, False), (P.CKA_SIGN_RECOVER, True), (P.CKA_SENSITIVE, True)),
        public, private)
    assert rv == P.CKR_OK, hex(rv)
    got = read_attributes(nss.lib, session, public, P.CKA_MODULUS, P.CKA_PUBLIC_EXPONENT)
    numbers = rsa.RSAPublicNumbers(int.from_bytes(got[P.CKA_PUBLIC_EXPONENT], "big"),
                                   int.from_bytes(got[P.CKA_MODULUS], "big"))
    return session, public, private, numbers


def sign_recover(lib, session, mech, key, message):
    assert X.CPKCS11Lib_C_SignRecoverInit(lib, session, mechanism(mech), key) == P.CKR_OK
    signature = out_list()
    assert X.CPKCS11Lib_C_SignRecover(lib, session, message, signature) == P.CKR_OK  # the length
    assert X.CPKCS11Lib_C_SignRecover(lib, session, message, signature) == P.CKR_OK
    return bytes(signature)


def verify_recover(lib, session, mech, key, signature):
    assert X.CPKCS11Lib_C_VerifyRecoverInit(lib, session, mechanism(mech), key) == P.CKR_OK
    recovered = out_list()
    assert X.CPKCS11Lib_C_VerifyRecover(lib, session, signature, recovered) == P.CKR_OK
    assert X.CPKCS11Lib_C_VerifyRecover(lib, session, signature, recovered) == P.CKR_OK
    return bytes(recovered)


def test_rsa_pkcs_signature_with_recovery(nss, rsa_keys):
    session, public, private, numbers = rsa_keys
    message = b"a message short enough to be recovered"
    signature = sign_recover(nss.lib, session, P.CKM_RSA_PKCS, private, message)
    assert len(signature) == 256
    assert numbers.public_key().recover_data_from_signature(signature, padding.PKCS1v15(), None) == message
    assert verify_recover(nss.lib, session, P.CKM_RSA_PKCS, public, signature) == message


def test_raw_rsa_signature_with_recovery(nss, rsa_keys):
    session, public, private, numbers = rsa_keys
    message = b"\x01" + secrets.token_bytes(200)
    signature = sign_recover(nss.lib, session, P.CKM_RSA_X_509, private, message)
    assert pow(int.from_bytes(signature, "big"), numbers.e, numbers.n) == int.from_bytes(message, "big")
    recovered = verify_recover(nss.lib, session, P.CKM_RSA_X_509, public, signature)
    assert recovered == message.rjust(256, b"\0")  # the whole modulus-sized block


def test_a_forged_signature_recovers_nothing(nss, rsa_keys):
    session, public, private, _ = rsa_keys
    signature = bytearray(sign_recover(nss.lib, session, P.CKM_RSA_PKCS, private, b"abc"))
    signature[-1] ^= 1
    assert X.CPKCS11Lib_C_VerifyRecoverInit(nss.lib, session, mechanism(P.CKM_RSA_PKCS), public) == P.CKR_OK
    recovered = Tarnwick.ckbytelist(b"\x05" * 256)
    assert X.CPKCS11Lib_C_VerifyRecover(nss.lib, session, bytes(signature), recovered) == CKR_SIGNATURE_INVALID
    assert bytes(recovered) == b"\x05" * 256


# -- dual-function updates -----------------------------------------------------------

def aes_key(lib, session):
    """A session AES-128 key for encryption and HMAC, and its value."""
    key = Tarnwick.CK_OBJECT_HANDLE()
    rv = P.CPKCS11Lib_C_GenerateKey(lib, session, mechanism(P.CKM_AES_KEY_GEN), template(
        (P.CKA_TOKEN, False), (P.CKA_VALUE_LEN, 16), (P.CKA_EXTRACTABLE, True), (P.CKA_SENSITIVE, False),
        (P.CKA_ENCRYPT, True), (P.CKA_DECRYPT, True), (P.CKA_SIGN, True), (P.CKA_VERIFY, True)), key)
    assert rv == P.CKR_OK, hex(rv)
    return key, read_attributes(lib, session, key, P.CKA_VALUE)[P.CKA_VALUE]


def aes(value, mode):
    return Cipher(algorithms.AES(value), mode)


@pytest.fixture
def cbc(lib, nss_session):
    """(key box, key value, CBC mechanism, its IV): the mechanism borrows the IV list."""
    key, value = aes_key(lib, nss_session)
    iv = secrets.token_bytes(16)
    iv_list = byte_list(iv)
    mech = mechanism(P.CKM_AES_CBC, iv_list, 16)
    mech.iv_list = iv_list  # kept alive with the mechanism
    return key, value, mech, iv


def stream(lib, session, call, parts):
    """Each part through `call` into a list of the part's size: one provider call each."""
    out = b""
    for part in parts:
        piece = out_list(len(part))
        assert call(lib, session, part, piece) == P.CKR_OK
        out += bytes(piece)
    return out


# Whole blocks of CBC without padding leave nothing for the final parts. The
# softoken ends such an operation on the length query that the main module's
# C_EncryptFinal and C_DecryptFinal make first, so they are left out here.
def finish(lib, session, final, n=0):
    out = out_list(n)
    assert final(lib, session, out) == P.CKR_OK
    return bytes(out)


def test_digest_encrypt_stream_matches_cryptography_and_the_separate_calls(nss, lib, nss_session, cbc):
    key, value, mech, iv = cbc
    assert P.CPKCS11Lib_C_DigestInit(lib, nss_session, mechanism(P.CKM_SHA256)) == P.CKR_OK
    assert P.CPKCS11Lib_C_EncryptInit(lib, nss_session, mech, key) == P.CKR_OK
    ciphertext = stream(lib, nss_session, X.CPKCS11Lib_C_DigestEncryptUpdate, PARTS)
    digest = finish(lib, nss_session, P.CPKCS11Lib_C_DigestFinal, 32)
    encryptor = aes(value, modes.CBC(iv)).encryptor()
    assert ciphertext == encryptor.update(PLAINTEXT) + encryptor.finalize()
    assert digest == hashlib.sha256(PLAINTEXT).digest()
    # The separate calls on the provider agree.
    other = new_session(nss)
    assert P.CPKCS11Lib_C_EncryptInit(lib, other, mech, key) == P.CKR_OK
    separate = out_list(len(PLAINTEXT))
    assert P.CPKCS11Lib_C_Encrypt(lib, other, PLAINTEXT, separate) == P.CKR_OK
    assert P.CPKCS11Lib_C_DigestInit(lib, other, mechanism(P.CKM_SHA256)) == P.CKR_OK
    whole = out_list(32)
    assert P.CPKCS11Lib_C_Digest(lib, other, PLAINTEXT, whole) == P.CKR_OK
    assert (bytes(separate), bytes(whole)) == (ciphertext, digest)


def test_decrypt_digest_stream_matches_cryptography(lib, nss_session, cbc):
    key, value, mech, iv = cbc
    encryptor = aes(value, modes.CBC(iv)).encryptor()
    ciphertext = encryptor.update(PLAINTEXT) + encryptor.finalize()
    assert P.CPKCS11Lib_C_DecryptInit(lib, nss_session, mech, key) == P.CKR_OK
    assert P.CPKCS11Lib_C_DigestInit(lib, nss_session, mechanism(P.CKM_SHA256)) == P.CKR_OK
    parts = [ciphertext[:16], ciphertext[16:64], ciphertext[64:]]
    plaintext = stream(lib, nss_session, X.CPKCS11Lib_C_DecryptDigestUpdate, parts)
    assert plaintext == PLAINTEXT
    assert finish(lib, nss_session, P.CPKCS11Lib_C_DigestFinal, 32) == hashlib.sha256(PLAINTEXT).digest()


def test_sign_encrypt_stream_matches_cryptography_and_hmac(lib, nss_session, cbc):
    key, value, mech, iv = cbc
    assert P.CPKCS11Lib_C_SignInit(lib, nss_session, mechanism(P.CKM_SHA256_HMAC), key) == P.CKR_OK
    assert P.CPKCS11Lib_C_EncryptInit(lib, nss_session, mech, key) == P.CKR_OK
    ciphertext = stream(lib, nss_session, X.CPKCS11Lib_C_SignEncryptUpdate, PARTS)
    signature = finish(lib, nss_session, P.CPKCS11Lib_C_SignFinal, 32)
    encryptor = aes(value, modes.CBC(iv)).encryptor()
    assert ciphertext == encryptor.update(PLAINTEXT) + encryptor.finalize()
    assert signature == hmac.new(value, PLAINTEXT, hashlib.sha256).digest()


@pytest.mark.parametrize("tampered", [False, True])
def test_decrypt_verify_stream_checks_the_signature(lib, nss_session, cbc, tampered):
    key, value, mech, iv = cbc
    encryptor = aes(value, modes.CBC(iv)).encryptor()
    ciphertext = encryptor.update(PLAINTEXT) + encryptor.finalize()
    signature = bytearray(hmac.new(value, PLAINTEXT, hashlib.sha256).digest())
    signature[0] ^= tampered
    assert P.CPKCS11Lib_C_DecryptInit(lib, nss_session, mech, key) == P.CKR_OK
    assert P.CPKCS11Lib_C_VerifyInit(lib, nss_session, mechanism(P.CKM_SHA256_HMAC), key) == P.CKR_OK
    plaintext = stream(lib, nss_session, X.CPKCS11Lib_C_DecryptVerifyUpdate, [ciphertext[:48], ciphertext[48:]])
    assert plaintext == PLAINTEXT
    expected = CKR_SIGNATURE_INVALID if tampered else P.CKR_OK
    assert P.CPKCS11Lib_C_VerifyFinal(lib, nss_session, bytes(signature)) == expected


# -- what the softoken does not offer -----------------------------------------------

@pytest.mark.parametrize("name", ["C_GetFunctionStatus", "C_CancelFunction"])
def test_legacy_parallel_calls_answer_function_not_parallel(lib, nss_session, name):
    assert getattr(X, "CPKCS11Lib_" + name)(lib, nss_session) == CKR_FUNCTION_NOT_PARALLEL


def test_a_dual_function_stream_with_the_lock_released(lib, nss_session, cbc):
    key, value, mech, iv = cbc
    X.CPKCS11Lib_SetInterpreterLockRelease(lib, True)
    try:
        assert P.CPKCS11Lib_C_DigestInit(lib, nss_session, mechanism(P.CKM_SHA256)) == P.CKR_OK
        assert P.CPKCS11Lib_C_EncryptInit(lib, nss_session, mech, key) == P.CKR_OK
        ciphertext = stream(lib, nss_session, X.CPKCS11Lib_C_DigestEncryptUpdate, PARTS)
        digest = finish(lib, nss_session, P.CPKCS11Lib_C_DigestFinal, 32)
    finally:
        X.CPKCS11Lib_SetInterpreterLockRelease(lib, False)
    encryptor = aes(value, modes.CBC(iv)).encryptor()
    assert ciphertext == encryptor.update(PLAINTEXT) + encryptor.finalize()
    assert digest == hashlib.sha256(PLAINTEXT).digest()
