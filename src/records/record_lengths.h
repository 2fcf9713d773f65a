// What each pointer member of a mechanism parameter record tells the
// provider about the size of the memory it addresses: the length members
// that go with it (in bytes or in bits), or the fixed size the standard
// gives. The binding compares them with the size of what the member was set
// to before a provider reads the record, since the provider trusts them and
// reads, or for the IVs, tags and MACs it produces writes, that many bytes.
//
// The 3.0 records are here too: a mechanism of either module may carry one.
#ifndef TARNWICK_RECORD_LENGTHS_H
#define TARNWICK_RECORD_LENGTHS_H

#include <cstddef>
#include <cstring>

#include "pkcs11_types.h"
#include "pkcs11_v30.h"

namespace tarnwick {

enum class Extent { kBytes, kBits, kFixed };

struct LengthMember {
  const char *name;    // the length member; for kFixed, the pointer member
  std::size_t offset;  // of the length member (unused for kFixed)
  Extent extent;
  unsigned long long fixed;  // for kFixed: the bytes the provider uses
};

// A pointer member and its length members (one or two; an unused entry
// has no name).
struct PointerMember {
  const char *name;
  std::size_t offset;
  LengthMember lengths[2];
};

struct RecordLayout {
  const char *type;
  std::size_t size;
  const PointerMember *members;
  std::size_t count;
};

#define TARNWICK_BYTES(R, M) {#M, offsetof(R, M), Extent::kBytes, 0}
#define TARNWICK_BITS(R, M) {#M, offsetof(R, M), Extent::kBits, 0}

// The records a mechanism's pParameter, or a message's parameter, may be set
// to, with their sizes; the box of an object handle has no pointer member.
inline const RecordLayout *record_layout(const char *type, std::size_t type_length) {
  static const PointerMember mechanism[] = {
      {"pParameter", offsetof(CK_MECHANISM, pParameter), {TARNWICK_BYTES(CK_MECHANISM, ulParameterLen)}}};
  static const PointerMember gcm[] = {
      {"pIv", offsetof(CK_GCM_PARAMS, pIv),
       {TARNWICK_BYTES(CK_GCM_PARAMS, ulIvLen), TARNWICK_BITS(CK_GCM_PARAMS, ulIvBits)}},
      {"pAAD", offsetof(CK_GCM_PARAMS, pAAD), {TARNWICK_BYTES(CK_GCM_PARAMS, ulAADLen)}}};
  static const PointerMember oaep[] = {{"pSourceData", offsetof(CK_RSA_PKCS_OAEP_PARAMS, pSourceData),
                                        {TARNWICK_BYTES(CK_RSA_PKCS_OAEP_PARAMS, ulSourceDataLen)}}};
  static const PointerMember ecdh[] = {
      {"pSharedData", offsetof(CK_ECDH1_DERIVE_PARAMS, pSharedData),
       {TARNWICK_BYTES(CK_ECDH1_DERIVE_PARAMS, ulSharedDataLen)}},
      {"pPublicData", offsetof(CK_ECDH1_DERIVE_PARAMS, pPublicData),
       {TARNWICK_BYTES(CK_ECDH1_DERIVE_PARAMS, ulPublicDataLen)}}};
  static const PointerMember string_data[] = {{"pData", offsetof(CK_KEY_DERIVATION_STRING_DATA, pData),
                                               {TARNWICK_BYTES(CK_KEY_DERIVATION_STRING_DATA, ulLen)}}};
  static const PointerMember eddsa[] = {{"pContextData", offsetof(CK_EDDSA_PARAMS, pContextData),
                                         {TARNWICK_BYTES(CK_EDDSA_PARAMS, ulContextDataLen)}}};
  static const PointerMember gcm_message[] = {
      {"pIv", offsetof(CK_GCM_MESSAGE_PARAMS, pIv), {TARNWICK_BYTES(CK_GCM_MESSAGE_PARAMS, ulIvLen)}},
      {"pTag", offsetof(CK_GCM_MESSAGE_PARAMS, pTag), {TARNWICK_BITS(CK_GCM_MESSAGE_PARAMS, ulTagBits)}}};
  static const PointerMember ccm_message[] = {
      {"pNonce", offsetof(CK_CCM_MESSAGE_PARAMS, pNonce), {TARNWICK_BYTES(CK_CCM_MESSAGE_PARAMS, ulNonceLen)}},
      {"pMAC", offsetof(CK_CCM_MESSAGE_PARAMS, pMAC), {TARNWICK_BYTES(CK_CCM_MESSAGE_PARAMS, ulMACLen)}}};
  static const PointerMember chacha20[] = {
      {"pBlockCounter", offsetof(CK_CHACHA20_PARAMS, pBlockCounter),
       {TARNWICK_BITS(CK_CHACHA20_PARAMS, blockCounterBits)}},
      {"pNonce", offsetof(CK_CHACHA20_PARAMS, pNonce), {TARNWICK_BITS(CK_CHACHA20_PARAMS, ulNonceBits)}}};
  static const PointerMember poly1305[] = {
      {"pNonce", offsetof(CK_SALSA20_CHACHA20_POLY1305_PARAMS, pNonce),
       {TARNWICK_BYTES(CK_SALSA20_CHACHA20_POLY1305_PARAMS, ulNonceLen)}},
      {"pAAD", offsetof(CK_SALSA20_CHACHA20_POLY1305_PARAMS, pAAD),
       {TARNWICK_BYTES(CK_SALSA20_CHACHA20_POLY1305_PARAMS, ulAADLen)}}};
  static const PointerMember poly1305_message[] = {
      {"pNonce", offsetof(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS, pNonce),
       {TARNWICK_BYTES(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS, ulNonceLen)}},
      {"pTag", offsetof(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS, pTag), {{"pTag", 0, Extent::kFixed, 16}}}};
  static const PointerMember hkdf[] = {
      {"pSalt", offsetof(CK_HKDF_PARAMS, pSalt), {TARNWICK_BYTES(CK_HKDF_PARAMS, ulSaltLen)}},
      {"pInfo", offsetof(CK_HKDF_PARAMS, pInfo), {TARNWICK_BYTES(CK_HKDF_PARAMS, ulInfoLen)}}};
#define TARNWICK_RECORD(R, MEMBERS) {#R, sizeof(R), MEMBERS, sizeof(MEMBERS) / sizeof(PointerMember)}
#define TARNWICK_PLAIN_RECORD(R) {#R, sizeof(R), nullptr, 0}
  static const RecordLayout layouts[] = {
      TARNWICK_RECORD(CK_MECHANISM, mechanism),
      TARNWICK_RECORD(CK_GCM_PARAMS, gcm),
      TARNWICK_RECORD(CK_RSA_PKCS_OAEP_PARAMS, oaep),
      TARNWICK_RECORD(CK_ECDH1_DERIVE_PARAMS, ecdh),
      TARNWICK_RECORD(CK_KEY_DERIVATION_STRING_DATA, string_data),
      TARNWICK_RECORD(CK_EDDSA_PARAMS, eddsa),
      TARNWICK_PLAIN_RECORD(CK_RSA_PKCS_PSS_PARAMS),
      TARNWICK_PLAIN_RECORD(CK_AES_CTR_PARAMS),
      TARNWICK_PLAIN_RECORD(CK_EXTRACT_PARAMS),
      TARNWICK_PLAIN_RECORD(CK_OBJECT_HANDLE),
      TARNWICK_RECORD(CK_GCM_MESSAGE_PARAMS, gcm_message),
      TARNWICK_RECORD(CK_CCM_MESSAGE_PARAMS, ccm_message),
      TARNWICK_RECORD(CK_CHACHA20_PARAMS, chacha20),
      TARNWICK_RECORD(CK_SALSA20_CHACHA20_POLY1305_PARAMS, poly1305),
      TARNWICK_RECORD(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS, poly1305_message),
      TARNWICK_RECORD(CK_HKDF_PARAMS, hkdf),
  };
#undef TARNWICK_RECORD
#undef TARNWICK_PLAIN_RECORD
  for (const RecordLayout &layout : layouts) {
    if (std::strlen(layout.type) == type_length && std::memcmp(layout.type, type, type_length) == 0) return &layout;
  }
  return nullptr;
}

#undef TARNWICK_BYTES
#undef TARNWICK_BITS

// The pointer member at offset in record (records may be packed).
inline const void *pointer_member(const void *record, std::size_t offset) {
  const void *value;
  std::memcpy(&value, static_cast<const unsigned char *>(record) + offset, sizeof value);
  return value;
}

// The value of a length member, and the bytes it makes the provider use.
inline unsigned long long length_member(const void *record, const LengthMember &length) {
  if (length.extent == Extent::kFixed) return length.fixed;
  CK_ULONG value;
  std::memcpy(&value, static_cast<const unsigned char *>(record) + length.offset, sizeof value);
  return value;
}

inline unsigned long long bytes_used(unsigned long long value, Extent extent) {
  return extent == Extent::kBits ? value / 8 + (value % 8 != 0) : value;
}

}  // namespace tarnwick

#endif  // TARNWICK_RECORD_LENGTHS_H
