// The PKCS #11 3.0 interface of the test provider: the CK_FUNCTION_LIST_3_0
// (the 68 v2.x entries, then the 24 of 3.0), the C_GetInterfaceList and
// C_GetInterface exports, and the 3.0 entries.
//
// Messages: encryption and decryption XOR every byte with 0x5A, as the
// single-part forms do. For CKM_AES_GCM (CK_GCM_MESSAGE_PARAMS), CKM_AES_CCM
// (CK_CCM_MESSAGE_PARAMS) and CKM_CHACHA20_POLY1305
// (CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS) the parameter must have its
// record's size; a generator other than CKG_NO_GENERATE makes the token
// write a fresh IV (encryption only) or nonce (bytes 0xA0, 0xA1, ... plus the count of IVs made
// so far) when the message starts; the tag or MAC is tag_of(IV or nonce,
// associated data, plaintext), written on encryption and checked on
// decryption (CKR_AEAD_DECRYPT_FAILED). The one-shot form and Begin with
// Next parts give the same bytes. A message signature is the 32 bytes of
// tag_of(empty, empty, data); verification compares with it
// (CKR_SIGNATURE_INVALID).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "../../src/ext/pkcs11/pkcs11_v30_constants.h"
#include "../../src/pkcs11/pkcs11_constants.h"
#include "mock_control.h"
#include "mock_entries.h"
#include "mock_operations.h"
#include "mock_state.h"

