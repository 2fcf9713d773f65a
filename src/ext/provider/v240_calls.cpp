/*
 * Forwards a set of v2.x calls to the provider that a CPKCS11Lib is bound to. Each call asks
 * LibraryAccess for the function list anew and answers CKR_CRYPTOKI_NOT_INITIALIZED when there is
 * none, before it looks at its other arguments. Calls that start an operation go through start,
 * and those that turn input bytes into an output list go through transform, both choosing the
 * provider entry by a pointer to member. The remaining ones name their entry directly.
 */
#include "v240_calls.h"

#include "attribute_template.h"
#include "library_access.h"
#include "output_rules.h"
#include "pkcs11_constants.h"
#include "provider_calls.h"

namespace tarnwick_ext {

namespace {

using tarnwick::DataEntry;
using InitEntry = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM *, CK_OBJECT_HANDLE);

CK_FUNCTION_LIST *functions(const CPKCS11Lib *lib) { return tarnwick::LibraryAccess::functions(*lib); }

// Input in, list-sized output out: the single-part form of C_Sign.
CK_RV transform(CPKCS11Lib *lib, DataEntry CK_FUNCTION_LIST::*entry, CK_SESSION_HANDLE hSession,
                tarnwick::ByteInput &in, std::vector<unsigned char> &out) {
  // Fetched per call and not cached, because the binding can be released through another object
  // between two calls.
  CK_FUNCTION_LIST *p11 = functions(lib);
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // The entry argument names a slot in the list, and the function address is read from it here,
  // which is why p11 has to be tested first.
  return tarnwick::single_part(p11->*entry, hSession, in, out);
}

CK_RV start(CPKCS11Lib *lib, InitEntry CK_FUNCTION_LIST::*entry, CK_SESSION_HANDLE hSession,
            CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey) {
  CK_FUNCTION_LIST *p11 = functions(lib);
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return (p11->*entry)(hSession, pMechanism, hKey);
}

}  // namespace

CK_RV C_GetOperationState(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession,
                          std::vector<unsigned char> &outOperationState) {
  CK_FUNCTION_LIST *p11 = functions(lib);
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return tarnwick::list_sized_output(outOperationState, [&](CK_BYTE *buffer, CK_ULONG *length) {
    return p11->C_GetOperationState(hSession, buffer, length);
  });
}

CK_RV C_SetOperationState(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession,
                          tarnwick::ByteInput inOperationState,
                          CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey) {
  CK_FUNCTION_LIST *p11 = functions(lib);
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Refused here without a provider call. An unbound object with an empty state still answers
  // CKR_CRYPTOKI_NOT_INITIALIZED, as the binding is tested first.
  if (inOperationState.empty()) return CKR_ARGUMENTS_BAD;
  return p11->C_SetOperationState(hSession, inOperationState.data(), inOperationState.size(),
                                  hEncryptionKey, hAuthenticationKey);
}

CK_RV C_CopyObject(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                   std::vector<CK_ATTRIBUTE_SMART> Template, CK_OBJECT_HANDLE &outhNewObject) {
  CK_FUNCTION_LIST *p11 = functions(lib);
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  tarnwick::AttributeTemplate attributes(Template);
  // An empty template means "copy as it is"; some providers (SoftHSM2)
  // refuse a null one even with a count of 0, so they get a real address.
  CK_ATTRIBUTE none = {};
  CK_ATTRIBUTE *records = attributes.data() ? attributes.data() : &none;
  CK_OBJECT_HANDLE handle = outhNewObject;
  CK_RV rv = p11->C_CopyObject(hSession, hObject, records, attributes.count(), &handle);
  outhNewObject = handle;  // also on failure: a provider that wrote nothing leaves the old value
  return rv;
}

CK_RV C_SignRecoverInit(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                        CK_OBJECT_HANDLE hKey) {
  // Has to succeed before C_SignRecover on the same session, which carries the data but names
  // neither mechanism nor key.
  return start(lib, &CK_FUNCTION_LIST::C_SignRecoverInit, hSession, pMechanism, hKey);
}

CK_RV C_SignRecover(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession, tarnwick::ByteInput inData,
                    std::vector<unsigned char> &outSignature) {
  return transform(lib, &CK_FUNCTION_LIST::C_SignRecover, hSession, inData, outSignature);
}

CK_RV C_VerifyRecoverInit(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                          CK_OBJECT_HANDLE hKey) {
  return start(lib, &CK_FUNCTION_LIST::C_VerifyRecoverInit, hSession, pMechanism, hKey);
}

CK_RV C_VerifyRecover(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession,
                      tarnwick::ByteInput inSignature, std::vector<unsigned char> &outData) {
  // The input is the signature and the output the data recovered from it, so the caller needs no
  // copy of the signed data, unlike plain verification.
  return transform(lib, &CK_FUNCTION_LIST::C_VerifyRecover, hSession, inSignature, outData);
}

CK_RV C_DigestEncryptUpdate(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession,
                            tarnwick::ByteInput inPart,
                            std::vector<unsigned char> &outEncryptedPart) {
  // Needs a digest and an encryption both active on the session: the provider hashes the plaintext
  // part and returns its ciphertext.
  return transform(lib, &CK_FUNCTION_LIST::C_DigestEncryptUpdate, hSession, inPart, outEncryptedPart);
}

CK_RV C_DecryptDigestUpdate(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession,
                            tarnwick::ByteInput inEncryptedPart,
                            std::vector<unsigned char> &outPart) {
  // The digest covers the decrypted part, so it matches one made over the plaintext by
  // C_DigestEncryptUpdate.
  return transform(lib, &CK_FUNCTION_LIST::C_DecryptDigestUpdate, hSession, inEncryptedPart, outPart);
}

CK_RV C_SignEncryptUpdate(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession,
                          tarnwick::ByteInput inPart,
                          std::vector<unsigned char> &outEncryptedPart) {
  return transform(lib, &CK_FUNCTION_LIST::C_SignEncryptUpdate, hSession, inPart, outEncryptedPart);
}

CK_RV C_DecryptVerifyUpdate(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession,
                            tarnwick::ByteInput inEncryptedPart,
                            std::vector<unsigned char> &outPart) {
  // A success code says nothing about the signature yet; that verdict comes from the final verify
  // call.
  return transform(lib, &CK_FUNCTION_LIST::C_DecryptVerifyUpdate, hSession, inEncryptedPart, outPart);
}

CK_RV C_GetFunctionStatus(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession) {
  CK_FUNCTION_LIST *p11 = functions(lib);
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // The standard keeps this entry for old callers and has providers answer
  // CKR_FUNCTION_NOT_PARALLEL; whatever comes back is returned unchanged.
  return p11->C_GetFunctionStatus(hSession);
}

CK_RV C_CancelFunction(CPKCS11Lib *lib, CK_SESSION_HANDLE hSession) {
  CK_FUNCTION_LIST *p11 = functions(lib);
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_CancelFunction(hSession);
}

}  // namespace tarnwick_ext
