// PKCS #11 (v2.x function list, v3.0 names) type declarations for Tarnwick.
//
// Written from the standard's published record definitions. Field order and
// field types are the standard's; the layout is the platform's: on Windows the
// records are packed to 1 byte, everywhere else they keep natural alignment.
// Defining TARNWICK_FORCE_WIN_PACKING forces the Windows packing, so that
// compiling this header for a 32-bit target (g++ -m32 -fsyntax-only) checks
// the 32-bit Windows layout without a Windows toolchain.
//
// The header includes nothing, so it also compiles where no 32-bit C++
// library is installed.
#ifndef TARNWICK_PKCS11_TYPES_H
#define TARNWICK_PKCS11_TYPES_H

#if defined(_WIN32) || defined(TARNWICK_FORCE_WIN_PACKING)
// Only tested with #ifdef, so the value does not matter. The same macro guards both the pack(push,
// 1) before the first record and the pack(pop) after the function list. The two must stay paired,
// because a push without its pop would carry 1-byte packing into whatever the including file
// declares next.
#define TARNWICK_PKCS11_PACKED 1
#endif

#ifndef SWIG

// Unsigned on every platform, unlike plain char, whose sign depends on the compiler. With size and
// alignment 1, arrays of it add no padding inside the records.
typedef unsigned char CK_BYTE;
typedef CK_BYTE CK_CHAR;
typedef CK_BYTE CK_UTF8CHAR;
// One byte wide and distinct from C++ bool, so it keeps the width a C provider expects in both
// records and calls.
typedef CK_BYTE CK_BBOOL;
// The width follows the platform: 4 bytes on Windows, even in 64-bit builds, and 8 bytes on 64-bit
// Linux and macOS. A fixed-width type here would change record sizes and call arguments on one
// side or the other and no longer match the provider.
typedef unsigned long CK_ULONG;
typedef long CK_LONG;
// A bit mask, combined with | and tested with &. The bits mean something different in each record
// or call that carries one.
typedef CK_ULONG CK_FLAGS;

typedef CK_BYTE *CK_BYTE_PTR;
typedef CK_CHAR *CK_CHAR_PTR;
typedef CK_UTF8CHAR *CK_UTF8CHAR_PTR;
typedef CK_ULONG *CK_ULONG_PTR;
typedef void *CK_VOID_PTR;
// Needed where a callee hands back an opaque pointer, as CK_CREATEMUTEX does through ppMutex.
typedef CK_VOID_PTR *CK_VOID_PTR_PTR;

// The status that every entry of the function table returns. Zero is success (CKR_OK) and any
// other value is an error code, so test it against zero and not for a negative number.
typedef CK_ULONG CK_RV;
// This and the other CK_ULONG aliases below are one type to the compiler. Swapping, say, hSession
// and hObject in a call compiles without a warning, and overloads cannot tell them apart.
typedef CK_ULONG CK_SLOT_ID;
// Serves two shapes of output: an array in C_GetSlotList, with its count in pulCount, and a single
// slot in C_WaitForSlotEvent.
typedef CK_SLOT_ID *CK_SLOT_ID_PTR;
// A number chosen by the provider, not a pointer. Zero is the standard's invalid handle.
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_SESSION_HANDLE *CK_SESSION_HANDLE_PTR;
// Zero is the invalid handle here too. Keys are objects, so hKey, hWrappingKey and hBaseKey in the
// table below all have this type.
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_OBJECT_HANDLE *CK_OBJECT_HANDLE_PTR;
typedef CK_ULONG CK_OBJECT_CLASS;
typedef CK_ULONG CK_KEY_TYPE;
typedef CK_ULONG CK_ATTRIBUTE_TYPE;
typedef CK_ULONG CK_MECHANISM_TYPE;
typedef CK_MECHANISM_TYPE *CK_MECHANISM_TYPE_PTR;
typedef CK_ULONG CK_USER_TYPE;
typedef CK_ULONG CK_STATE;
typedef CK_ULONG CK_NOTIFICATION;
typedef CK_ULONG CK_RSA_PKCS_MGF_TYPE;
typedef CK_ULONG CK_RSA_PKCS_OAEP_SOURCE_TYPE;
typedef CK_ULONG CK_EC_KDF_TYPE;
// A mechanism parameter that is a bare number and not a record: the bit position in the base key
// where extraction starts. A CK_MECHANISM carries it by the address of one CK_ULONG, which is why
// the SWIG section below wraps it in a pointer class.
typedef CK_ULONG CK_EXTRACT_PARAMS;

