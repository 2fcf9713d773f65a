// The PKCS #11 3.0 calls of the companion module, over the same CPKCS11Lib
// objects: the interfaces, user login by name, session cancelling and the
// message-based functions. Each returns the provider's CK_RV unchanged, like
// the main module's methods; a bound object that calls through a v2.x list
// answers CKR_FUNCTION_NOT_SUPPORTED for every 3.0 entry.
#ifndef TARNWICK_V30_FUNCTIONS_H
#define TARNWICK_V30_FUNCTIONS_H

#include <vector>

#include "CPKCS11Lib.h"
#include "ck_interface.h"
#include "pkcs11_types.h"

// Lists are spelled vector<...> and input bytes ByteInput, as CPKCS11Lib.h
// spells them, so that argument messages name them as the main module does
// and inputs are taken over rather than copied again.
namespace tarnwick_ext {

// The parameter of one message as the provider receives it: a record's or a
// byte list's address and size (null and 0 for none), and which record it
// is, so that a failed call can put back what the provider wrote through it.
struct MessageParameter {
  enum Kind { NONE, BYTES, GCM, CCM, CHACHA20_POLY1305 };
  void *address;
  CK_ULONG length;
  Kind kind;
};

// Interfaces (v30_interfaces.cpp)
CK_RV C_GetInterfaceList(CPKCS11Lib *self, std::vector<CK_INTERFACE> &interfaces);
CK_RV C_GetInterface(CPKCS11Lib *self, const char *pInterfaceName, CK_VERSION *pVersion,
                     CK_FLAGS flags, CK_INTERFACE *pInterface);
// Moves a bound object onto one of its provider's "PKCS 11" interfaces: a
// 3.0 list serves the v2.x calls of both modules and the 3.0 ones, a v2.x
// list only the former.
CK_RV UseInterface(CPKCS11Lib *self, CK_INTERFACE *pChosen);

// Login by user name, session cancelling (v30_sessions.cpp)
CK_RV C_LoginUser(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_USER_TYPE userType,
                  vector<unsigned char> pin, ByteInput username);
CK_RV C_SessionCancel(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_FLAGS flags);

// Message-based encryption, decryption, signatures and verification
// (v30_messages.cpp). Empty byte inputs reach the provider as a null pointer
// and length 0, which authenticated encryption allows.
CK_RV C_MessageEncryptInit(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                           CK_OBJECT_HANDLE hKey);
CK_RV C_EncryptMessage(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                       ByteInput associatedData, ByteInput plaintext,
                       vector<unsigned char> &outCiphertext);
CK_RV C_EncryptMessageBegin(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                            ByteInput associatedData);
CK_RV C_EncryptMessageNext(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                           ByteInput plaintextPart,
                           vector<unsigned char> &outCiphertextPart, CK_FLAGS flags);
CK_RV C_MessageEncryptFinal(CPKCS11Lib *self, CK_SESSION_HANDLE hSession);

CK_RV C_MessageDecryptInit(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                           CK_OBJECT_HANDLE hKey);
CK_RV C_DecryptMessage(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                       ByteInput associatedData, ByteInput ciphertext,
                       vector<unsigned char> &outPlaintext);
CK_RV C_DecryptMessageBegin(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                            ByteInput associatedData);
CK_RV C_DecryptMessageNext(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                           ByteInput ciphertextPart,
                           vector<unsigned char> &outPlaintextPart, CK_FLAGS flags);
CK_RV C_MessageDecryptFinal(CPKCS11Lib *self, CK_SESSION_HANDLE hSession);

CK_RV C_MessageSignInit(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                        CK_OBJECT_HANDLE hKey);
CK_RV C_SignMessage(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                    ByteInput data, vector<unsigned char> &outSignature);
CK_RV C_SignMessageBegin(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter);
// outSignature null (None): a part that is not the last; a list: the last
// part, whose signature the list receives.
CK_RV C_SignMessageNext(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                        ByteInput dataPart, vector<unsigned char> *outSignature);
CK_RV C_MessageSignFinal(CPKCS11Lib *self, CK_SESSION_HANDLE hSession);

CK_RV C_MessageVerifyInit(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                          CK_OBJECT_HANDLE hKey);
CK_RV C_VerifyMessage(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                      ByteInput data, ByteInput signature);
CK_RV C_VerifyMessageBegin(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter);
// An empty signature: a part that is not the last (the provider gets a null
// signature); otherwise the last part with its signature.
CK_RV C_VerifyMessageNext(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                          ByteInput dataPart, ByteInput signature);
CK_RV C_MessageVerifyFinal(CPKCS11Lib *self, CK_SESSION_HANDLE hSession);

}  // namespace tarnwick_ext

#endif  // TARNWICK_V30_FUNCTIONS_H
