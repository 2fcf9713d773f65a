// Cryptographic entries. The default outputs are deterministic stand-ins:
// encryption and decryption XOR every byte with 0x5A, a digest is 32 bytes
// derived from the input (see digest_of), a signature is 64 bytes (the digest
// of the signed data, then that digest with every byte inverted), and every
// final part is empty. Verification succeeds.
#include <cstdint>
#include <cstring>

#include "mock_entries.h"
#include "mock_operations.h"
#include "mock_state.h"

namespace mock {

// Unlike the helper of the same name in the control code, this one has a ceiling: a length above
// kMaxLoggedBytes yields an empty vector and the memory is not read. An entry given such an input
// therefore carries on as if the input were empty. Null gives the same result, so callers that
// must tell null from empty check the pointer themselves.
Bytes bytes_of(const CK_BYTE *p, CK_ULONG len) {
  if (p == nullptr || len > kMaxLoggedBytes) return Bytes();
  return Bytes(p, p + len);
}

// XOR with a constant undoes itself, so one function serves both directions: 0x41 becomes 0x1B
// when encrypted, and 0x1B becomes 0x41 when decrypted. The output is as long as the input.
Bytes xored(const Bytes &in) {
  Bytes out(in);
  for (CK_BYTE &b : out) b ^= 0x5A;
  return out;
}

// Four FNV-1a hashes with different seeds, little-endian: cheap, stable and
// sensitive to every input byte, which is all a test double needs.
Bytes digest_of(const Bytes &in) {
  Bytes out;
  for (std::uint64_t seed = 0; seed < 4; ++seed) {
    // Seed 0 leaves the FNV offset basis unchanged, so the first eight bytes are the plain 64-bit
    // FNV-1a hash. For empty input they are 25 23 22 84 e4 9c f2 cb, the basis with its low byte
    // first. The multiplications wrap modulo 2^64, which is defined for unsigned types.
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (CK_BYTE b : in) {
      h ^= b;
      h *= 0x100000001b3ULL;
    }
    // Eight bytes for each of four seeds make the 32 bytes. Shifting, rather than copying memory,
    // gives the same order on any host.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<CK_BYTE>(h >> (8 * i)));
  }
  return out;
}

// The loop reads d while out grows, so the two must be separate vectors: appending to the vector
// being iterated could move its storage. For empty input byte 0 is 0x25 and byte 32 is its
// inverse, 0xDA.
Bytes signature_of(const Bytes &in) {
  Bytes d = digest_of(in);
  Bytes out(d);
  for (CK_BYTE b : d) out.push_back(static_cast<CK_BYTE>(~b));
  return out;
}

// Starts op in the session, or returns the first failing check and changes nothing in it. Each
// operation has its own slot, so a digest can run beside an encryption in one session, but a
// second start of the same operation is refused until the first ends. The key handle is stored
// without checking that such an object exists.
CK_RV begin(Call &call, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey,
            Operation op) {
  if (CK_RV rv = call.ready()) return rv;
  Session *session = session_of(call.st(), hSession);
  if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
  if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
  if (session->active[op]) return CKR_OPERATION_ACTIVE;
  session->active[op] = true;
  session->mechanism[op] = pMechanism->mechanism;
  session->key[op] = hKey;
  // Multi-part input must start empty, or bytes from an earlier run would enter the next digest or
  // signature.
  session->input[op].clear();
  return CKR_OK;
}

// The session with `op` active, or null with the code to return.
Session *active(Call &call, CK_SESSION_HANDLE hSession, Operation op, CK_RV &rv) {
  // rv is set on every path: a non-null result comes with CKR_OK, a null one with the code the
  // entry must return. Callers can therefore leave their rv uninitialised.
  rv = call.ready();
  if (rv != CKR_OK) return nullptr;
  Session *session = session_of(call.st(), hSession);
  if (session == nullptr) {
    rv = CKR_SESSION_HANDLE_INVALID;
    return nullptr;
  }
  if (!session->active[op]) {
    rv = CKR_OPERATION_NOT_INITIALIZED;
    return nullptr;
  }
  return session;
}

// The mechanism and key stay recorded after the end; active is what tells whether they are
// current, and begin overwrites them.
void end_operation(Session &session, Operation op) {
  session.active[op] = false;
  session.input[op].clear();
}

// A length query keeps the operation going, as does a buffer that was too
// small; any other outcome of a producing call ends it.
CK_RV conclude(Session &session, Operation op, CK_RV rv, const void *out) {
  // The four cases: CKR_OK with a buffer ends the operation; CKR_OK with null out was a length
  // query and keeps it; CKR_BUFFER_TOO_SMALL keeps it so the caller can retry; any other error
  // ends it, even when out is null.
  if ((rv == CKR_OK && out != nullptr) || (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL)) {
    end_operation(session, op);
  }
  return rv;
}

// Entries call this before they write any output, so the length is logged while it still holds
// what the caller passed in.
void log_output(Call &call, const char *buffer, const void *p, const char *length,
                CK_ULONG_PTR pul) {
  log_pointer(call.log(), buffer, p);
  log_address(call.log(), buffer, p);
  log_ulong_ptr(call.log(), length, pul);
}

// The log fields of an entry that turns input bytes into output bytes;
// `names` are those of its input, input length, output and output length.
void log_transform(Call &call, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen,
                   CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, const char *names[4]) {
  // The order of names is fixed: 0 input, 1 input length, 2 output, 3 output length. They become
  // the keys in the log, so a swapped pair would mislabel the call without any error.
  call.log().num("hSession", hSession);
  log_bytes(call.log(), names[0], pIn, ulInLen);
  log_address(call.log(), names[0], pIn);
  call.log().num(names[1], ulInLen);
  log_output(call, names[2], pOut, names[3], pulOutLen);
}

// C_DigestInit does not use this helper, because it has no key and its log entry should not show
// an hKey.
void log_init(Call &call, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
              CK_OBJECT_HANDLE hKey) {
  call.log().num("hSession", hSession);
  log_mechanism(call.log(), "pMechanism", pMechanism);
  call.log().num("hKey", hKey);
}

// Single-part calls (C_Encrypt, C_Decrypt, C_Digest, C_Sign) and, with
// `is_update`, C_EncryptUpdate and C_DecryptUpdate.
CK_RV transform_part(Entry entry, Operation op, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn,
                     CK_ULONG ulInLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen,
                     const char *names[4], Bytes (*transform)(const Bytes &), bool is_update) {
  // The order matters: log first, so that scripted and failing calls appear in the log too; then
  // the scripted code; then the session checks.
  Call call(entry);
  log_transform(call, hSession, pIn, ulInLen, pOut, pulOutLen, names);
  // A scripted code returns before the session is looked up, so even a scripted error leaves a
  // running operation active. output_result gets the output pointers because a scripted failure
  // may still have to write to them.
  if (auto rv = call.scripted()) return call.done(output_result(call, *rv, pOut, pulOutLen));
  CK_RV rv;
  Session *session = active(call, hSession, op, rv);
  if (session == nullptr) return call.done(rv);
  // Null with length 0 is valid empty input. Null with any other length is an error, and conclude
  // ends the operation for it.
  if (pIn == nullptr && ulInLen != 0) return call.done(conclude(*session, op, CKR_ARGUMENTS_BAD, pOut));
  // The transform runs for a length query too, since the size to report is that of the real
  // output.
  rv = produce_output(call, entry, transform(bytes_of(pIn, ulInLen)), pOut, pulOutLen);
  // An update never ends the operation on success.
  if (is_update && rv == CKR_OK) return call.done(rv);
  // Updates arrive here only with an error: a buffer that was too small keeps the operation, other
  // errors end it. Single-part calls come here with success as well.
  return call.done(conclude(*session, op, rv, pOut));
}

CK_RV single_part(Entry entry, Operation op, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn,
                  CK_ULONG ulInLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, const char *names[4],
                  Bytes (*transform)(const Bytes &)) {
  return transform_part(entry, op, hSession, pIn, ulInLen, pOut, pulOutLen, names, transform, false);
}

// The transform is fixed to xored because encryption and decryption are the users. Each part is
// transformed on its own and not stored in the session, which leaves nothing for the final call to
// produce.
CK_RV update_part(Entry entry, Operation op, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn,
                  CK_ULONG ulInLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, const char *names[4]) {
  return transform_part(entry, op, hSession, pIn, ulInLen, pOut, pulOutLen, names, xored, true);
}

// C_EncryptFinal, C_DecryptFinal, C_DigestFinal, C_SignFinal.
CK_RV final_part(Entry entry, Operation op, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut,
                 CK_ULONG_PTR pulOutLen, const char *buffer, const char *length,
                 Bytes (*transform)(const Bytes &)) {
  Call call(entry);
  call.log().num("hSession", hSession);
  log_output(call, buffer, pOut, length, pulOutLen);
  if (auto rv = call.scripted()) return call.done(output_result(call, *rv, pOut, pulOutLen));
  CK_RV rv;
  Session *session = active(call, hSession, op, rv);
  if (session == nullptr) return call.done(rv);
  // The gathered input is read but not consumed, so a length query followed by the real call
  // computes the same output twice. A null transform means an empty final part.
  Bytes natural = transform != nullptr ? transform(session->input[op]) : Bytes();
  rv = produce_output(call, entry, natural, pOut, pulOutLen);
  // This holds for empty output too: C_EncryptFinal with a null buffer counts as a length query
  // and leaves the operation active, so a caller must pass a non-null buffer to finish.
  return call.done(conclude(*session, op, rv, pOut));
}

// C_DigestUpdate, C_SignUpdate, C_VerifyUpdate: input only.
CK_RV gather(Entry entry, Operation op, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
             CK_ULONG ulPartLen) {
  Call call(entry);
  call.log().num("hSession", hSession);
  log_bytes(call.log(), "pPart", pPart, ulPartLen);
  log_address(call.log(), "pPart", pPart);
  call.log().num("ulPartLen", ulPartLen);
  if (auto rv = call.scripted()) return call.done(*rv);
  CK_RV rv;
  Session *session = active(call, hSession, op, rv);
  if (session == nullptr) return call.done(rv);
  // There is no output buffer, hence the nullptr; the error code alone makes conclude end the
  // operation.
  if (pPart == nullptr && ulPartLen != 0) return call.done(conclude(*session, op, CKR_ARGUMENTS_BAD, nullptr));
  Bytes part = bytes_of(pPart, ulPartLen);
  // Parts are appended in call order, so the split does not matter: "ab" then "c" gives the same
  // digest as "abc". A part above the limit in bytes_of adds nothing.
  session->input[op].insert(session->input[op].end(), part.begin(), part.end());
  return call.done(CKR_OK);
}

CK_RV init(Entry entry, Operation op, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
           CK_OBJECT_HANDLE hKey) {
  Call call(entry);
  log_init(call, hSession, pMechanism, hKey);
  // A scripted code skips begin, even when it is CKR_OK. The operation is then not active, and a
  // following C_Encrypt answers CKR_OPERATION_NOT_INITIALIZED unless it is scripted as well.
  if (auto rv = call.scripted()) return call.done(*rv);
  return call.done(begin(call, hSession, pMechanism, hKey, op));
}

CK_RV mock_C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey) {
  return init(E_C_EncryptInit, OP_ENCRYPT, hSession, pMechanism, hKey);
}