#endif  // SWIG

#ifdef TARNWICK_PKCS11_PACKED
#pragma pack(push, 1)
#endif

// Two single bytes, so it is 2 bytes long under either packing, but it leaves a following CK_ULONG
// misaligned unless padding is added. The minor number counts hundredths: version 2.40 is major 2,
// minor 40.
typedef struct CK_VERSION {
  CK_BYTE major;
  CK_BYTE minor;
} CK_VERSION;

// The packing moves fields here. Packed with a 4-byte CK_ULONG, flags sits at 2 + 32 = 34 and the
// record is 72 bytes. With natural alignment and an 8-byte CK_ULONG, flags moves up to 40 and the
// tail is padded to 88.
typedef struct CK_INFO {
  CK_VERSION cryptokiVersion;
  // The standard fills text fields like this with blanks and adds no terminating zero. Read
  // exactly the array's length and trim the blanks; strlen or %s would run on into the next field.
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_UTF8CHAR libraryDescription[32];
  CK_VERSION libraryVersion;
} CK_INFO;

// The two text fields add up to 96 bytes, so flags lands at 96 under both layouts. The sizes still
// differ: 104 bytes packed with a 4-byte CK_ULONG, 112 with natural alignment and an 8-byte one,
// where 4 bytes of tail padding follow the versions.
typedef struct CK_SLOT_INFO {
  CK_UTF8CHAR slotDescription[64];
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
} CK_SLOT_INFO;

// The text fields fill 96 bytes, then come eleven CK_ULONG values, two versions and the time. That
// makes 96 + 44 + 4 + 16 = 160 bytes packed with a 4-byte CK_ULONG, and 204 padded to 208 with
// natural alignment and an 8-byte one.
typedef struct CK_TOKEN_INFO {
  CK_UTF8CHAR label[32];
  CK_UTF8CHAR manufacturerID[32];
  CK_UTF8CHAR model[16];
  CK_CHAR serialNumber[16];
  CK_FLAGS flags;
  // Not always a plain count: in the standard 0 means effectively infinite for the two maximum
  // fields, and all bits set means the token does not give the information. Check for both before
  // comparing or adding.
  CK_ULONG ulMaxSessionCount;
  CK_ULONG ulSessionCount;
  CK_ULONG ulMaxRwSessionCount;
  CK_ULONG ulRwSessionCount;
  // The maximum comes before the minimum, the reverse of CK_MECHANISM_INFO. Both have the same
  // type, so an exchange would compile and silently swap the limits.
  CK_ULONG ulMaxPinLen;
  CK_ULONG ulMinPinLen;
  // The four memory fields are in bytes, and all bits set again means unavailable, so free must
  // not be subtracted from total without a check.
  CK_ULONG ulTotalPublicMemory;
  CK_ULONG ulFreePublicMemory;
  CK_ULONG ulTotalPrivateMemory;
  CK_ULONG ulFreePrivateMemory;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
  // Sixteen characters in the form YYYYMMDDhhmmss followed by two reserved '0' characters, with no
  // terminator. It is meaningful only when flags says that the token has a clock.
  CK_CHAR utcTime[16];
} CK_TOKEN_INFO;

// Four CK_ULONG values in a row, so neither layout adds padding: 16 bytes with a 4-byte CK_ULONG
// and 32 with an 8-byte one.
typedef struct CK_SESSION_INFO {
  CK_SLOT_ID slotID;
  // One enumerated value, not a mask. It combines the read-only or read-write kind of the session
  // with who is logged in, so a login or logout changes it.
  CK_STATE state;
  CK_FLAGS flags;
  // An error code defined by the device, not a CK_RV, so it must not be looked up among the CKR_
  // codes.
  CK_ULONG ulDeviceError;
} CK_SESSION_INFO;