namespace mock {

namespace {

// The version and then both macro lists are expanded straight into the initialiser, so the macros
// must name the functions in the order of the structure's members.
CK_FUNCTION_LIST_3_0 list_3_0 = {
    {3, 0},
#define TARNWICK_MOCK_LIST_ENTRY(name, params, args) mock_##name,
    TARNWICK_PKCS11_FUNCTIONS(TARNWICK_MOCK_LIST_ENTRY)
    TARNWICK_PKCS11_V30_FUNCTIONS(TARNWICK_MOCK_LIST_ENTRY)
#undef TARNWICK_MOCK_LIST_ENTRY
};

// A vendor interface: its list is only a version, never called.
CK_VERSION vendor_list = {1, 0};

CK_CHAR kStandardName[] = "PKCS 11";
CK_CHAR kVendorName[] = "Tarnwick Mock";
// Must equal the number of records that interfaces() fills; it sizes the arrays and is the count
// reported to callers.
constexpr CK_ULONG kInterfaceCount = 3;

using ProvidedInterface = tarnwick::provided::CK_INTERFACE;

// The interfaces in the order the provider reports them.
void interfaces(const State &s, ProvidedInterface out[kInterfaceCount]) {
  // The order matters to C_GetInterface, which takes the first match: a request without name,
  // version or flags gets the 3.0 list. Only this record carries the flags a test can set.
  out[0] = ProvidedInterface{kStandardName, &list_3_0, s.interface_flags};
  // The same name as the record before it, so only the version tells a caller's request for the
  // older list apart.
  out[1] = ProvidedInterface{kStandardName, function_list(), 0};
  out[2] = ProvidedInterface{kVendorName, &vendor_list, 0};
}

// Interface records handed out by C_GetInterface: the provider's memory.
ProvidedInterface handed_out[kInterfaceCount];

// Used for ChaCha20-Poly1305, whose message record has no field for the tag's length.
constexpr CK_ULONG kTagBytes = 16;
constexpr CK_ULONG kSignatureBytes = 32;

// FNV-1a over the three parts, each preceded by its length, stretched to n
// bytes: stable and sensitive to every byte.
Bytes tag_of(const Bytes &iv, const Bytes &associated, const Bytes &plaintext, CK_ULONG n) {
  // Each round hashes all three parts and yields up to 8 bytes, with the round number changing the
  // start value. 16 bytes take two rounds; 12 take two as well, the second giving 4. For n = 0 the
  // result is empty.
  Bytes out;
  for (std::uint64_t seed = 0; out.size() < n; ++seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (const Bytes *part : {&iv, &associated, &plaintext}) {
      // Hashing the length first keeps the boundaries between parts significant: "ab" then "c"
      // gives another hash input than "a" then "bc", although the joined bytes are equal.
      for (int i = 0; i < 8; ++i) h = (h ^ static_cast<CK_BYTE>(part->size() >> (8 * i))) * 0x100000001b3ULL;
      for (CK_BYTE b : *part) h = (h ^ b) * 0x100000001b3ULL;
    }
    // Takes the hash from its low byte up, so the result doesn't depend on the host's byte order.
    for (int i = 0; i < 8 && out.size() < n; ++i) out.push_back(static_cast<CK_BYTE>(h >> (8 * i)));
  }
  return out;
}

// Where a message parameter keeps its IV (or nonce) and tag (or MAC), for
// the mechanisms with a message record; null fields for the others.
struct AeadFields {
  bool known = false;      // the mechanism has a message record
  bool valid = false;      // the parameter has that record's size
  CK_BYTE *iv = nullptr;
  CK_ULONG iv_len = 0;
  // Set when the record names a generator; start_message acts on it for encryption only.
  bool generate = false;
  CK_BYTE *tag = nullptr;
  CK_ULONG tag_len = 0;
};

// The returned pointers lead into the caller's record and buffers, not to copies. Writing through
// iv or tag is how a fresh IV and the tag reach the caller.
AeadFields aead_fields(CK_MECHANISM_TYPE mechanism, void *p, CK_ULONG len) {
  AeadFields f;
  if (mechanism == CKM_AES_GCM) {
    f.known = true;
    // Leaves known set and valid unset. start_message turns that pair into
    // CKR_MECHANISM_PARAM_INVALID, while a mechanism without a record accepts any parameter.
    if (p == nullptr || len != sizeof(CK_GCM_MESSAGE_PARAMS)) return f;
    auto *r = static_cast<CK_GCM_MESSAGE_PARAMS *>(p);
    // The tag length is given in bits and rounded up to whole bytes: 128 bits give 16 bytes, 100
    // bits give 13.
    f = AeadFields{true, true, r->pIv, r->ulIvLen, r->ivGenerator != CKG_NO_GENERATE, r->pTag,
                   (r->ulTagBits + 7) / 8};
  } else if (mechanism == CKM_AES_CCM) {
    f.known = true;
    if (p == nullptr || len != sizeof(CK_CCM_MESSAGE_PARAMS)) return f;
    auto *r = static_cast<CK_CCM_MESSAGE_PARAMS *>(p);
    f = AeadFields{true, true, r->pNonce, r->ulNonceLen, r->nonceGenerator != CKG_NO_GENERATE, r->pMAC,
                   r->ulMACLen};
  } else if (mechanism == CKM_CHACHA20_POLY1305) {
    f.known = true;
    if (p == nullptr || len != sizeof(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS)) return f;
    auto *r = static_cast<CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS *>(p);
    // This record has no generator field, so the nonce comes from the caller.
    f = AeadFields{true, true, r->pNonce, r->ulNonceLen, false, r->pTag, kTagBytes};
  }
  return f;
}

// The log fields of a message parameter: its bytes, and its record decoded
// when it has the size of one.
void log_parameter(Call &call, void *p, CK_ULONG len) {
  // The raw bytes are logged in any case; the decoded record follows only if the size matches one.
  log_bytes(call.log(), "pParameter", p, len);
  call.log().num("ulParameterLen", len);
  JsonObject params;
  // The record is told by its size alone, because the entries log before they look up the
  // operation and its mechanism. With 8-byte pointers and CK_ULONG the sizes are 48, 56 and 24, so
  // they don't collide.
  if (p != nullptr && len == sizeof(CK_GCM_MESSAGE_PARAMS)) {
    auto *r = static_cast<CK_GCM_MESSAGE_PARAMS *>(p);
    log_bytes(params, "pIv", r->pIv, r->ulIvLen);
    params.num("ulIvLen", r->ulIvLen).num("ulIvFixedBits", r->ulIvFixedBits).num("ivGenerator", r->ivGenerator);
    // Goes through log_pointer and not log_bytes: when an encryption starts, the tag's buffer has
    // not been written yet.
    log_pointer(params, "pTag", r->pTag);
    params.num("ulTagBits", r->ulTagBits);
    call.log().raw("gcm", params.str());
  } else if (p != nullptr && len == sizeof(CK_CCM_MESSAGE_PARAMS)) {
    auto *r = static_cast<CK_CCM_MESSAGE_PARAMS *>(p);
    params.num("ulDataLen", r->ulDataLen);
    log_bytes(params, "pNonce", r->pNonce, r->ulNonceLen);
    params.num("ulNonceLen", r->ulNonceLen).num("ulNonceFixedBits", r->ulNonceFixedBits);
    params.num("nonceGenerator", r->nonceGenerator);
    log_pointer(params, "pMAC", r->pMAC);
    params.num("ulMACLen", r->ulMACLen);
    call.log().raw("ccm", params.str());
  } else if (p != nullptr && len == sizeof(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS)) {
    auto *r = static_cast<CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS *>(p);
    log_bytes(params, "pNonce", r->pNonce, r->ulNonceLen);
    params.num("ulNonceLen", r->ulNonceLen);
    log_pointer(params, "pTag", r->pTag);
    call.log().raw("chacha20_poly1305", params.str());
  }
}

// Maps an entry to its slot in session->messages, so one helper can serve several kinds.
MessageKind kind_of(Entry entry) {
  switch (entry) {
    case E_C_MessageEncryptInit:
    case E_C_EncryptMessage:
    case E_C_EncryptMessageBegin:
    case E_C_EncryptMessageNext:
    case E_C_MessageEncryptFinal:
      return MSG_ENCRYPT;
    case E_C_MessageDecryptInit:
    case E_C_DecryptMessage:
    case E_C_DecryptMessageBegin:
    case E_C_DecryptMessageNext:
    case E_C_MessageDecryptFinal:
      return MSG_DECRYPT;
    case E_C_MessageSignInit:
    case E_C_SignMessage:
    case E_C_SignMessageBegin:
    case E_C_SignMessageNext:
    case E_C_MessageSignFinal:
      return MSG_SIGN;
    // Every entry not listed above counts as verification. A new entry of another kind has to be
    // added to its group, or it would work on the verify slot.
    default:
      return MSG_VERIFY;
  }
}

// The operation of the entry's kind, active on an open session, or null with
// the code to return.
MessageOperation *operation(Call &call, Entry entry, CK_SESSION_HANDLE hSession, CK_RV &rv) {
  // Checks run in a fixed order: provider, session, operation. A null result comes with the error
  // to return.
  rv = call.ready();
  if (rv != CKR_OK) return nullptr;
  Session *session = session_of(call.st(), hSession);
  if (session == nullptr) {
    rv = CKR_SESSION_HANDLE_INVALID;
    return nullptr;
  }
  // A reference into the session, so what callers change through the returned pointer persists
  // between calls.
  MessageOperation &op = session->messages[kind_of(entry)];
  if (!op.active) {
    rv = CKR_OPERATION_NOT_INITIALIZED;
    return nullptr;
  }
  return &op;
}

// A message starts: its IV (made by the token if an encryption asks) and
// associated data.
CK_RV start_message(Call &call, MessageKind kind, MessageOperation &op, void *p, CK_ULONG len,
                    const Bytes &associated) {
  // `op` may be the session's own operation (Begin) or a scratch copy (one-shot form); this
  // function doesn't commit anything to the session by itself.
  AeadFields f = aead_fields(op.mechanism, p, len);
  if (f.known && !f.valid) return CKR_MECHANISM_PARAM_INVALID;
  // The counter moves only when an IV is really written, so a caller's own IV or a decryption
  // doesn't shift the sequence.
  if (kind == MSG_ENCRYPT && f.generate && f.iv != nullptr) {
    CK_ULONG made = call.st().generated_ivs++;
    // Each byte is cut to 8 bits. The first IV of 4 bytes is A0 A1 A2 A3 and the second A1 A2 A3
    // A4, so a test can predict them from the count.
    for (CK_ULONG i = 0; i < f.iv_len; ++i) f.iv[i] = static_cast<CK_BYTE>(0xA0 + i + made);
  }
  // Must follow the generation above, so that the tag covers the fresh IV and not the buffer's old
  // content.
  op.iv = bytes_of(f.iv, f.iv_len);
  op.associated = associated;
  // end_message leaves the gathered plaintext in place, so a new message has to drop that of the
  // previous one.
  op.data.clear();
  return CKR_OK;
}

// A message ends with all its plaintext: the tag written (encryption) or
// checked (decryption).
CK_RV end_message(MessageOperation &op, MessageKind kind, void *p, CK_ULONG len) {
  // Cleared before the tag is checked, so the message is over even when the check fails, and the
  // next one needs its own Begin.
  op.in_message = false;
  // The tag's place and length come from the parameter of this last call, while IV and associated
  // data are those kept when the message started.
  AeadFields f = aead_fields(op.mechanism, p, len);
  // A mechanism without a message record has no tag to write or check, and its message simply
  // ends.
  if (!f.valid || f.tag == nullptr) return CKR_OK;
  Bytes tag = tag_of(op.iv, op.associated, op.data, f.tag_len);
  if (kind == MSG_ENCRYPT) {
    // Writes exactly tag_len bytes, the size that the caller's record states.
    std::copy(tag.begin(), tag.end(), f.tag);
    return CKR_OK;
  }
  return std::equal(tag.begin(), tag.end(), f.tag) ? CKR_OK : CKR_AEAD_DECRYPT_FAILED;
}

// Opens one of the session's message slots. There is one per kind, so a message encryption and a
// message signature can be active side by side.
CK_RV message_init(Entry entry, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey) {
  Call call(entry);
  log_init(call, hSession, pMechanism, hKey);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  Session *session = session_of(call.st(), hSession);
  if (session == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  if (pMechanism == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  MessageOperation &op = session->messages[kind_of(entry)];
  if (op.active) return call.done(CKR_OPERATION_ACTIVE);
  // Starts from a fresh operation so that nothing of an earlier one carries over.
  op = MessageOperation();
  op.active = true;
  // Kept because aead_fields needs it at the start and end of each message. The key handle is only
  // logged.
  op.mechanism = pMechanism->mechanism;
  return call.done(CKR_OK);
}

// Resets the whole slot, even in the middle of a message, whose gathered data is then dropped. The
// kind can be initialised again afterwards.
CK_RV message_final(Entry entry, CK_SESSION_HANDLE hSession) {
  Call call(entry);
  call.log().num("hSession", hSession);
  if (auto rv = call.scripted()) return call.done(*rv);
  CK_RV rv;
  MessageOperation *op = operation(call, entry, hSession, rv);
  if (op == nullptr) return call.done(rv);
  *op = MessageOperation();
  return call.done(CKR_OK);
}

// C_EncryptMessage and C_DecryptMessage.
CK_RV whole_message(Entry entry, CK_SESSION_HANDLE hSession, void *pParameter, CK_ULONG ulParameterLen,
                    CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pIn, CK_ULONG ulInLen,
                    CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, const char *names[4]) {
  Call call(entry);
  call.log().num("hSession", hSession);
  log_parameter(call, pParameter, ulParameterLen);
  log_bytes(call.log(), "pAssociatedData", pAssociatedData, ulAssociatedDataLen);
  call.log().num("ulAssociatedDataLen", ulAssociatedDataLen);
  log_bytes(call.log(), names[0], pIn, ulInLen);
  call.log().num(names[1], ulInLen);
  log_pointer(call.log(), names[2], pOut);
  log_ulong_ptr(call.log(), names[3], pulOutLen);
  if (auto rv = call.scripted()) return call.done(length_result(call, *rv, pulOutLen));
  CK_RV rv;
  MessageOperation *op = operation(call, entry, hSession, rv);
  if (op == nullptr) return call.done(rv);
  // The one-shot form is refused between Begin and the last Next, as both use the same operation.
  if (op->in_message) return call.done(CKR_OPERATION_ACTIVE);
  Bytes in = bytes_of(pIn, ulInLen);
  Bytes out = xored(in);
  // A length query leaves before start_message, so it uses up no generated IV and doesn't check
  // the parameter.
  if (pOut == nullptr) return call.done(produce_output(call, entry, out, pOut, pulOutLen));
  // The message runs on a copy. Whatever its outcome, the session's operation stays active and
  // outside a message, ready for the next call.
  MessageOperation attempt = *op;
  rv = start_message(call, kind_of(entry), attempt, pParameter, ulParameterLen, bytes_of(pAssociatedData, ulAssociatedDataLen));
  if (rv != CKR_OK) return call.done(rv);
  // A decryption releases no plaintext before its tag checked out.
  if (kind_of(entry) == MSG_DECRYPT) {
    // The tag covers the plaintext, which for a decryption is the output.
    attempt.data = out;
    rv = end_message(attempt, MSG_DECRYPT, pParameter, ulParameterLen);
    return call.done(rv != CKR_OK ? rv : produce_output(call, entry, out, pOut, pulOutLen));
  }
  attempt.data = in;
  // The tag is written only after the ciphertext was delivered. start_message has already run, so
  // a call that fails here with a generated IV has used up one number of the sequence.
  rv = produce_output(call, entry, out, pOut, pulOutLen);
  return call.done(rv != CKR_OK ? rv : end_message(attempt, MSG_ENCRYPT, pParameter, ulParameterLen));
}

// C_EncryptMessageBegin and C_DecryptMessageBegin.
CK_RV message_begin(Entry entry, CK_SESSION_HANDLE hSession, void *pParameter, CK_ULONG ulParameterLen,
                    CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen) {
  Call call(entry);
  call.log().num("hSession", hSession);
  log_parameter(call, pParameter, ulParameterLen);
  log_bytes(call.log(), "pAssociatedData", pAssociatedData, ulAssociatedDataLen);
  call.log().num("ulAssociatedDataLen", ulAssociatedDataLen);
  if (auto rv = call.scripted()) return call.done(*rv);
  CK_RV rv;
  MessageOperation *op = operation(call, entry, hSession, rv);
  if (op == nullptr) return call.done(rv);
  if (op->in_message) return call.done(CKR_OPERATION_ACTIVE);
  // Unlike the one-shot form this works on the session's own operation, since IV and associated
  // data must last until the final Next.
  rv = start_message(call, kind_of(entry), *op, pParameter, ulParameterLen, bytes_of(pAssociatedData, ulAssociatedDataLen));
  // Set only on success: after a rejected parameter the caller can call Begin again, and Next is
  // still refused.
  if (rv == CKR_OK) op->in_message = true;
  return call.done(rv);
}

// C_EncryptMessageNext and C_DecryptMessageNext.
CK_RV message_next(Entry entry, CK_SESSION_HANDLE hSession, void *pParameter, CK_ULONG ulParameterLen,
                   CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, CK_FLAGS flags,
                   const char *names[4]) {
  Call call(entry);
  call.log().num("hSession", hSession);
  log_parameter(call, pParameter, ulParameterLen);
  log_bytes(call.log(), names[0], pIn, ulInLen);
  call.log().num(names[1], ulInLen);
  log_pointer(call.log(), names[2], pOut);
  log_ulong_ptr(call.log(), names[3], pulOutLen);
  call.log().num("flags", flags);
  if (auto rv = call.scripted()) return call.done(length_result(call, *rv, pulOutLen));
  CK_RV rv;
  MessageOperation *op = operation(call, entry, hSession, rv);
  if (op == nullptr) return call.done(rv);
  // Also the answer to a Next without a Begin, although the operation itself is active.
  if (!op->in_message) return call.done(CKR_OPERATION_NOT_INITIALIZED);
  Bytes in = bytes_of(pIn, ulInLen);
  Bytes out = xored(in);
  rv = produce_output(call, entry, out, pOut, pulOutLen);
  // A length query or a failed output leaves before the part is gathered, so the repeated call
  // doesn't count it twice.
  if (rv != CKR_OK || pOut == nullptr) return call.done(rv);
  // Both directions gather plaintext, so decryption computes the same tag as encryption did.
  const Bytes &plain = kind_of(entry) == MSG_ENCRYPT ? in : out;
  op->data.insert(op->data.end(), plain.begin(), plain.end());
  // Without this flag the message stays open. Next with 01 02 and then 03 with the flag gathers 01
  // 02 03, hence the same tag as the one-shot form for 01 02 03.
  if (!(flags & CKF_END_OF_MESSAGE)) return call.done(CKR_OK);
  // For a decryption the plaintext of every part, this one included, has been handed out before
  // the tag is checked; only the one-shot form checks first.
  return call.done(end_message(*op, kind_of(entry), pParameter, ulParameterLen));
}

// Depends on the data alone. Neither key nor mechanism enters, so a signature verifies under
// whatever key handle the verification was started with.
Bytes message_signature_of(const Bytes &data) { return tag_of(Bytes(), Bytes(), data, kSignatureBytes); }

// C_SignMessageBegin and C_VerifyMessageBegin.
CK_RV signature_begin(Entry entry, CK_SESSION_HANDLE hSession, void *pParameter, CK_ULONG ulParameterLen) {
  // The parameter is only logged here; signatures use no IV or associated data, so start_message
  // is not involved.
  Call call(entry);
  call.log().num("hSession", hSession);
  log_parameter(call, pParameter, ulParameterLen);
  if (auto rv = call.scripted()) return call.done(*rv);
  CK_RV rv;
  MessageOperation *op = operation(call, entry, hSession, rv);
  if (op == nullptr) return call.done(rv);
  if (op->in_message) return call.done(CKR_OPERATION_ACTIVE);
  op->in_message = true;
  // Removes what a previous message gathered, as ending a message doesn't empty it.
  op->data.clear();
  return call.done(CKR_OK);
}

// Shared by the one-shot and Next forms of signing and verifying. The names are passed in because
// the forms call their input pData or pDataPart.
void log_signature_input(Call &call, CK_SESSION_HANDLE hSession, void *pParameter, CK_ULONG ulParameterLen,
                         CK_BYTE_PTR pData, CK_ULONG ulDataLen, const char *data, const char *data_len) {
  call.log().num("hSession", hSession);
  log_parameter(call, pParameter, ulParameterLen);
  log_bytes(call.log(), data, pData, ulDataLen);
  call.log().num(data_len, ulDataLen);
}

CK_RV verified(const Bytes &data, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  if (pSignature == nullptr) return CKR_ARGUMENTS_BAD;
  // The comparison includes the length, so a correct signature cut to 31 bytes is invalid as well.
  return bytes_of(pSignature, ulSignatureLen) == message_signature_of(data) ? CKR_OK : CKR_SIGNATURE_INVALID;
}

}  // namespace

CK_FUNCTION_LIST_3_0 *function_list_3_0() { return &list_3_0; }

// Answers without the call.ready() check that the session entries make. The usual two calls work:
// a null list returns the count, a second call fills the list.
CK_RV mock_C_GetInterfaceList(CK_INTERFACE_PTR pInterfacesList, CK_ULONG_PTR pulCount) {
  Call call(E_C_GetInterfaceList);
  log_pointer(call.log(), "pInterfacesList", pInterfacesList);
  log_ulong_ptr(call.log(), "pulCount", pulCount);
  if (auto rv = call.scripted()) return call.done(length_result(call, *rv, pulCount));
  if (pulCount == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  if (pInterfacesList == nullptr) {
    *pulCount = kInterfaceCount;
    return call.done(CKR_OK);
  }
  // With room for 2 records the caller gets CKR_BUFFER_TOO_SMALL and a count of 3, and no record
  // is written.
  if (*pulCount < kInterfaceCount) {
    *pulCount = kInterfaceCount;
    return call.done(CKR_BUFFER_TOO_SMALL);
  }
  interfaces(call.st(), pInterfacesList);
  *pulCount = kInterfaceCount;
  return call.done(CKR_OK);
}

CK_RV mock_C_GetInterface(CK_UTF8CHAR_PTR pInterfaceName, CK_VERSION_PTR pVersion,
                          CK_INTERFACE_PTR_PTR ppInterface, CK_FLAGS flags) {
  Call call(E_C_GetInterface);
  if (pInterfaceName == nullptr) {
    call.log().null("pInterfaceName");
  } else {
    call.log().text("pInterfaceName", reinterpret_cast<const char *>(pInterfaceName));
  }
  call.log().flag("pVersion_null", pVersion == nullptr);
  if (pVersion != nullptr) call.log().num("major", pVersion->major).num("minor", pVersion->minor);
  log_pointer(call.log(), "ppInterface", ppInterface);
  call.log().num("flags", flags);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (ppInterface == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  // Built anew for each call, because mock_interface_flags_are can change the flags in between.
  ProvidedInterface offered[kInterfaceCount];
  interfaces(call.st(), offered);
  for (CK_ULONG i = 0; i < kInterfaceCount; ++i) {
    const ProvidedInterface &o = offered[i];
    // Each of the three lists begins with a CK_VERSION, so its address can be read as one. The
    // vendor list is nothing but that version.
    const CK_VERSION *v = static_cast<const CK_VERSION *>(o.pFunctionList);
    // A null name matches every interface.
    if (pInterfaceName != nullptr &&
        std::strcmp(reinterpret_cast<const char *>(pInterfaceName), reinterpret_cast<const char *>(o.pInterfaceName)) != 0) {
      continue;
    }
    // Major and minor must both match exactly; a null version matches any.
    if (pVersion != nullptr && (pVersion->major != v->major || pVersion->minor != v->minor)) continue;
    // Every requested flag must be offered, while extra offered flags do no harm. A request with
    // flags 0 passes for all three.
    if ((o.flags & flags) != flags) continue;
    // `offered` ends with this call, so the record is copied into static memory before its address
    // goes out. The same interface uses the same slot each time, so a later call updates the
    // record that an earlier caller still points to.
    handed_out[i] = o;
    *ppInterface = &handed_out[i];
    return call.done(CKR_OK);
  }
  // Reached when no interface passes all three filters; *ppInterface is then left untouched.
  return call.done(CKR_ARGUMENTS_BAD);
}

// PIN and user name are only logged, not compared with anything; a test that needs a refused login
// scripts it.
CK_RV mock_C_LoginUser(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                       CK_UTF8CHAR_PTR pUsername, CK_ULONG ulUsernameLen) {
  Call call(E_C_LoginUser);
  call.log().num("hSession", hSession).num("userType", userType);
  log_bytes(call.log(), "pPin", pPin, ulPinLen);
  call.log().num("ulPinLen", ulPinLen);
  log_bytes(call.log(), "pUsername", pUsername, ulUsernameLen);
  call.log().num("ulUsernameLen", ulUsernameLen);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  Session *session = session_of(s, hSession);
  if (session == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  // Only the security officer and the normal user can log in here; other types, such as a
  // context-specific login, are refused.
  if (userType != CKU_SO && userType != CKU_USER) return call.done(CKR_USER_TYPE_INVALID);
  // Login state belongs to the slot, not the session: after a login through one session, a second
  // attempt through another session of that slot is refused, whatever its user type.
  if (s.logged_in.count(session->slot)) return call.done(CKR_USER_ALREADY_LOGGED_IN);
  s.logged_in[session->slot] = userType;
  return call.done(CKR_OK);
}

// Several flags may be combined in one call. A flag for an inactive message operation just resets
// an empty slot, and the call still returns CKR_OK.
CK_RV mock_C_SessionCancel(CK_SESSION_HANDLE hSession, CK_FLAGS flags) {
  Call call(E_C_SessionCancel);
  call.log().num("hSession", hSession).num("flags", flags);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  Session *session = session_of(call.st(), hSession);
  if (session == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  // The index is the MessageKind, so these flags must stay in the order of that enumeration.
  const CK_FLAGS message_flags[kMessageKindCount] = {CKF_MESSAGE_ENCRYPT, CKF_MESSAGE_DECRYPT, CKF_MESSAGE_SIGN,
                                                     CKF_MESSAGE_VERIFY};
  for (std::size_t k = 0; k < kMessageKindCount; ++k) {
    if (flags & message_flags[k]) session->messages[k] = MessageOperation();
  }
  // Indexed by Operation in the same way. The assertion below checks only the number of flags, not
  // their order.
  const CK_FLAGS operation_flags[] = {CKF_ENCRYPT, CKF_DECRYPT, CKF_DIGEST,       CKF_SIGN,
                                      CKF_VERIFY,  CKF_FIND_OBJECTS, CKF_SIGN_RECOVER, CKF_VERIFY_RECOVER};
  static_assert(sizeof operation_flags / sizeof operation_flags[0] == kOperationCount, "one flag per operation");
  for (std::size_t op = 0; op < kOperationCount; ++op) {
    if (flags & operation_flags[op]) end_operation(*session, static_cast<Operation>(op));
  }
  return call.done(CKR_OK);
}

CK_RV mock_C_MessageEncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey) {
  return message_init(E_C_MessageEncryptInit, hSession, pMechanism, hKey);
}

CK_RV mock_C_EncryptMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                            CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pPlaintext,
                            CK_ULONG ulPlaintextLen, CK_BYTE_PTR pCiphertext, CK_ULONG_PTR pulCiphertextLen) {
  const char *names[4] = {"pPlaintext", "ulPlaintextLen", "pCiphertext", "pulCiphertextLen"};
  return whole_message(E_C_EncryptMessage, hSession, pParameter, ulParameterLen, pAssociatedData,
                       ulAssociatedDataLen, pPlaintext, ulPlaintextLen, pCiphertext, pulCiphertextLen, names);
}

CK_RV mock_C_EncryptMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                                 CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen) {
  return message_begin(E_C_EncryptMessageBegin, hSession, pParameter, ulParameterLen, pAssociatedData,
                       ulAssociatedDataLen);
}

CK_RV mock_C_EncryptMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                                CK_BYTE_PTR pPlaintextPart, CK_ULONG ulPlaintextPartLen, CK_BYTE_PTR pCiphertextPart,
                                CK_ULONG_PTR pulCiphertextPartLen, CK_FLAGS flags) {
  const char *names[4] = {"pPlaintextPart", "ulPlaintextPartLen", "pCiphertextPart", "pulCiphertextPartLen"};
  return message_next(E_C_EncryptMessageNext, hSession, pParameter, ulParameterLen, pPlaintextPart,
                      ulPlaintextPartLen, pCiphertextPart, pulCiphertextPartLen, flags, names);
}

CK_RV mock_C_MessageEncryptFinal(CK_SESSION_HANDLE hSession) {
  return message_final(E_C_MessageEncryptFinal, hSession);
}

CK_RV mock_C_MessageDecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey) {
  return message_init(E_C_MessageDecryptInit, hSession, pMechanism, hKey);
}

CK_RV mock_C_DecryptMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                            CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pCiphertext,
                            CK_ULONG ulCiphertextLen, CK_BYTE_PTR pPlaintext, CK_ULONG_PTR pulPlaintextLen) {
  const char *names[4] = {"pCiphertext", "ulCiphertextLen", "pPlaintext", "pulPlaintextLen"};
  return whole_message(E_C_DecryptMessage, hSession, pParameter, ulParameterLen, pAssociatedData,
                       ulAssociatedDataLen, pCiphertext, ulCiphertextLen, pPlaintext, pulPlaintextLen, names);
}

CK_RV mock_C_DecryptMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                                 CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen) {
  return message_begin(E_C_DecryptMessageBegin, hSession, pParameter, ulParameterLen, pAssociatedData,
                       ulAssociatedDataLen);
}