CK_RV mock_C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                     CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) {
  const char *names[4] = {"pData", "ulDataLen", "pEncryptedData", "pulEncryptedDataLen"};
  return single_part(E_C_Encrypt, OP_ENCRYPT, hSession, pData, ulDataLen, pEncryptedData,
                     pulEncryptedDataLen, names, xored);
}

CK_RV mock_C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                           CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  const char *names[4] = {"pPart", "ulPartLen", "pEncryptedPart", "pulEncryptedPartLen"};
  return update_part(E_C_EncryptUpdate, OP_ENCRYPT, hSession, pPart, ulPartLen, pEncryptedPart,
                     pulEncryptedPartLen, names);
}

CK_RV mock_C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                          CK_ULONG_PTR pulLastEncryptedPartLen) {
  // The null transform fits C_EncryptUpdate, which has already returned all the output.
  return final_part(E_C_EncryptFinal, OP_ENCRYPT, hSession, pLastEncryptedPart,
                    pulLastEncryptedPartLen, "pLastEncryptedPart", "pulLastEncryptedPartLen",
                    nullptr);
}

CK_RV mock_C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey) {
  return init(E_C_DecryptInit, OP_DECRYPT, hSession, pMechanism, hKey);
}

CK_RV mock_C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,
                     CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  const char *names[4] = {"pEncryptedData", "ulEncryptedDataLen", "pData", "pulDataLen"};
  return single_part(E_C_Decrypt, OP_DECRYPT, hSession, pEncryptedData, ulEncryptedDataLen, pData,
                     pulDataLen, names, xored);
}