// Eight ASCII digits with no separators and no terminator, so the size is 8 under either packing
// and the record can serve directly as the value of a date attribute.
typedef struct CK_DATE {
  CK_CHAR year[4];
  CK_CHAR month[2];
  CK_CHAR day[2];
} CK_DATE;

// The 64-bit Windows case shows why packing matters: packed, pParameter is at offset 4 and the
// record is 16 bytes, while natural alignment would put it at 8 and make 24. A provider built the
// other way would read a wrong pointer.
typedef struct CK_MECHANISM {
  CK_MECHANISM_TYPE mechanism;
  // Points at the parameter record of the chosen mechanism, such as CK_GCM_PARAMS, and does not
  // own it. That record, and the buffers it points to in turn, must stay alive while the provider
  // uses them. A mechanism without a parameter takes null and length 0.
  CK_VOID_PTR pParameter;
  // The size in bytes of what pParameter points to. Providers commonly compare it with their own
  // sizeof, so a parameter record with the wrong packing tends to be refused as a bad parameter.
  CK_ULONG ulParameterLen;
} CK_MECHANISM;

// Holds pointers to the IV and the additional data, not copies, so both buffers must outlive the
// record's use. Lengths here mix bytes and bits.
typedef struct CK_GCM_PARAMS {
  CK_BYTE_PTR pIv;
  CK_ULONG ulIvLen;
  // The IV length again, this time in bits: a 12-byte IV has ulIvLen 12 and ulIvBits 96.
  CK_ULONG ulIvBits;
  CK_BYTE_PTR pAAD;
  CK_ULONG ulAADLen;
  // In bits, unlike ulAADLen: 128 asks for a 16-byte tag. The tag is carried at the end of the
  // ciphertext, so encrypted output is longer than the input by that much.
  CK_ULONG ulTagBits;
} CK_GCM_PARAMS;

typedef struct CK_AES_CTR_PARAMS {
  // How many low-order bits of cb act as the counter; the bits above stay fixed. With 32, the last
  // 4 bytes of cb count up, big-endian, and the first 12 serve as the nonce.
  CK_ULONG ulCounterBits;
  // Stored inline, so copying the record copies the block, unlike the pointer fields of the GCM
  // record.
  CK_BYTE cb[16];
} CK_AES_CTR_PARAMS;

// The hash and the mask generation function are separate numbers, and nothing in the record ties
// one to the other. Both sides of an exchange must use the same pair and the same source data or
// decryption fails.
typedef struct CK_RSA_PKCS_OAEP_PARAMS {
  CK_MECHANISM_TYPE hashAlg;
  CK_RSA_PKCS_MGF_TYPE mgf;
  CK_RSA_PKCS_OAEP_SOURCE_TYPE source;
  // The optional OAEP label. An empty label is null with ulSourceDataLen 0.
  CK_VOID_PTR pSourceData;
  CK_ULONG ulSourceDataLen;
} CK_RSA_PKCS_OAEP_PARAMS;

typedef struct CK_RSA_PKCS_PSS_PARAMS {
  CK_MECHANISM_TYPE hashAlg;
  CK_RSA_PKCS_MGF_TYPE mgf;
  // The salt length in bytes, not bits: 32 for a salt as long as a SHA-256 digest. The verifier
  // has to be given the same value as the signer.
  CK_ULONG sLen;
} CK_RSA_PKCS_PSS_PARAMS;

// Each length comes before its pointer, the opposite of CK_MECHANISM and CK_GCM_PARAMS, so take
// care with positional initializers. Packed on 64-bit Windows it is 4 + 4 + 8 + 4 + 8 = 28 bytes;
// with natural alignment and 8-byte fields it is 40.
typedef struct CK_ECDH1_DERIVE_PARAMS {
  CK_EC_KDF_TYPE kdf;
  // Length of the optional extra input to the key derivation function. It is 0, with a null
  // pSharedData, when kdf selects no derivation function.
  CK_ULONG ulSharedDataLen;
  CK_BYTE_PTR pSharedData;
  CK_ULONG ulPublicDataLen;
  // The other party's public key as an encoded curve point, with its length in ulPublicDataLen. It
  // is raw bytes, not an object handle.
  CK_BYTE_PTR pPublicData;
} CK_ECDH1_DERIVE_PARAMS;

