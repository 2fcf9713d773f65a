// Key management and random numbers. A wrapped key is, by default, 16 bytes:
// the wrapping key's handle and the wrapped key's handle, 8 bytes each,
// little-endian. Random bytes come from a counter, so runs repeat exactly.
#include <cstring>

#include "mock_entries.h"
#include "mock_state.h"

namespace mock {

namespace {

// Writes the low byte first: 0x0102 becomes 02 01 and six zero bytes. The value is widened before
// the shift because CK_ULONG is only 32 bits on some platforms, where shifting it by 32 or more
// would be undefined; there the upper four bytes come out as zero.
void append_u64(Bytes &out, CK_ULONG v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<CK_BYTE>(static_cast<unsigned long long>(v) >> (8 * i)));
}

// A null template is acceptable only when it claims no attributes: null with count 0 passes, null
// with count 2 does not.
bool template_ok(CK_ATTRIBUTE_PTR p, CK_ULONG count) { return p != nullptr || count == 0; }

// Shared prologue of the key-creating entries; CKR_OK when the key may be made.
CK_RV check_key_call(Call &call, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism) {
  // The order decides which error a caller sees when several apply: library state first, then the
  // session, then the mechanism pointer. The mechanism's type is not compared with the token's
  // list, so these entries take any type.
  if (CK_RV rv = call.ready()) return rv;
  if (session_of(call.st(), hSession) == nullptr) return CKR_SESSION_HANDLE_INVALID;
  if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
  return CKR_OK;
}

// The stored object is the copied template under a fresh handle; no key value is computed and the
// mechanism has no influence. Callers run template_ok first, because the pointer and count are
// passed on unchecked.
CK_OBJECT_HANDLE store_key(State &s, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG count) {
  CK_OBJECT_HANDLE h = new_object_handle(s);
  s.objects[h] = copy_template(pTemplate, count);
  return h;
}

}  // namespace

CK_RV mock_C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                         CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
  Call call(E_C_GenerateKey);
  call.log().num("hSession", hSession);
  log_mechanism(call.log(), "pMechanism", pMechanism);
  log_template(call.log(), "pTemplate", pTemplate, ulCount);
  call.log().num("ulCount", ulCount);
  log_ulong_ptr(call.log(), "phKey", phKey);
  if (auto rv = call.scripted()) return call.done(handle_result(call, *rv, phKey));
  CK_RV rv = check_key_call(call, hSession, pMechanism);
  // Looks at the remaining arguments only when the shared checks passed, so an earlier error is
  // not replaced. An unknown session together with a null phKey reports
  // CKR_SESSION_HANDLE_INVALID, not CKR_ARGUMENTS_BAD.
  if (rv == CKR_OK && (phKey == nullptr || !template_ok(pTemplate, ulCount))) rv = CKR_ARGUMENTS_BAD;
  // Nothing has been stored up to this point, so a failing call leaves the object map as it was.
  if (rv != CKR_OK) return call.done(handle_result(call, rv, phKey));
  *phKey = store_key(call.st(), pTemplate, ulCount);
  return call.done(CKR_OK);
}

CK_RV mock_C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                             CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                             CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                             CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey,
                             CK_OBJECT_HANDLE_PTR phPrivateKey) {
  Call call(E_C_GenerateKeyPair);
  call.log().num("hSession", hSession);
  log_mechanism(call.log(), "pMechanism", pMechanism);
  log_template(call.log(), "pPublicKeyTemplate", pPublicKeyTemplate, ulPublicKeyAttributeCount);
  call.log().num("ulPublicKeyAttributeCount", ulPublicKeyAttributeCount);
  log_template(call.log(), "pPrivateKeyTemplate", pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
  call.log().num("ulPrivateKeyAttributeCount", ulPrivateKeyAttributeCount);
  log_ulong_ptr(call.log(), "phPublicKey", phPublicKey);
  log_ulong_ptr(call.log(), "phPrivateKey", phPrivateKey);
  // The pair has two output handles but one return value. Each handle goes through handle_result
  // under its own index, 0 for the public key and 1 for the private key, and rv is then reported
  // once.
  auto fail = [&](CK_RV rv) {
    handle_result(call, rv, phPublicKey, 0);
    handle_result(call, rv, phPrivateKey, 1);
    return call.done(rv);
  };
  if (auto rv = call.scripted()) return fail(*rv);
  CK_RV rv = check_key_call(call, hSession, pMechanism);
  // Both output pointers and both templates are checked before either key is stored, so these
  // failures cannot leave half a pair in the object map.
  if (rv == CKR_OK && (phPublicKey == nullptr || phPrivateKey == nullptr ||
                       !template_ok(pPublicKeyTemplate, ulPublicKeyAttributeCount) ||
                       !template_ok(pPrivateKeyTemplate, ulPrivateKeyAttributeCount))) {
    rv = CKR_ARGUMENTS_BAD;
  }
  if (rv != CKR_OK) return fail(rv);
  State &s = call.st();
  // The public key is stored first and so takes its handle first; swapping these lines would
  // change which handle each key receives.
  CK_OBJECT_HANDLE pub = store_key(s, pPublicKeyTemplate, ulPublicKeyAttributeCount);
  CK_OBJECT_HANDLE priv = store_key(s, pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
  *phPublicKey = pub;
  *phPrivateKey = priv;
  return call.done(CKR_OK);
}

CK_RV mock_C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                     CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey,
                     CK_ULONG_PTR pulWrappedKeyLen) {
  Call call(E_C_WrapKey);
  call.log().num("hSession", hSession);
  log_mechanism(call.log(), "pMechanism", pMechanism);
  call.log().num("hWrappingKey", hWrappingKey).num("hKey", hKey);
  log_pointer(call.log(), "pWrappedKey", pWrappedKey);
  log_ulong_ptr(call.log(), "pulWrappedKeyLen", pulWrappedKeyLen);
  if (auto rv = call.scripted()) return call.done(length_result(call, *rv, pulWrappedKeyLen));
  if (CK_RV rv = check_key_call(call, hSession, pMechanism)) return call.done(rv);
  // Neither handle is looked up among the objects; the output only records which two were passed,
  // so a test can read them back. Wrapping key 5 and key 9 give 05 and seven zero bytes, then 09
  // and seven zero bytes.
  Bytes wrapped;
  append_u64(wrapped, hWrappingKey);
  append_u64(wrapped, hKey);
  // The output pointer and length pointer have not been checked here; they go to produce_output as
  // the caller gave them, along with the default bytes.
  return call.done(produce_output(call, E_C_WrapKey, wrapped, pWrappedKey, pulWrappedKeyLen));
}

CK_RV mock_C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                       CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,
                       CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                       CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  Call call(E_C_UnwrapKey);
  call.log().num("hSession", hSession);
  log_mechanism(call.log(), "pMechanism", pMechanism);
  call.log().num("hUnwrappingKey", hUnwrappingKey);
  log_bytes(call.log(), "pWrappedKey", pWrappedKey, ulWrappedKeyLen);
  call.log().num("ulWrappedKeyLen", ulWrappedKeyLen);
  log_template(call.log(), "pTemplate", pTemplate, ulAttributeCount);
  call.log().num("ulAttributeCount", ulAttributeCount);
  log_ulong_ptr(call.log(), "phKey", phKey);
  if (auto rv = call.scripted()) return call.done(handle_result(call, *rv, phKey));
  CK_RV rv = check_key_call(call, hSession, pMechanism);
  // The wrapped bytes must be present, but neither their content nor their length is examined. The
  // new object is built from the template alone, so unwrapping the output of mock_C_WrapKey does
  // not bring back the attributes of the key that was wrapped.
  if (rv == CKR_OK && (phKey == nullptr || pWrappedKey == nullptr ||
                       !template_ok(pTemplate, ulAttributeCount))) {
    rv = CKR_ARGUMENTS_BAD;
  }
  if (rv != CKR_OK) return call.done(handle_result(call, rv, phKey));
  *phKey = store_key(call.st(), pTemplate, ulAttributeCount);
  return call.done(CKR_OK);
}

