// Encryption, decryption, message digests, signatures and verification.
#include "CPKCS11Lib.h"
#include "output_rules.h"
#include "pkcs11_constants.h"
#include "provider_calls.h"

using tarnwick::bytes_or_null;
using tarnwick::list_sized_output;
using tarnwick::two_call_output;

namespace {
// Inputs arrive by value: they are private copies already, so the same list
// may serve as input and output list.
CK_ULONG length_of(const std::vector<unsigned char> &v) { return static_cast<CK_ULONG>(v.size()); }
}  // namespace

CK_RV CPKCS11Lib::C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                                CK_OBJECT_HANDLE hKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_EncryptInit(hSession, pMechanism, hKey);
}

CK_RV CPKCS11Lib::C_Encrypt(CK_SESSION_HANDLE hSession, std::vector<unsigned char> inData,
                            std::vector<unsigned char> &outEncryptedData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (inData.empty()) return CKR_ARGUMENTS_BAD;
  return list_sized_output(outEncryptedData, [&](CK_BYTE *out, CK_ULONG *len) {
    return p11->C_Encrypt(hSession, inData.data(), length_of(inData), out, len);
  });
}

CK_RV CPKCS11Lib::C_EncryptUpdate(CK_SESSION_HANDLE hSession, std::vector<unsigned char> inData,
                                  std::vector<unsigned char> &outEncryptedData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (inData.empty()) return CKR_ARGUMENTS_BAD;
  return two_call_output(outEncryptedData, 0, [&](CK_BYTE *out, CK_ULONG *len) {
    return p11->C_EncryptUpdate(hSession, inData.data(), length_of(inData), out, len);
  });
}

CK_RV CPKCS11Lib::C_EncryptFinal(CK_SESSION_HANDLE hSession,
                                 std::vector<unsigned char> &outEncryptedData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return two_call_output(outEncryptedData, 1, [&](CK_BYTE *out, CK_ULONG *len) {
    return p11->C_EncryptFinal(hSession, out, len);
  });
}

CK_RV CPKCS11Lib::C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                                CK_OBJECT_HANDLE hKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_DecryptInit(hSession, pMechanism, hKey);
}

CK_RV CPKCS11Lib::C_Decrypt(CK_SESSION_HANDLE hSession, std::vector<unsigned char> inEncryptedData,
                            std::vector<unsigned char> &outData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (inEncryptedData.empty()) return CKR_ARGUMENTS_BAD;
  return list_sized_output(outData, [&](CK_BYTE *out, CK_ULONG *len) {
    return p11->C_Decrypt(hSession, inEncryptedData.data(), length_of(inEncryptedData), out, len);
  });
}

CK_RV CPKCS11Lib::C_DecryptUpdate(CK_SESSION_HANDLE hSession,
                                  std::vector<unsigned char> inEncryptedData,
                                  std::vector<unsigned char> &outData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (inEncryptedData.empty()) return CKR_ARGUMENTS_BAD;
  return two_call_output(outData, 0, [&](CK_BYTE *out, CK_ULONG *len) {
    return p11->C_DecryptUpdate(hSession, inEncryptedData.data(), length_of(inEncryptedData), out,
                                len);
  });
}

CK_RV CPKCS11Lib::C_DecryptFinal(CK_SESSION_HANDLE hSession, std::vector<unsigned char> &outData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return two_call_output(outData, 1, [&](CK_BYTE *out, CK_ULONG *len) {
    return p11->C_DecryptFinal(hSession, out, len);
  });
}

CK_RV CPKCS11Lib::C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_DigestInit(hSession, pMechanism);
}

CK_RV CPKCS11Lib::C_Digest(CK_SESSION_HANDLE hSession, std::vector<unsigned char> inData,
                           std::vector<unsigned char> &outDigest) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (inData.empty()) return CKR_ARGUMENTS_BAD;
  return list_sized_output(outDigest, [&](CK_BYTE *out, CK_ULONG *len) {
    return p11->C_Digest(hSession, inData.data(), length_of(inData), out, len);
  });
}

CK_RV CPKCS11Lib::C_DigestUpdate(CK_SESSION_HANDLE hSession, std::vector<unsigned char> inData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (inData.empty()) return CKR_ARGUMENTS_BAD;
  return p11->C_DigestUpdate(hSession, inData.data(), length_of(inData));
}

CK_RV CPKCS11Lib::C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_DigestKey(hSession, hKey);
}

CK_RV CPKCS11Lib::C_DigestFinal(CK_SESSION_HANDLE hSession, std::vector<unsigned char> &outDigest) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return list_sized_output(outDigest, [&](CK_BYTE *out, CK_ULONG *len) {
    return p11->C_DigestFinal(hSession, out, len);
  });
}

CK_RV CPKCS11Lib::C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                             CK_OBJECT_HANDLE hKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_SignInit(hSession, pMechanism, hKey);
}

CK_RV CPKCS11Lib::C_Sign(CK_SESSION_HANDLE hSession, std::vector<unsigned char> inData,
                         std::vector<unsigned char> &outSignature) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (inData.empty()) return CKR_ARGUMENTS_BAD;
  return list_sized_output(outSignature, [&](CK_BYTE *out, CK_ULONG *len) {
    return p11->C_Sign(hSession, inData.data(), length_of(inData), out, len);
  });
}

CK_RV CPKCS11Lib::C_SignUpdate(CK_SESSION_HANDLE hSession, std::vector<unsigned char> inData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (inData.empty()) return CKR_ARGUMENTS_BAD;
  return p11->C_SignUpdate(hSession, inData.data(), length_of(inData));
}

CK_RV CPKCS11Lib::C_SignFinal(CK_SESSION_HANDLE hSession, std::vector<unsigned char> &outSignature) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return list_sized_output(outSignature, [&](CK_BYTE *out, CK_ULONG *len) {
    return p11->C_SignFinal(hSession, out, len);
  });
}

CK_RV CPKCS11Lib::C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                               CK_OBJECT_HANDLE hKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_VerifyInit(hSession, pMechanism, hKey);
}

CK_RV CPKCS11Lib::C_Verify(CK_SESSION_HANDLE hSession, std::vector<unsigned char> inData,
                           std::vector<unsigned char> inSignature) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (inData.empty() || inSignature.empty()) return CKR_ARGUMENTS_BAD;
  return p11->C_Verify(hSession, inData.data(), length_of(inData), inSignature.data(),
                       length_of(inSignature));
}

CK_RV CPKCS11Lib::C_VerifyUpdate(CK_SESSION_HANDLE hSession, std::vector<unsigned char> inData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (inData.empty()) return CKR_ARGUMENTS_BAD;
  return p11->C_VerifyUpdate(hSession, inData.data(), length_of(inData));
}

CK_RV CPKCS11Lib::C_VerifyFinal(CK_SESSION_HANDLE hSession, std::vector<unsigned char> inSignature) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (inSignature.empty()) return CKR_ARGUMENTS_BAD;
  return p11->C_VerifyFinal(hSession, inSignature.data(), length_of(inSignature));
}