// A plain pointer and byte count, shared by several derivation mechanisms, such as those that
// concatenate data to a base key or XOR data into it. The bytes are borrowed from the caller.
typedef struct CK_KEY_DERIVATION_STRING_DATA {
  CK_BYTE_PTR pData;
  CK_ULONG ulLen;
} CK_KEY_DERIVATION_STRING_DATA;

#ifdef SWIG
// The binding lists the extract-parameter box among the parameter records.
%pointer_class(unsigned long, CK_EXTRACT_PARAMS)
#endif

typedef struct CK_EDDSA_PARAMS {
  // A lone byte before a CK_ULONG: packed, ulContextDataLen follows at offset 1, while with
  // natural alignment it starts at 4 or 8, after padding. A nonzero value selects the prehashed
  // variant of the signature.
  CK_BBOOL phFlag;
  CK_ULONG ulContextDataLen;
  // Borrowed context bytes, null with length 0 when there are none. Ed25519 and Ed448 limit a
  // context to 255 bytes, and the verifier must supply the same one.
  CK_BYTE_PTR pContextData;
} CK_EDDSA_PARAMS;

typedef struct CK_MECHANISM_INFO {
  // The unit depends on the mechanism: RSA sizes are in bits, such as 2048, while AES sizes are in
  // bytes, such as 16 to 32. Sizes of different mechanisms therefore cannot be compared directly.
  CK_ULONG ulMinKeySize;
  CK_ULONG ulMaxKeySize;
  CK_FLAGS flags;
} CK_MECHANISM_INFO;


#ifndef SWIG

// Templates are arrays of this record, so its size is also the step between elements. Packed on
// 64-bit Windows that is 4 + 8 + 4 = 16 bytes, against 24 with natural alignment; with the wrong
// packing even the first element's pointer is misread, and every later one is misplaced.
typedef struct CK_ATTRIBUTE {
  CK_ATTRIBUTE_TYPE type;
  // Borrowed storage for the value. In C_GetAttributeValue a null pointer asks only for the
  // length, so reading usually takes two calls: one to learn ulValueLen, one with a buffer of that
  // size.
  CK_VOID_PTR pValue;
  // Counted in bytes and used both ways: the buffer size going in, the real length coming out of
  // C_GetAttributeValue. All bits set on return means the value could not be given, so check for
  // it before allocating.
  CK_ULONG ulValueLen;
} CK_ATTRIBUTE;
typedef CK_ATTRIBUTE *CK_ATTRIBUTE_PTR;

// The application supplies these four callbacks and the provider calls them, possibly from several
// threads. They name no calling convention, so the compiler's default applies. The new mutex comes
// back through ppMutex, and the provider passes that pointer unchanged to the other three.
typedef CK_RV (*CK_CREATEMUTEX)(CK_VOID_PTR_PTR ppMutex);
typedef CK_RV (*CK_DESTROYMUTEX)(CK_VOID_PTR pMutex);
typedef CK_RV (*CK_LOCKMUTEX)(CK_VOID_PTR pMutex);
typedef CK_RV (*CK_UNLOCKMUTEX)(CK_VOID_PTR pMutex);

// Reaches C_Initialize as a void pointer, so the compiler cannot check that this record is what
// was passed. The standard allows all four callbacks or none; a partly filled set is refused as
// bad arguments.
typedef struct CK_C_INITIALIZE_ARGS {
  CK_CREATEMUTEX CreateMutex;
  CK_DESTROYMUTEX DestroyMutex;
  CK_LOCKMUTEX LockMutex;
  CK_UNLOCKMUTEX UnlockMutex;
  // States how the provider may lock, for example with the operating system's own primitives. It
  // is read together with the callbacks, since the meaning depends on whether they are null.
  CK_FLAGS flags;
  CK_VOID_PTR pReserved;
} CK_C_INITIALIZE_ARGS;

