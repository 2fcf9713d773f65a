// PKCS #11 v3.0 declarations beyond the v2.x ones of pkcs11_types.h: the
// parameter records of the 3.0 mechanisms and messages, the interface record
// and the 3.0 function list.
//
// Written from the standard's published definitions, in the same platform
// layout as pkcs11_types.h (packed to 1 byte on Windows, natural alignment
// elsewhere; TARNWICK_FORCE_WIN_PACKING forces the Windows packing for the
// 32-bit syntax check).
#ifndef TARNWICK_PKCS11_V30_H
#define TARNWICK_PKCS11_V30_H

#include "pkcs11_types.h"

#ifndef SWIG
// Selects who produces the variable part of an IV or nonce in the message records below: the
// caller or, by one of several methods, the provider.
typedef CK_ULONG CK_GENERATOR_FUNCTION;
typedef CK_ULONG CK_HKDF_SALT_TYPE;
#endif

#ifdef TARNWICK_PKCS11_PACKED
#pragma pack(push, 1)
#endif

// Passed to the provider as raw memory, so field order and widths are part of the binary
// interface. On 64-bit Windows the packing puts pTag at offset 8 + 4 + 4 + 4 = 20; natural
// alignment would move it to 24 and the provider would read the wrong bytes.
typedef struct CK_GCM_MESSAGE_PARAMS {
  CK_BYTE_PTR pIv;
  CK_ULONG ulIvLen;
  // The IV bits a generator must keep: 32 fixed bits of a 12-byte IV leave 96 - 32 = 64 for the
  // provider to fill in.
  CK_ULONG ulIvFixedBits;
  CK_GENERATOR_FUNCTION ivGenerator;
  // Written by the provider on encryption and read by it on decryption, so the buffer must be
  // writable and hold ulTagBits / 8 bytes: 16 for a 128-bit tag.
  CK_BYTE_PTR pTag;
  CK_ULONG ulTagBits;
} CK_GCM_MESSAGE_PARAMS;

typedef struct CK_CCM_MESSAGE_PARAMS {
  // CCM authenticates the message length in its first block, so the total has to be known before
  // any data is processed, also when the message is sent in parts.
  CK_ULONG ulDataLen;
  CK_BYTE_PTR pNonce;
  // CCM splits 15 bytes between the nonce and the length field: a 12-byte nonce leaves 3 bytes for
  // the length, which caps a message at 2^24 - 1 bytes.
  CK_ULONG ulNonceLen;
  CK_ULONG ulNonceFixedBits;
  CK_GENERATOR_FUNCTION nonceGenerator;
  CK_BYTE_PTR pMAC;
  // In bytes, whereas CK_GCM_MESSAGE_PARAMS counts its tag in bits: the same 16-byte tag is 16
  // here and 128 there.
  CK_ULONG ulMACLen;
} CK_CCM_MESSAGE_PARAMS;

// Counter and nonce together fill 128 bits of the ChaCha20 state, so their widths depend on each
// other: 32 + 96 or 64 + 64.
typedef struct CK_CHACHA20_PARAMS {
  CK_BYTE_PTR pBlockCounter;
  CK_ULONG blockCounterBits;
  CK_BYTE_PTR pNonce;
  CK_ULONG ulNonceBits;
} CK_CHACHA20_PARAMS;

// For the ordinary encrypt and decrypt calls, which have no argument for associated data, so it
// travels in this record. There is no tag field because the tag follows the ciphertext in the
// output.
typedef struct CK_SALSA20_CHACHA20_POLY1305_PARAMS {
  CK_BYTE_PTR pNonce;
  CK_ULONG ulNonceLen;
  CK_BYTE_PTR pAAD;
  CK_ULONG ulAADLen;
} CK_SALSA20_CHACHA20_POLY1305_PARAMS;

// The message calls take associated data as an argument of their own (pAssociatedData in
// C_EncryptMessage), so this record leaves it out and has a separate buffer for the tag instead.
typedef struct CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS {
  CK_BYTE_PTR pNonce;
  CK_ULONG ulNonceLen;
  CK_BYTE_PTR pTag;  // 16 bytes
} CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS;

// The two flags switch the HKDF extract and expand stages separately. Being single bytes, they put
// prfHashMechanism at offset 2 when packed, but at offset 8 under natural alignment with an 8-byte
// CK_ULONG.
typedef struct CK_HKDF_PARAMS {
  CK_BBOOL bExtract;
  CK_BBOOL bExpand;
  CK_MECHANISM_TYPE prfHashMechanism;
  // Decides which salt source counts: none, the bytes in pSalt with ulSaltLen, or the key
  // hSaltKey.
  CK_ULONG ulSaltType;
  CK_BYTE_PTR pSalt;
  CK_ULONG ulSaltLen;
  CK_OBJECT_HANDLE hSaltKey;
  CK_BYTE_PTR pInfo;
  CK_ULONG ulInfoLen;
} CK_HKDF_PARAMS;

