// CPKCS11Lib: the binding to one PKCS #11 provider library and one method per
// PKCS #11 function, with the marshalling of buffers, handle lists and
// attribute templates. Every method returns the provider's CK_RV unchanged.
#ifndef TARNWICK_CPKCS11LIB_H
#define TARNWICK_CPKCS11LIB_H

#include <memory>
#include <vector>

#include "ck_attribute_smart.h"
#include "dynamic_library.h"
#include "pkcs11_types.h"

// Lists are spelled as the binding's argument messages name them
// ("std::vector< unsigned char >"): SWIG prints an unqualified vector seen
// through a using-directive that way, and the fully qualified one with its
// allocator.
//
// Input bytes are a ByteInput in C++: the binding's private copy, taken
// over rather than copied again. Scripts and the binding see them as the
// by-value byte vectors they are.
#ifdef SWIG
using namespace std;
#define ByteInput vector<unsigned char>
#else
#include <atomic>

#include "lock_release.h"
#include "scratch.h"
using std::vector;
using tarnwick::ByteInput;
namespace tarnwick {
struct LibraryAccess;
}
struct CK_FUNCTION_LIST_3_0;
#endif

class CPKCS11Lib {
 public:
  CPKCS11Lib();
  ~CPKCS11Lib();

  // Binding (lib_binding.cpp)
  long Load(const char *szLib);
  bool Unload();
  void Duplicate(CPKCS11Lib *ref);

  // General queries (general_queries.cpp)
  CK_RV C_Initialize();
  CK_RV C_Finalize();
  CK_RV C_GetInfo(CK_INFO *pInfo);
  CK_RV C_GetSlotList(CK_BBOOL tokenPresent, vector<CK_SLOT_ID> &slotList);
  CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO *pInfo);
  CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO *pInfo);
  CK_RV C_WaitForSlotEvent(CK_FLAGS flags, unsigned long *pSlot);
  CK_RV C_GetMechanismList(CK_SLOT_ID slotID, vector<CK_MECHANISM_TYPE> &mechanismList);
  CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO *pInfo);

  // Tokens, PINs and sessions (sessions.cpp)
  CK_RV C_InitToken(CK_SLOT_ID slotID, vector<unsigned char> pin, const char *pszLabel);
  CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, vector<unsigned char> pin);
  CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, vector<unsigned char> OldPin,
                 vector<unsigned char> NewPin);
  CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_SESSION_HANDLE &outhSession);
  CK_RV C_CloseSession(CK_SESSION_HANDLE hSession);
  CK_RV C_CloseAllSessions(CK_SLOT_ID slotID);
  CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO *pInfo);
  CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, vector<unsigned char> pin);
  CK_RV C_Logout(CK_SESSION_HANDLE hSession);

  // Objects (objects.cpp)
  CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, vector<CK_ATTRIBUTE_SMART> Template,
                       CK_OBJECT_HANDLE &outhObject);
  CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
  CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                        unsigned long *pulSize);
  CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                            vector<CK_ATTRIBUTE_SMART> &Template);
  CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                            vector<CK_ATTRIBUTE_SMART> Template);
  CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, vector<CK_ATTRIBUTE_SMART> &Template);
  CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, vector<unsigned long> &objectsList);
  CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession);

  // Encryption, decryption, digests, signatures (crypto_operations.cpp)
  CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, ByteInput inData,
                  vector<unsigned char> &outEncryptedData);
  CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, ByteInput inData,
                        vector<unsigned char> &outEncryptedData);
  CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, vector<unsigned char> &outEncryptedData);
  CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, ByteInput inEncryptedData,
                  vector<unsigned char> &outData);
  CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, ByteInput inEncryptedData,
                        vector<unsigned char> &outData);
  CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, vector<unsigned char> &outData);
  CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism);
  CK_RV C_Digest(CK_SESSION_HANDLE hSession, ByteInput inData,
                 vector<unsigned char> &outDigest);
  CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, ByteInput inData);
  CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey);
  CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, vector<unsigned char> &outDigest);
  CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Sign(CK_SESSION_HANDLE hSession, ByteInput inData,
               vector<unsigned char> &outSignature);
  CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, ByteInput inData);
  CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, vector<unsigned char> &outSignature);
  CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Verify(CK_SESSION_HANDLE hSession, ByteInput inData,
                 ByteInput inSignature);
  CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, ByteInput inData);
  CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, ByteInput inSignature);

  // Keys and random numbers (keys_random.cpp)
  CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                      vector<CK_ATTRIBUTE_SMART> Template, CK_OBJECT_HANDLE &outhKey);
  CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                          vector<CK_ATTRIBUTE_SMART> PublicKeyTemplate,
                          vector<CK_ATTRIBUTE_SMART> PrivateKeyTemplate,
                          CK_OBJECT_HANDLE &outhPublicKey, CK_OBJECT_HANDLE &outhPrivateKey);
  CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                  CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey,
                  vector<unsigned char> &WrappedKey);
  CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                    CK_OBJECT_HANDLE hUnwrappingKey, ByteInput WrappedKey,
                    vector<CK_ATTRIBUTE_SMART> Template, CK_OBJECT_HANDLE &outhKey);
  CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hBaseKey,
                    vector<CK_ATTRIBUTE_SMART> Template, CK_OBJECT_HANDLE &outhKey);
  CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, ByteInput Seed);
  CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, vector<unsigned char> &RandomData);

#ifndef SWIG
  // The provider code of the last Load when it is wider than 32 bits, else
  // 0: Load's long result cannot tell such codes from -1 and -4.
  CK_RV wide_load_code() const { return m_wideLoadCode; }

 private:
  // The companion module's calls reach the binding through this.
  friend struct tarnwick::LibraryAccess;

  // The call prologue: the function list when one is bound, else null, in
  // which case the method returns CKR_CRYPTOKI_NOT_INITIALIZED before doing
  // anything else. Methods reach the provider only through it.
  CK_FUNCTION_LIST *functions() const;

  // Load's steps, with the C_Initialize flags and reserved pointer given.
  long bind(const char *szLib, CK_FLAGS flags, CK_VOID_PTR pReserved);
  void release_library();
  void new_binding();
  // Unload's end: no library, no list, and a fresh binding.
  void forget_library();
  bool releases_lock() const;
  // Load's result for a provider code, keeping a wide one whole.
  long load_failure(CK_RV rv);

  tarnwick::loader::LibraryHandle hLibrary;
  CK_FUNCTION_LIST *pFunctionList;
  // The provider's 3.0 list once the companion moved the object onto it
  // (pFunctionList then points at the same list), else null. It follows
  // pFunctionList: cleared whenever that changes, copied by Duplicate.
  CK_FUNCTION_LIST_3_0 *pFunctionList30;
  // Shared by the objects that Duplicate links; Unload on any of them clears
  // it, so that the others stop calling into the released library.
  std::shared_ptr<bool> m_bindingAlive;
  // The provider calls in flight through this binding with the interpreter
  // lock released; Unload waits for them. One per binding, like the flag.
  std::shared_ptr<tarnwick::CallGate> m_calls;
  // Whether this object's provider calls release the interpreter lock: off
  // unless the companion turns it on, and shared with the objects Duplicate
  // links, whatever each of them binds later.
  std::shared_ptr<std::atomic<bool>> m_releaseLock;
  CK_RV m_wideLoadCode = 0;
#endif
};

#endif  // TARNWICK_CPKCS11LIB_H