CK_RV mock_C_DecryptMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                                CK_BYTE_PTR pCiphertextPart, CK_ULONG ulCiphertextPartLen, CK_BYTE_PTR pPlaintextPart,
                                CK_ULONG_PTR pulPlaintextPartLen, CK_FLAGS flags) {
  const char *names[4] = {"pCiphertextPart", "ulCiphertextPartLen", "pPlaintextPart", "pulPlaintextPartLen"};
  return message_next(E_C_DecryptMessageNext, hSession, pParameter, ulParameterLen, pCiphertextPart,
                      ulCiphertextPartLen, pPlaintextPart, pulPlaintextPartLen, flags, names);
}

CK_RV mock_C_MessageDecryptFinal(CK_SESSION_HANDLE hSession) {
  return message_final(E_C_MessageDecryptFinal, hSession);
}

CK_RV mock_C_MessageSignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey) {
  return message_init(E_C_MessageSignInit, hSession, pMechanism, hKey);
}

// Signs in one call and leaves the operation as it was, so length queries, retries and further
// messages need no new init.
CK_RV mock_C_SignMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                         CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                         CK_ULONG_PTR pulSignatureLen) {
  Call call(E_C_SignMessage);
  log_signature_input(call, hSession, pParameter, ulParameterLen, pData, ulDataLen, "pData", "ulDataLen");
  log_pointer(call.log(), "pSignature", pSignature);
  log_ulong_ptr(call.log(), "pulSignatureLen", pulSignatureLen);
  if (auto rv = call.scripted()) return call.done(length_result(call, *rv, pulSignatureLen));
  CK_RV rv;
  MessageOperation *op = operation(call, E_C_SignMessage, hSession, rv);
  if (op == nullptr) return call.done(rv);
  // While a message is open only Next may continue it.
  if (op->in_message) return call.done(CKR_OPERATION_ACTIVE);
  return call.done(produce_output(call, E_C_SignMessage, message_signature_of(bytes_of(pData, ulDataLen)), pSignature,
                                  pulSignatureLen));
}

