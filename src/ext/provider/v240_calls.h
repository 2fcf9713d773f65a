// The PKCS #11 v2.40 functions the main module does not call, as flat
// functions over a CPKCS11Lib: operation state, copying objects, signatures
// with recovery, the dual-function updates and the legacy parallel-function
// calls. Each runs the same call prologue as the main module's methods and
// returns the provider's code.
//
// Every output list follows the list-sized rule: its length is the buffer's
// size, an empty list asks for the length (answered with that many zero
// bytes), and a failing call leaves it as it was. The dual-function updates
// never make a length query of their own: a provider may process the part
// on it.
#ifndef TARNWICK_V240_CALLS_H
#define TARNWICK_V240_CALLS_H

#include "CPKCS11Lib.h"

namespace tarnwick_ext {

// Operation state
CK_RV C_GetOperationState(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession,
                          vector<unsigned char> &outOperationState);
CK_RV C_SetOperationState(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession,
                          ByteInput inOperationState, CK_OBJECT_HANDLE hEncryptionKey,
                          CK_OBJECT_HANDLE hAuthenticationKey);

// Objects: the new object's handle goes into the box, as C_CreateObject's.
CK_RV C_CopyObject(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                   vector<CK_ATTRIBUTE_SMART> Template, CK_OBJECT_HANDLE &outhNewObject);

// Signatures with recovery
CK_RV C_SignRecoverInit(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                        CK_OBJECT_HANDLE hKey);
CK_RV C_SignRecover(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession, ByteInput inData,
                    vector<unsigned char> &outSignature);
CK_RV C_VerifyRecoverInit(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                          CK_OBJECT_HANDLE hKey);
CK_RV C_VerifyRecover(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession, ByteInput inSignature,
                      vector<unsigned char> &outData);

// Dual-function updates
CK_RV C_DigestEncryptUpdate(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession, ByteInput inPart,
                            vector<unsigned char> &outEncryptedPart);
CK_RV C_DecryptDigestUpdate(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession,
                            ByteInput inEncryptedPart, vector<unsigned char> &outPart);
CK_RV C_SignEncryptUpdate(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession, ByteInput inPart,
                          vector<unsigned char> &outEncryptedPart);
CK_RV C_DecryptVerifyUpdate(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession,
                            ByteInput inEncryptedPart, vector<unsigned char> &outPart);

// Legacy parallel-function calls
CK_RV C_GetFunctionStatus(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession);
CK_RV C_CancelFunction(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession);

}  // namespace tarnwick_ext

#endif  // TARNWICK_V240_CALLS_H
