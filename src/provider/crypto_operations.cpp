// Encryption, decryption, message digests, signatures and verification.
#include "CPKCS11Lib.h"
#include "output_rules.h"
#include "pkcs11_constants.h"
#include "provider_calls.h"
#include "scratch.h"

using tarnwick::ByteInput;

namespace {

// The entry shapes of this family.
using tarnwick::DataEntry;
using FinalEntry = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR);
using InputEntry = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG);

// Inputs arrive as private copies (ByteInput), so the same list may serve as
// input and output list. Empty input is refused before the provider is
// called.

// C_Encrypt, C_Decrypt, C_Digest, C_Sign: list-sized output.
using tarnwick::single_part;

// C_EncryptUpdate, C_DecryptUpdate: two calls.
CK_RV update_part(DataEntry entry, CK_SESSION_HANDLE hSession, ByteInput &in,
                  std::vector<unsigned char> &out) {
  // Returning here leaves out just as the caller passed it, because two_call_output has not been
  // entered yet.
  if (in.empty()) return CKR_ARGUMENTS_BAD;
  // The second argument is the spare room: 0 here, 1 in last_part. If the provider announces 16
  // bytes, this path offers 16 elements and last_part offers 17.
  return tarnwick::two_call_output(out, 0, [&](CK_BYTE *buffer, CK_ULONG *length) {
    // Both calls must send the same bytes. They do even when the script handed over one list as
    // input and output, since writing to out cannot reach the private copy.
    return entry(hSession, in.data(), in.size(), buffer, length);
  });
}

// C_EncryptFinal, C_DecryptFinal: two calls, one element more than announced.
CK_RV last_part(FinalEntry entry, CK_SESSION_HANDLE hSession, std::vector<unsigned char> &out) {
  // There is no input to refuse, so whether the session has an operation to finish is left to the
  // provider's answer.
  return tarnwick::two_call_output(out, 1, [&](CK_BYTE *buffer, CK_ULONG *length) {
    return entry(hSession, buffer, length);
  });
}

// C_DigestFinal, C_SignFinal: list-sized output without input.
CK_RV final_result(FinalEntry entry, CK_SESSION_HANDLE hSession, std::vector<unsigned char> &out) {
  // The size out has on entry matters: it is the room offered to the provider. The caller has to
  // size the list beforehand, unlike with last_part, which asks the provider first.
  return tarnwick::list_sized_output(out, [&](CK_BYTE *buffer, CK_ULONG *length) {
    return entry(hSession, buffer, length);
  });
}

// C_DigestUpdate, C_SignUpdate, C_VerifyUpdate, C_VerifyFinal: input only.
CK_RV input_only(InputEntry entry, CK_SESSION_HANDLE hSession, ByteInput &in) {
  // This also covers the signature given to C_VerifyFinal: an empty one is reported as
  // CKR_ARGUMENTS_BAD, not as a failed verification.
  if (in.empty()) return CKR_ARGUMENTS_BAD;
  return entry(hSession, in.data(), in.size());
}

}  // namespace

// Starts an encryption whose state the provider keeps with hSession, so C_Encrypt, or
// C_EncryptUpdate and C_EncryptFinal, must follow on the same session. Nothing about the operation
// is stored in this object.
CK_RV CPKCS11Lib::C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                                CK_OBJECT_HANDLE hKey) {
  // The table is fetched anew for every call, since Load and Unload can change the binding in
  // between; a pointer kept from an earlier call could lead into a released library.
  CK_FUNCTION_LIST *p11 = functions();
  // functions() starts from a null list when no provider is bound, or when another object sharing
  // the binding has unloaded it, so this test has to come before p11 is used.
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_EncryptInit(hSession, pMechanism, hKey);
}

CK_RV CPKCS11Lib::C_Encrypt(CK_SESSION_HANDLE hSession, ByteInput inData,
                            std::vector<unsigned char> &outEncryptedData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // The entry is passed as a plain function pointer, which lets single_part serve four operations.
  // Reading it from the table is valid only after the null test above.
  return single_part(p11->C_Encrypt, hSession, inData, outEncryptedData);
}

// An empty chunk gives CKR_ARGUMENTS_BAD, so a caller feeding data in a loop has to skip
// zero-length pieces.
CK_RV CPKCS11Lib::C_EncryptUpdate(CK_SESSION_HANDLE hSession, ByteInput inData,
                                  std::vector<unsigned char> &outEncryptedData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return update_part(p11->C_EncryptUpdate, hSession, inData, outEncryptedData);
}