CK_RV mock_C_SignMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen) {
  return signature_begin(E_C_SignMessageBegin, hSession, pParameter, ulParameterLen);
}

// Whether this is the last part is told by pulSignatureLen, not by a flag: null means that more
// parts follow.
CK_RV mock_C_SignMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                             CK_BYTE_PTR pDataPart, CK_ULONG ulDataPartLen, CK_BYTE_PTR pSignature,
                             CK_ULONG_PTR pulSignatureLen) {
  Call call(E_C_SignMessageNext);
  log_signature_input(call, hSession, pParameter, ulParameterLen, pDataPart, ulDataPartLen, "pDataPart",
                      "ulDataPartLen");
  log_pointer(call.log(), "pSignature", pSignature);
  log_ulong_ptr(call.log(), "pulSignatureLen", pulSignatureLen);
  if (auto rv = call.scripted()) return call.done(length_result(call, *rv, pulSignatureLen));
  CK_RV rv;
  MessageOperation *op = operation(call, E_C_SignMessageNext, hSession, rv);
  if (op == nullptr) return call.done(rv);
  if (!op->in_message) return call.done(CKR_OPERATION_NOT_INITIALIZED);
  Bytes part = bytes_of(pDataPart, ulDataPartLen);
  if (pulSignatureLen == nullptr) {
    op->data.insert(op->data.end(), part.begin(), part.end());
    return call.done(CKR_OK);
  }
  // The last part is joined to a copy. A length query or a buffer that is too small thus leaves
  // the gathered data alone, and the caller can pass the same part again.
  Bytes all(op->data);
  all.insert(all.end(), part.begin(), part.end());
  rv = produce_output(call, E_C_SignMessageNext, message_signature_of(all), pSignature, pulSignatureLen);
  // Only a delivered signature ends the message. Next with 01 and a null length pointer, then 02
  // with a buffer, signs 01 02 just as C_SignMessage would.
  if (rv == CKR_OK && pSignature != nullptr) op->in_message = false;
  return call.done(rv);
}