// Called by the provider on session events. pApplication is the pointer that was given to
// C_OpenSession, so whatever it refers to must live as long as the session.
typedef CK_RV (*CK_NOTIFY)(CK_SESSION_HANDLE hSession, CK_NOTIFICATION event,
                           CK_VOID_PTR pApplication);

// Breaks a cycle: the C_GetFunctionList entry in the table below needs a pointer to this type,
// while the type's own members are generated from that table. An incomplete type is enough for the
// pointer.
struct CK_FUNCTION_LIST;
typedef struct CK_FUNCTION_LIST *CK_FUNCTION_LIST_PTR;
// The output parameter of C_GetFunctionList: the provider stores the address of its own list
// there, so the caller does not free it.
typedef CK_FUNCTION_LIST_PTR *CK_FUNCTION_LIST_PTR_PTR;

// The 68 entries of the v2.x function list, in the standard's order, as
// X(name, (parameter list), (argument names)). The function list, the export
// declarations and the test provider are all generated from this one table.
#define TARNWICK_PKCS11_FUNCTIONS(X)                                                        \
  X(C_Initialize, (CK_VOID_PTR pInitArgs), (pInitArgs))                                    \
  X(C_Finalize, (CK_VOID_PTR pReserved), (pReserved))                                      \
  X(C_GetInfo, (CK_INFO * pInfo), (pInfo))                                                 \
  X(C_GetFunctionList, (CK_FUNCTION_LIST_PTR_PTR ppFunctionList), (ppFunctionList))        \
  X(C_GetSlotList, (CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount), \
    (tokenPresent, pSlotList, pulCount))                                                    \
  X(C_GetSlotInfo, (CK_SLOT_ID slotID, CK_SLOT_INFO * pInfo), (slotID, pInfo))             \
  X(C_GetTokenInfo, (CK_SLOT_ID slotID, CK_TOKEN_INFO * pInfo), (slotID, pInfo))           \
  X(C_GetMechanismList,                                                                     \
    (CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount),       \
    (slotID, pMechanismList, pulCount))                                                     \
  X(C_GetMechanismInfo, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO * pInfo), \
    (slotID, type, pInfo))                                                                  \
  X(C_InitToken,                                                                            \
    (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel),   \
    (slotID, pPin, ulPinLen, pLabel))                                                       \
  X(C_InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen),      \
    (hSession, pPin, ulPinLen))                                                             \
  X(C_SetPIN,                                                                               \
    (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,                \
     CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen),                                           \
    (hSession, pOldPin, ulOldLen, pNewPin, ulNewLen))                                       \
  X(C_OpenSession,                                                                          \
    (CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,         \
     CK_SESSION_HANDLE_PTR phSession),                                                      \
    (slotID, flags, pApplication, Notify, phSession))                                       \
  X(C_CloseSession, (CK_SESSION_HANDLE hSession), (hSession))                               \
  X(C_CloseAllSessions, (CK_SLOT_ID slotID), (slotID))                                      \
  X(C_GetSessionInfo, (CK_SESSION_HANDLE hSession, CK_SESSION_INFO * pInfo), (hSession, pInfo)) \
  X(C_GetOperationState,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG_PTR pulOperationStateLen), \
    (hSession, pOperationState, pulOperationStateLen))                                      \
  X(C_SetOperationState,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen, \
     CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey),                 \
    (hSession, pOperationState, ulOperationStateLen, hEncryptionKey, hAuthenticationKey))   \
  X(C_Login,                                                                                \
    (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen), \
    (hSession, userType, pPin, ulPinLen))                                                   \
  X(C_Logout, (CK_SESSION_HANDLE hSession), (hSession))                                     \
  X(C_CreateObject,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,              \
     CK_OBJECT_HANDLE_PTR phObject),                                                        \
    (hSession, pTemplate, ulCount, phObject))                                               \
  X(C_CopyObject,                                                                           \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,      \
     CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject),                                   \
    (hSession, hObject, pTemplate, ulCount, phNewObject))                                   \
  X(C_DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject), (hSession, hObject)) \
  X(C_GetObjectSize,                                                                        \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize),           \
    (hSession, hObject, pulSize))                                                           \
  X(C_GetAttributeValue,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,      \
     CK_ULONG ulCount),                                                                     \
    (hSession, hObject, pTemplate, ulCount))                                                \
  X(C_SetAttributeValue,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,      \
     CK_ULONG ulCount),                                                                     \
    (hSession, hObject, pTemplate, ulCount))                                                \
  X(C_FindObjectsInit, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount), \
    (hSession, pTemplate, ulCount))                                                         \
  X(C_FindObjects,                                                                          \
    (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,  \
     CK_ULONG_PTR pulObjectCount),                                                          \
    (hSession, phObject, ulMaxObjectCount, pulObjectCount))                                 \
  X(C_FindObjectsFinal, (CK_SESSION_HANDLE hSession), (hSession))                           \
  X(C_EncryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_OBJECT_HANDLE hKey), \
    (hSession, pMechanism, hKey))                                                           \
  X(C_Encrypt,                                                                              \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData, \
     CK_ULONG_PTR pulEncryptedDataLen),                                                     \
    (hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen))                      \
  X(C_EncryptUpdate,                                                                        \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart, \
     CK_ULONG_PTR pulEncryptedPartLen),                                                     \
    (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))                      \
  X(C_EncryptFinal,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen), \
    (hSession, pLastEncryptedPart, pulLastEncryptedPartLen))                                \
  X(C_DecryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_OBJECT_HANDLE hKey), \
    (hSession, pMechanism, hKey))                                                           \
  X(C_Decrypt,                                                                              \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,   \
     CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen),                                           \
    (hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen))                      \
  X(C_DecryptUpdate,                                                                        \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,   \
     CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen),                                           \
    (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))                      \
  X(C_DecryptFinal,                                                                         \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen),       \
    (hSession, pLastPart, pulLastPartLen))                                                  \
  X(C_DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism), (hSession, pMechanism)) \
  X(C_Digest,                                                                               \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest, \
     CK_ULONG_PTR pulDigestLen),                                                            \
    (hSession, pData, ulDataLen, pDigest, pulDigestLen))                                    \
  X(C_DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),   \
    (hSession, pPart, ulPartLen))                                                           \
  X(C_DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey), (hSession, hKey))     \
  X(C_DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen), \
    (hSession, pDigest, pulDigestLen))                                                      \
  X(C_SignInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_OBJECT_HANDLE hKey), \
    (hSession, pMechanism, hKey))                                                           \
  X(C_Sign,                                                                                 \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, \
     CK_ULONG_PTR pulSignatureLen),                                                         \
    (hSession, pData, ulDataLen, pSignature, pulSignatureLen))                              \
  X(C_SignUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),     \
    (hSession, pPart, ulPartLen))                                                           \
  X(C_SignFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen), \
    (hSession, pSignature, pulSignatureLen))                                                \
  X(C_SignRecoverInit,                                                                      \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_OBJECT_HANDLE hKey),         \
    (hSession, pMechanism, hKey))                                                           \
  X(C_SignRecover,                                                                          \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, \
     CK_ULONG_PTR pulSignatureLen),                                                         \
    (hSession, pData, ulDataLen, pSignature, pulSignatureLen))                              \
  X(C_VerifyInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_OBJECT_HANDLE hKey), \
    (hSession, pMechanism, hKey))                                                           \
  X(C_Verify,                                                                               \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, \
     CK_ULONG ulSignatureLen),                                                              \
    (hSession, pData, ulDataLen, pSignature, ulSignatureLen))                               \
  X(C_VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen),   \
    (hSession, pPart, ulPartLen))                                                           \
  X(C_VerifyFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen), \
    (hSession, pSignature, ulSignatureLen))                                                 \
  X(C_VerifyRecoverInit,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_OBJECT_HANDLE hKey),         \
    (hSession, pMechanism, hKey))                                                           \
  X(C_VerifyRecover,                                                                        \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,           \
     CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen),                                           \
    (hSession, pSignature, ulSignatureLen, pData, pulDataLen))                              \
  X(C_DigestEncryptUpdate,                                                                  \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart, \
     CK_ULONG_PTR pulEncryptedPartLen),                                                     \
    (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))                      \
  X(C_DecryptDigestUpdate,                                                                  \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,   \
     CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen),                                           \
    (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))                      \
  X(C_SignEncryptUpdate,                                                                    \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart, \
     CK_ULONG_PTR pulEncryptedPartLen),                                                     \
    (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))                      \
  X(C_DecryptVerifyUpdate,                                                                  \
    (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,   \
     CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen),                                           \
    (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))                      \
  X(C_GenerateKey,                                                                          \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_ATTRIBUTE_PTR pTemplate,     \
     CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey),                                         \
    (hSession, pMechanism, pTemplate, ulCount, phKey))                                      \
  X(C_GenerateKeyPair,                                                                      \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate, \
     CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate,              \
     CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey,                 \
     CK_OBJECT_HANDLE_PTR phPrivateKey),                                                    \
    (hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,                   \
     pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey))           \
  X(C_WrapKey,                                                                              \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_OBJECT_HANDLE hWrappingKey,  \
     CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen),        \
    (hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen))              \
  X(C_UnwrapKey,                                                                            \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_OBJECT_HANDLE hUnwrappingKey, \
     CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,         \
     CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey),                                \
    (hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate,         \
     ulAttributeCount, phKey))                                                              \
  X(C_DeriveKey,                                                                            \
    (CK_SESSION_HANDLE hSession, CK_MECHANISM * pMechanism, CK_OBJECT_HANDLE hBaseKey,      \
     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey),    \
    (hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey))                   \
  X(C_SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen),     \
    (hSession, pSeed, ulSeedLen))                                                           \
  X(C_GenerateRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen), \
    (hSession, RandomData, ulRandomLen))                                                    \
  X(C_GetFunctionStatus, (CK_SESSION_HANDLE hSession), (hSession))                          \
  X(C_CancelFunction, (CK_SESSION_HANDLE hSession), (hSession))                             \
  X(C_WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved),      \
    (flags, pSlot, pReserved))

