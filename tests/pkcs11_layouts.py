"""ctypes images of the PKCS #11 records, declared with the standard's field
lists, independently of the module: the tests measure the module's records,
read the test provider's log and call providers directly through these.

Natural alignment everywhere but Windows, where the records are packed.
"""
import ctypes
import sys

CK_ULONG = ctypes.c_ulong
ULONG_SIZE = ctypes.sizeof(CK_ULONG)
ULONG_MAX = 2 ** (8 * ULONG_SIZE) - 1
CK_UNAVAILABLE_INFORMATION = ULONG_MAX

PACKING = {"_pack_": 1} if sys.platform == "win32" else {}

_ulong, _ptr, _byte = CK_ULONG, ctypes.c_void_p, ctypes.c_ubyte


def record(name, fields):
    """A ctypes image of a record, declared with the standard's fields."""
    return type(name, (ctypes.Structure,), dict(PACKING, _fields_=fields))


# -- information records -----------------------------------------------------

CK_VERSION = record("CK_VERSION", [("major", _byte), ("minor", _byte)])

CK_INFO = record("CK_INFO", [
    ("cryptokiVersion", CK_VERSION), ("manufacturerID", _byte * 32), ("flags", _ulong),
    ("libraryDescription", _byte * 32), ("libraryVersion", CK_VERSION)])

CK_SLOT_INFO = record("CK_SLOT_INFO", [
    ("slotDescription", _byte * 64), ("manufacturerID", _byte * 32), ("flags", _ulong),
    ("hardwareVersion", CK_VERSION), ("firmwareVersion", CK_VERSION)])

# The token's counters, in their order in CK_TOKEN_INFO.
TOKEN_COUNTERS = (
    "ulMaxSessionCount", "ulSessionCount", "ulMaxRwSessionCount", "ulRwSessionCount",
    "ulMaxPinLen", "ulMinPinLen", "ulTotalPublicMemory", "ulFreePublicMemory",
    "ulTotalPrivateMemory", "ulFreePrivateMemory",
)

CK_TOKEN_INFO = record("CK_TOKEN_INFO", [
    ("label", _byte * 32), ("manufacturerID", _byte * 32), ("model", _byte * 16),
    ("serialNumber", _byte * 16), ("flags", _ulong),
    *[(name, _ulong) for name in TOKEN_COUNTERS],
    ("hardwareVersion", CK_VERSION), ("firmwareVersion", CK_VERSION), ("utcTime", _byte * 16)])

CK_SESSION_INFO = record("CK_SESSION_INFO", [
    ("slotID", _ulong), ("state", _ulong), ("flags", _ulong), ("ulDeviceError", _ulong)])

CK_DATE = record("CK_DATE", [("year", _byte * 4), ("month", _byte * 2), ("day", _byte * 2)])

CK_MECHANISM_INFO = record("CK_MECHANISM_INFO", [
    ("ulMinKeySize", _ulong), ("ulMaxKeySize", _ulong), ("flags", _ulong)])

# -- attributes, mechanisms and initialisation --------------------------------

CK_ATTRIBUTE = record("CK_ATTRIBUTE", [("type", _ulong), ("pValue", _ptr), ("ulValueLen", _ulong)])

CK_MECHANISM = record("CK_MECHANISM", [
    ("mechanism", _ulong), ("pParameter", _ptr), ("ulParameterLen", _ulong)])

CK_C_INITIALIZE_ARGS = record("CK_C_INITIALIZE_ARGS", [
    ("CreateMutex", _ptr), ("DestroyMutex", _ptr), ("LockMutex", _ptr), ("UnlockMutex", _ptr),
    ("flags", _ulong), ("pReserved", _ptr)])

# -- mechanism parameters -----------------------------------------------------

CK_GCM_PARAMS = record("CK_GCM_PARAMS", [
    ("pIv", _ptr), ("ulIvLen", _ulong), ("ulIvBits", _ulong),
    ("pAAD", _ptr), ("ulAADLen", _ulong), ("ulTagBits", _ulong)])

CK_AES_CTR_PARAMS = record("CK_AES_CTR_PARAMS", [("ulCounterBits", _ulong), ("cb", _byte * 16)])

CK_RSA_PKCS_OAEP_PARAMS = record("CK_RSA_PKCS_OAEP_PARAMS", [
    ("hashAlg", _ulong), ("mgf", _ulong), ("source", _ulong),
    ("pSourceData", _ptr), ("ulSourceDataLen", _ulong)])

CK_RSA_PKCS_PSS_PARAMS = record("CK_RSA_PKCS_PSS_PARAMS", [
    ("hashAlg", _ulong), ("mgf", _ulong), ("sLen", _ulong)])

CK_ECDH1_DERIVE_PARAMS = record("CK_ECDH1_DERIVE_PARAMS", [
    ("kdf", _ulong), ("ulSharedDataLen", _ulong), ("pSharedData", _ptr),
    ("ulPublicDataLen", _ulong), ("pPublicData", _ptr)])

CK_KEY_DERIVATION_STRING_DATA = record("CK_KEY_DERIVATION_STRING_DATA", [
    ("pData", _ptr), ("ulLen", _ulong)])

CK_EDDSA_PARAMS = record("CK_EDDSA_PARAMS", [
    ("phFlag", _byte), ("ulContextDataLen", _ulong), ("pContextData", _ptr)])

# -- PKCS #11 3.0 parameter records -------------------------------------------

CK_GCM_MESSAGE_PARAMS = record("CK_GCM_MESSAGE_PARAMS", [
    ("pIv", _ptr), ("ulIvLen", _ulong), ("ulIvFixedBits", _ulong), ("ivGenerator", _ulong),
    ("pTag", _ptr), ("ulTagBits", _ulong)])

CK_CCM_MESSAGE_PARAMS = record("CK_CCM_MESSAGE_PARAMS", [
    ("ulDataLen", _ulong), ("pNonce", _ptr), ("ulNonceLen", _ulong), ("ulNonceFixedBits", _ulong),
    ("nonceGenerator", _ulong), ("pMAC", _ptr), ("ulMACLen", _ulong)])

CK_CHACHA20_PARAMS = record("CK_CHACHA20_PARAMS", [
    ("pBlockCounter", _ptr), ("blockCounterBits", _ulong), ("pNonce", _ptr), ("ulNonceBits", _ulong)])

CK_SALSA20_CHACHA20_POLY1305_PARAMS = record("CK_SALSA20_CHACHA20_POLY1305_PARAMS", [
    ("pNonce", _ptr), ("ulNonceLen", _ulong), ("pAAD", _ptr), ("ulAADLen", _ulong)])

CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS = record("CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS", [
    ("pNonce", _ptr), ("ulNonceLen", _ulong), ("pTag", _ptr)])

CK_HKDF_PARAMS = record("CK_HKDF_PARAMS", [
    ("bExtract", _byte), ("bExpand", _byte), ("prfHashMechanism", _ulong), ("ulSaltType", _ulong),
    ("pSalt", _ptr), ("ulSaltLen", _ulong), ("hSaltKey", _ulong), ("pInfo", _ptr), ("ulInfoLen", _ulong)])