CK_RV mock_C_MessageSignFinal(CK_SESSION_HANDLE hSession) { return message_final(E_C_MessageSignFinal, hSession); }

CK_RV mock_C_MessageVerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey) {
  return message_init(E_C_MessageVerifyInit, hSession, pMechanism, hKey);
}

CK_RV mock_C_VerifyMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                           CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  Call call(E_C_VerifyMessage);
  log_signature_input(call, hSession, pParameter, ulParameterLen, pData, ulDataLen, "pData", "ulDataLen");
  log_bytes(call.log(), "pSignature", pSignature, ulSignatureLen);
  call.log().num("ulSignatureLen", ulSignatureLen);
  if (auto rv = call.scripted()) return call.done(*rv);
  CK_RV rv;
  MessageOperation *op = operation(call, E_C_VerifyMessage, hSession, rv);
  if (op == nullptr) return call.done(rv);
  if (op->in_message) return call.done(CKR_OPERATION_ACTIVE);
  // The outcome doesn't touch the operation, so another message can be verified after a mismatch.
  return call.done(verified(bytes_of(pData, ulDataLen), pSignature, ulSignatureLen));
}

CK_RV mock_C_VerifyMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen) {
  return signature_begin(E_C_VerifyMessageBegin, hSession, pParameter, ulParameterLen);
}