// Entry pointer types: CK_C_Initialize, CK_C_Finalize, ...
#define TARNWICK_PKCS11_DECLARE_POINTER(name, params, args) typedef CK_RV(*CK_##name) params;
// Because params already carries its parentheses, X(C_Finalize, (CK_VOID_PTR pReserved),
// (pReserved)) becomes typedef CK_RV(*CK_C_Finalize)(CK_VOID_PTR pReserved); and args goes unused.
// This has to come before the list record, whose members use these types.
TARNWICK_PKCS11_FUNCTIONS(TARNWICK_PKCS11_DECLARE_POINTER)
#undef TARNWICK_PKCS11_DECLARE_POINTER

typedef struct CK_FUNCTION_LIST {
  // Stays first, so a caller can read the version before relying on the entries after it. Its 2
  // bytes put the first pointer at offset 2 when packed, and at 4 or 8 with natural alignment.
  CK_VERSION version;
// Pastes CK_ onto the entry name for the member's type, so the C_Login row gives the member
// CK_C_Login C_Login;.
#define TARNWICK_PKCS11_LIST_ENTRY(name, params, args) CK_##name name;
  // The table's order fixes each pointer's offset, and a provider fills the list by that order.
  // Moving, adding or dropping a row would still compile, but calls would reach the wrong
  // function. With 8-byte pointers the 68 entries take 544 bytes: 546 in all when packed, 552 with
  // natural alignment.
  TARNWICK_PKCS11_FUNCTIONS(TARNWICK_PKCS11_LIST_ENTRY)
#undef TARNWICK_PKCS11_LIST_ENTRY
} CK_FUNCTION_LIST;

#endif  // SWIG

#ifdef TARNWICK_PKCS11_PACKED
#pragma pack(pop)
#endif

#ifndef SWIG
#include "pkcs11_layout_checks.h"
#endif

#endif  // TARNWICK_PKCS11_TYPES_H