CK_RV mock_C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                       CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate,
                       CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  Call call(E_C_DeriveKey);
  call.log().num("hSession", hSession);
  log_mechanism(call.log(), "pMechanism", pMechanism);
  // The base key's handle is only logged. It is not looked up, and the derived object takes
  // nothing from it, so a test that cares about the base key has to check the log.
  call.log().num("hBaseKey", hBaseKey);
  log_template(call.log(), "pTemplate", pTemplate, ulAttributeCount);
  call.log().num("ulAttributeCount", ulAttributeCount);
  log_ulong_ptr(call.log(), "phKey", phKey);
  if (auto rv = call.scripted()) return call.done(handle_result(call, *rv, phKey));
  CK_RV rv = check_key_call(call, hSession, pMechanism);
  if (rv == CKR_OK && (phKey == nullptr || !template_ok(pTemplate, ulAttributeCount))) {
    rv = CKR_ARGUMENTS_BAD;
  }
  if (rv != CKR_OK) return call.done(handle_result(call, rv, phKey));
  *phKey = store_key(call.st(), pTemplate, ulAttributeCount);
  return call.done(CKR_OK);
}

// The seed is logged and then dropped. It does not touch random_counter, so seeding leaves the
// bytes of later mock_C_GenerateRandom calls unchanged.
CK_RV mock_C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
  Call call(E_C_SeedRandom);
  call.log().num("hSession", hSession);
  log_bytes(call.log(), "pSeed", pSeed, ulSeedLen);
  call.log().num("ulSeedLen", ulSeedLen);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  if (session_of(call.st(), hSession) == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  // An empty seed may come with a null pointer; only a null pointer with a nonzero length is
  // refused.
  if (pSeed == nullptr && ulSeedLen != 0) return call.done(CKR_ARGUMENTS_BAD);
  return call.done(CKR_OK);
}

CK_RV mock_C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen) {
  Call call(E_C_GenerateRandom);
  call.log().num("hSession", hSession);
  log_pointer(call.log(), "RandomData", RandomData);
  call.log().num("ulRandomLen", ulRandomLen);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  if (session_of(s, hSession) == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  if (RandomData == nullptr && ulRandomLen != 0) return call.done(CKR_ARGUMENTS_BAD);
  // The scripted bytes are read but not consumed here, so each call starts again from the first of
  // them.
  const auto &scripted = s.outputs[E_C_GenerateRandom].bytes;
  for (CK_ULONG i = 0; i < ulRandomLen; ++i) {
    // Scripted bytes cover the start of the buffer and the counter fills the rest: with three
    // scripted bytes and a request for five, the last two come from the counter.
    if (scripted && i < scripted->size()) {
      RandomData[i] = (*scripted)[i];
    } else {
      // The cast keeps the low eight bits. Counter values 0, 1 and 2 give 11, 48 and 85, and 7
      // gives 270, stored as 14. As 37 is odd, 256 consecutive counter values produce each byte
      // value once.
      RandomData[i] = static_cast<CK_BYTE>(s.random_counter * 37 + 11);
      // Advances only for bytes the counter supplied, so scripted bytes do not shift the sequence.
      // The counter lives in the state, so the next call carries on where this one stopped.
      ++s.random_counter;
    }
  }
  return call.done(CKR_OK);
}

}  // namespace mock