CK_RV mock_C_VerifyMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                               CK_BYTE_PTR pDataPart, CK_ULONG ulDataPartLen, CK_BYTE_PTR pSignature,
                               CK_ULONG ulSignatureLen) {
  Call call(E_C_VerifyMessageNext);
  log_signature_input(call, hSession, pParameter, ulParameterLen, pDataPart, ulDataPartLen, "pDataPart",
                      "ulDataPartLen");
  log_bytes(call.log(), "pSignature", pSignature, ulSignatureLen);
  call.log().num("ulSignatureLen", ulSignatureLen);
  if (auto rv = call.scripted()) return call.done(*rv);
  CK_RV rv;
  MessageOperation *op = operation(call, E_C_VerifyMessageNext, hSession, rv);
  if (op == nullptr) return call.done(rv);
  if (!op->in_message) return call.done(CKR_OPERATION_NOT_INITIALIZED);
  Bytes part = bytes_of(pDataPart, ulDataPartLen);
  // Can be gathered straight away, unlike in C_SignMessageNext: verification has no output and so
  // no length query that would repeat the part.
  op->data.insert(op->data.end(), part.begin(), part.end());
  // A null signature marks a part that is not the last, and the message stays open.
  if (pSignature == nullptr) return call.done(CKR_OK);
  // Ends the message before comparing, so a wrong signature ends it too and the next message needs
  // a new Begin.
  op->in_message = false;
  return call.done(verified(op->data, pSignature, ulSignatureLen));
}