#ifndef SWIG

// The record a provider hands out for each interface. Scripts see a copy
// that outlives the provider's memory (ck_interface.h), so this one lives
// apart from the script-facing name.
namespace tarnwick {
namespace provided {
typedef struct CK_INTERFACE {
  CK_CHAR *pInterfaceName;
  // Untyped because the list's layout depends on the interface. The lists start with a CK_VERSION,
  // which can be read before the full type is known.
  CK_VOID_PTR pFunctionList;
  CK_FLAGS flags;
} CK_INTERFACE;
}  // namespace provided
}  // namespace tarnwick
// The entry macros below name CK_INTERFACE_PTR unqualified, so the alias sits at global scope
// although the record does not.
typedef tarnwick::provided::CK_INTERFACE *CK_INTERFACE_PTR;
// C_GetInterface hands back the address of a record the provider owns through this type, whereas
// C_GetInterfaceList fills an array supplied by the caller.
typedef CK_INTERFACE_PTR *CK_INTERFACE_PTR_PTR;
typedef CK_VERSION *CK_VERSION_PTR;

// The 24 entries that the 3.0 function list adds after the 68 of v2.x, in
// the standard's order, in the X-macro form of pkcs11_types.h.
#define TARNWICK_PKCS11_V30_FUNCTIONS(X)                                                     \
  X(C_GetInterfaceList, (CK_INTERFACE_PTR pInterfacesList, CK_ULONG_PTR pulCount),          \
    (pInterfacesList, pulCount))                                                             \
  X(C_GetInterface,                                                                          \
    (CK_UTF8CHAR_PTR pInterfaceName, CK_VERSION_PTR pVersion, CK_INTERFACE_PTR_PTR ppInterface, \
     CK_FLAGS flags),                                                                        \
    (pInterfaceName, pVersion, ppInterface, flags))                                          \
  X(C_LoginUser,                                                                             \
    (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, \
     CK_UTF8CHAR_PTR pUsername, CK_ULONG ulUsernameLen),                                     \
    (hSession, userType, pPin, ulPinLen, pUsername, ulUsernameLen))                          \
  X(C_SessionCancel, (CK_SESSION_HANDLE hSession, CK_FLAGS flags), (hSession, flags))       \
  X(C_MessageEncryptInit,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_OBJECT_HANDLE hKey),          \
    (hSession, pMechanism, hKey))                                                            \
  X(C_EncryptMessage,                                                                        \
    (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,            \
     CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pPlaintext,      \
     CK_ULONG ulPlaintextLen, CK_BYTE_PTR pCiphertext, CK_ULONG_PTR pulCiphertextLen),       \
    (hSession, pParameter, ulParameterLen, pAssociatedData, ulAssociatedDataLen, pPlaintext, \
     ulPlaintextLen, pCiphertext, pulCiphertextLen))                                         \
  X(C_EncryptMessageBegin,                                                                   \
    (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,            \
     CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen),                             \
    (hSession, pParameter, ulParameterLen, pAssociatedData, ulAssociatedDataLen))            \
  X(C_EncryptMessageNext,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,            \
     CK_BYTE_PTR pPlaintextPart, CK_ULONG ulPlaintextPartLen, CK_BYTE_PTR pCiphertextPart,   \
     CK_ULONG_PTR pulCiphertextPartLen, CK_FLAGS flags),                                     \
    (hSession, pParameter, ulParameterLen, pPlaintextPart, ulPlaintextPartLen,               \
     pCiphertextPart, pulCiphertextPartLen, flags))                                          \
  X(C_MessageEncryptFinal, (CK_SESSION_HANDLE hSession), (hSession))                         \
  X(C_MessageDecryptInit,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_OBJECT_HANDLE hKey),          \
    (hSession, pMechanism, hKey))                                                            \
  X(C_DecryptMessage,                                                                        \
    (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,            \
     CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pCiphertext,     \
     CK_ULONG ulCiphertextLen, CK_BYTE_PTR pPlaintext, CK_ULONG_PTR pulPlaintextLen),        \
    (hSession, pParameter, ulParameterLen, pAssociatedData, ulAssociatedDataLen, pCiphertext, \
     ulCiphertextLen, pPlaintext, pulPlaintextLen))                                          \
  X(C_DecryptMessageBegin,                                                                   \
    (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,            \
     CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen),                             \
    (hSession, pParameter, ulParameterLen, pAssociatedData, ulAssociatedDataLen))            \
  X(C_DecryptMessageNext,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,            \
     CK_BYTE_PTR pCiphertextPart, CK_ULONG ulCiphertextPartLen, CK_BYTE_PTR pPlaintextPart,  \
     CK_ULONG_PTR pulPlaintextPartLen, CK_FLAGS flags),                                      \
    (hSession, pParameter, ulParameterLen, pCiphertextPart, ulCiphertextPartLen,             \
     pPlaintextPart, pulPlaintextPartLen, flags))                                            \
  X(C_MessageDecryptFinal, (CK_SESSION_HANDLE hSession), (hSession))                         \
  X(C_MessageSignInit,                                                                       \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_OBJECT_HANDLE hKey),          \
    (hSession, pMechanism, hKey))                                                            \
  X(C_SignMessage,                                                                           \
    (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,            \
     CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen), \
    (hSession, pParameter, ulParameterLen, pData, ulDataLen, pSignature, pulSignatureLen))   \
  X(C_SignMessageBegin,                                                                      \
    (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen),           \
    (hSession, pParameter, ulParameterLen))                                                  \
  X(C_SignMessageNext,                                                                       \
    (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,            \
     CK_BYTE_PTR pDataPart, CK_ULONG ulDataPartLen, CK_BYTE_PTR pSignature,                  \
     CK_ULONG_PTR pulSignatureLen),                                                          \
    (hSession, pParameter, ulParameterLen, pDataPart, ulDataPartLen, pSignature, pulSignatureLen)) \
  X(C_MessageSignFinal, (CK_SESSION_HANDLE hSession), (hSession))                            \
  X(C_MessageVerifyInit,                                                                     \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_OBJECT_HANDLE hKey),          \
    (hSession, pMechanism, hKey))                                                            \
  X(C_VerifyMessage,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,            \
     CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen), \
    (hSession, pParameter, ulParameterLen, pData, ulDataLen, pSignature, ulSignatureLen))    \
  X(C_VerifyMessageBegin,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen),           \
    (hSession, pParameter, ulParameterLen))                                                  \
  X(C_VerifyMessageNext,                                                                     \
    (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,            \
     CK_BYTE_PTR pDataPart, CK_ULONG ulDataPartLen, CK_BYTE_PTR pSignature,                  \
     CK_ULONG ulSignatureLen),                                                               \
    (hSession, pParameter, ulParameterLen, pDataPart, ulDataPartLen, pSignature, ulSignatureLen)) \
  X(C_MessageVerifyFinal, (CK_SESSION_HANDLE hSession), (hSession))