CK_RV CPKCS11Lib::C_EncryptFinal(CK_SESSION_HANDLE hSession,
                                 std::vector<unsigned char> &outEncryptedData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return last_part(p11->C_EncryptFinal, hSession, outEncryptedData);
}

CK_RV CPKCS11Lib::C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                                CK_OBJECT_HANDLE hKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_DecryptInit(hSession, pMechanism, hKey);
}

// Only the table entry sets this apart from C_Encrypt. Both entries have the same type, so the
// compiler would accept a mix-up.
CK_RV CPKCS11Lib::C_Decrypt(CK_SESSION_HANDLE hSession, ByteInput inEncryptedData,
                            std::vector<unsigned char> &outData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return single_part(p11->C_Decrypt, hSession, inEncryptedData, outData);
}

CK_RV CPKCS11Lib::C_DecryptUpdate(CK_SESSION_HANDLE hSession,
                                  ByteInput inEncryptedData,
                                  std::vector<unsigned char> &outData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return update_part(p11->C_DecryptUpdate, hSession, inEncryptedData, outData);
}

CK_RV CPKCS11Lib::C_DecryptFinal(CK_SESSION_HANDLE hSession, std::vector<unsigned char> &outData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return last_part(p11->C_DecryptFinal, hSession, outData);
}

CK_RV CPKCS11Lib::C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_DigestInit(hSession, pMechanism);
}

CK_RV CPKCS11Lib::C_Digest(CK_SESSION_HANDLE hSession, ByteInput inData,
                           std::vector<unsigned char> &outDigest) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return single_part(p11->C_Digest, hSession, inData, outDigest);
}

CK_RV CPKCS11Lib::C_DigestUpdate(CK_SESSION_HANDLE hSession, ByteInput inData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return input_only(p11->C_DigestUpdate, hSession, inData);
}

// The key is named by its handle, so its value does not pass through this method. It feeds the
// running digest, so it belongs between C_DigestInit and C_DigestFinal, and it has no output of
// its own.
CK_RV CPKCS11Lib::C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_DigestKey(hSession, hKey);
}

CK_RV CPKCS11Lib::C_DigestFinal(CK_SESSION_HANDLE hSession, std::vector<unsigned char> &outDigest) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // outDigest must arrive with enough elements for the digest, for example 32 for SHA-256.
  return final_result(p11->C_DigestFinal, hSession, outDigest);
}

CK_RV CPKCS11Lib::C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                             CK_OBJECT_HANDLE hKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_SignInit(hSession, pMechanism, hKey);
}

CK_RV CPKCS11Lib::C_Sign(CK_SESSION_HANDLE hSession, ByteInput inData,
                         std::vector<unsigned char> &outSignature) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return single_part(p11->C_Sign, hSession, inData, outSignature);
}

CK_RV CPKCS11Lib::C_SignUpdate(CK_SESSION_HANDLE hSession, ByteInput inData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return input_only(p11->C_SignUpdate, hSession, inData);
}

CK_RV CPKCS11Lib::C_SignFinal(CK_SESSION_HANDLE hSession, std::vector<unsigned char> &outSignature) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return final_result(p11->C_SignFinal, hSession, outSignature);
}

CK_RV CPKCS11Lib::C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                               CK_OBJECT_HANDLE hKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_VerifyInit(hSession, pMechanism, hKey);
}

CK_RV CPKCS11Lib::C_Verify(CK_SESSION_HANDLE hSession, ByteInput inData,
                           ByteInput inSignature) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Two inputs do not fit input_only, so the empty test is repeated here for both. It follows the
  // binding test: without a provider, even an empty list reports CKR_CRYPTOKI_NOT_INITIALIZED.
  if (inData.empty() || inSignature.empty()) return CKR_ARGUMENTS_BAD;
  return p11->C_Verify(hSession, inData.data(), inData.size(), inSignature.data(), inSignature.size());
}

CK_RV CPKCS11Lib::C_VerifyUpdate(CK_SESSION_HANDLE hSession, ByteInput inData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return input_only(p11->C_VerifyUpdate, hSession, inData);
}

CK_RV CPKCS11Lib::C_VerifyFinal(CK_SESSION_HANDLE hSession, ByteInput inSignature) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // The bytes sent here are the signature; the data went in through C_VerifyUpdate. The verdict is
  // the return code alone, so it must reach the caller unchanged.
  return input_only(p11->C_VerifyFinal, hSession, inSignature);
}