CK_RV mock_C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                           CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  const char *names[4] = {"pEncryptedPart", "ulEncryptedPartLen", "pPart", "pulPartLen"};
  return update_part(E_C_DecryptUpdate, OP_DECRYPT, hSession, pEncryptedPart, ulEncryptedPartLen,
                     pPart, pulPartLen, names);
}

CK_RV mock_C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart,
                          CK_ULONG_PTR pulLastPartLen) {
  return final_part(E_C_DecryptFinal, OP_DECRYPT, hSession, pLastPart, pulLastPartLen,
                    "pLastPart", "pulLastPartLen", nullptr);
}

CK_RV mock_C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism) {
  Call call(E_C_DigestInit);
  call.log().num("hSession", hSession);
  log_mechanism(call.log(), "pMechanism", pMechanism);
  if (auto rv = call.scripted()) return call.done(*rv);
  // A digest has no key, so 0 is stored in the key slot.
  return call.done(begin(call, hSession, pMechanism, 0, OP_DIGEST));
}

CK_RV mock_C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                    CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  const char *names[4] = {"pData", "ulDataLen", "pDigest", "pulDigestLen"};
  return single_part(E_C_Digest, OP_DIGEST, hSession, pData, ulDataLen, pDigest, pulDigestLen,
                     names, digest_of);
}