// X(C_SessionCancel, ...) becomes typedef CK_RV(*CK_C_SessionCancel)(CK_SESSION_HANDLE hSession,
// CK_FLAGS flags); the args column is not needed here. The semicolon is in the macro because the
// list has no separators between entries.
#define TARNWICK_PKCS11_DECLARE_POINTER(name, params, args) typedef CK_RV(*CK_##name) params;
TARNWICK_PKCS11_V30_FUNCTIONS(TARNWICK_PKCS11_DECLARE_POINTER)
#undef TARNWICK_PKCS11_DECLARE_POINTER

// The v2.x entries first, at the offsets they have in CK_FUNCTION_LIST, so
// that a 3.0 list serves every v2.x call as it is.
typedef struct CK_FUNCTION_LIST_3_0 {
  // Two bytes, then padding to pointer alignment except in the packed layout, so the first pointer
  // is at offset 8 on 64-bit Linux and at 2 on Windows.
  CK_VERSION version;
// The member takes the entry's own name, so X(C_LoginUser, ...) yields CK_C_LoginUser C_LoginUser.
// A reordered or dropped entry in the list would shift later pointers, and calls would land in the
// wrong provider function.
#define TARNWICK_PKCS11_LIST_ENTRY(name, params, args) CK_##name name;
  // With 68 entries ahead, C_GetInterfaceList is at 8 + 68 * 8 = 552 on 64-bit Linux and at 2 +
  // 544 = 546 on 64-bit Windows.
  TARNWICK_PKCS11_FUNCTIONS(TARNWICK_PKCS11_LIST_ENTRY)
  TARNWICK_PKCS11_V30_FUNCTIONS(TARNWICK_PKCS11_LIST_ENTRY)
#undef TARNWICK_PKCS11_LIST_ENTRY
} CK_FUNCTION_LIST_3_0;

#endif  // SWIG

#ifdef TARNWICK_PKCS11_PACKED
#pragma pack(pop)
#endif

#ifndef SWIG
#include "pkcs11_v30_layout_checks.h"
#endif

#endif  // TARNWICK_PKCS11_V30_H