CK_RV mock_C_MessageVerifyFinal(CK_SESSION_HANDLE hSession) {
  return message_final(E_C_MessageVerifyFinal, hSession);
}

}  // namespace mock

extern "C" {

// Exported with C linkage under the standard name, so a program that loads the library can look it
// up there; the work is done by the mock_ function.
TARNWICK_MOCK_EXPORT CK_RV C_GetInterfaceList(CK_INTERFACE_PTR pInterfacesList, CK_ULONG_PTR pulCount) {
  return mock::mock_C_GetInterfaceList(pInterfacesList, pulCount);
}

TARNWICK_MOCK_EXPORT CK_RV C_GetInterface(CK_UTF8CHAR_PTR pInterfaceName, CK_VERSION_PTR pVersion,
                                          CK_INTERFACE_PTR_PTR ppInterface, CK_FLAGS flags) {
  return mock::mock_C_GetInterface(pInterfaceName, pVersion, ppInterface, flags);
}

// Takes the provider's lock because interfaces() reads the flags from the shared state. The lists
// that calls fill from then on show the new value.
TARNWICK_MOCK_EXPORT void mock_interface_flags_are(CK_FLAGS flags) {
  std::lock_guard<std::mutex> hold(mock::lock());
  mock::state().interface_flags = flags;
}

}  // extern "C"