CK_RV mock_C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return gather(E_C_DigestUpdate, OP_DIGEST, hSession, pPart, ulPartLen);
}

// Adds the key to the running digest as if its bytes had come through C_DigestUpdate. The handle
// is not looked up, so one that names no object is accepted.
CK_RV mock_C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
  Call call(E_C_DigestKey);
  call.log().num("hSession", hSession).num("hKey", hKey);
  if (auto rv = call.scripted()) return call.done(*rv);
  CK_RV rv;
  Session *session = active(call, hSession, OP_DIGEST, rv);
  if (session == nullptr) return call.done(rv);
  // The key's handle stands in for its value.
  for (std::size_t i = 0; i < sizeof hKey; ++i) {
    // Low byte first: handle 100 adds 0x64 and then zeros. The number of bytes is the width of the
    // handle type, so the digest differs between platforms with 4-byte and 8-byte handles.
    session->input[OP_DIGEST].push_back(static_cast<CK_BYTE>(hKey >> (8 * i)));
  }
  return call.done(CKR_OK);
}

CK_RV mock_C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  return final_part(E_C_DigestFinal, OP_DIGEST, hSession, pDigest, pulDigestLen, "pDigest",
                    "pulDigestLen", digest_of);
}

CK_RV mock_C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey) {
  return init(E_C_SignInit, OP_SIGN, hSession, pMechanism, hKey);
}

CK_RV mock_C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                  CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  const char *names[4] = {"pData", "ulDataLen", "pSignature", "pulSignatureLen"};
  return single_part(E_C_Sign, OP_SIGN, hSession, pData, ulDataLen, pSignature, pulSignatureLen,
                     names, signature_of);
}

CK_RV mock_C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return gather(E_C_SignUpdate, OP_SIGN, hSession, pPart, ulPartLen);
}

CK_RV mock_C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                       CK_ULONG_PTR pulSignatureLen) {
  // Signs the concatenated parts, so for the same bytes the result equals that of C_Sign, as long
  // as no single input exceeds the limit in bytes_of.
  return final_part(E_C_SignFinal, OP_SIGN, hSession, pSignature, pulSignatureLen, "pSignature",
                    "pulSignatureLen", signature_of);
}

CK_RV mock_C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey) {
  return init(E_C_VerifyInit, OP_VERIFY, hSession, pMechanism, hKey);
}

CK_RV mock_C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                    CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  Call call(E_C_Verify);
  call.log().num("hSession", hSession);
  log_bytes(call.log(), "pData", pData, ulDataLen);
  call.log().num("ulDataLen", ulDataLen);
  log_bytes(call.log(), "pSignature", pSignature, ulSignatureLen);
  call.log().num("ulSignatureLen", ulSignatureLen);
  if (auto rv = call.scripted()) return call.done(*rv);
  CK_RV rv;
  Session *session = active(call, hSession, OP_VERIFY, rv);
  if (session == nullptr) return call.done(rv);
  // The signature is logged but not compared with signature_of, so a test that needs a mismatch
  // must script the return code. Null is accepted when its length is 0.
  rv = ((pData == nullptr && ulDataLen != 0) || (pSignature == nullptr && ulSignatureLen != 0))
           ? CKR_ARGUMENTS_BAD
           : CKR_OK;
  // Called directly instead of through conclude: verification has no output and so no length
  // query, and both outcomes end the operation.
  end_operation(*session, OP_VERIFY);
  return call.done(rv);
}

// The gathered bytes do not affect the verdict; C_VerifyFinal drops them unread when it ends the
// operation.
CK_RV mock_C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return gather(E_C_VerifyUpdate, OP_VERIFY, hSession, pPart, ulPartLen);
}

CK_RV mock_C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  Call call(E_C_VerifyFinal);
  call.log().num("hSession", hSession);
  log_bytes(call.log(), "pSignature", pSignature, ulSignatureLen);
  call.log().num("ulSignatureLen", ulSignatureLen);
  if (auto rv = call.scripted()) return call.done(*rv);
  CK_RV rv;
  Session *session = active(call, hSession, OP_VERIFY, rv);
  if (session == nullptr) return call.done(rv);
  rv = (pSignature == nullptr && ulSignatureLen != 0) ? CKR_ARGUMENTS_BAD : CKR_OK;
  // As in C_Verify, a bad argument ends the operation too, so the caller must start again with
  // C_VerifyInit.
  end_operation(*session, OP_VERIFY);
  return call.done(rv);
}

}  // namespace mock
