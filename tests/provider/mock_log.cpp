/*
 * Turns the raw arguments of a PKCS #11 call into JSON text. JsonObject appends fields to one
 * growing string, and the log_ functions add a null flag for a pointer, usually followed by its
 * decoded content. Mechanisms and attribute templates are built as separate JSON values and pasted
 * into the outer object with raw(). Caller-supplied lengths are checked against kMaxLoggedBytes
 * before that many bytes are read, and an excessive one is logged as null. Pointers are read at
 * the moment of logging, so an entry has to log its arguments before it writes any output.
 */
#include "mock_log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mock_constants.h"

namespace mock {

namespace {

// Nested attribute arrays deeper than this are logged without their records.
constexpr int kMaxNesting = 4;

std::string quoted(const char *s) {
  std::string out = "\"";
  for (; *s; ++s) {
    // Where char is signed, bytes of 0x80 and above would be negative and fall into the
    // control-character branch without this cast.
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string hex_or_null(const void *p, CK_ULONG len) {
  // The JSON word null is returned without quotes, which keeps it apart from a non-null pointer
  // with length 0, logged as an empty string. A length of CK_UNAVAILABLE_INFORMATION also exceeds
  // the limit and ends up here, so the pointer is not read.
  if (p == nullptr || len > kMaxLoggedBytes) return "null";
  return "\"" + hex_text(p, len) + "\"";
}

// Declared ahead because templates and attributes call each other for nested arrays.
std::string template_json(const CK_ATTRIBUTE *p, CK_ULONG count, int depth);

std::string attribute_json(const CK_ATTRIBUTE &a, int depth) {
  JsonObject o;
  o.num("type", a.type);
  o.flag("pValue_null", a.pValue == nullptr);
  o.num("ulValueLen", a.ulValueLen);
  o.raw("value", hex_or_null(a.pValue, a.ulValueLen));
  // The value is reread as records only if its length is a whole number of them. Where
  // CK_ATTRIBUTE takes 24 bytes, 48 gives two nested records and 50 gives no "nested" field, just
  // the hex. Depth starts at 0, so attributes at depths 0 to 3 are expanded and those at depth 4
  // are not, which also ends the recursion for an array that contains itself.
  if ((a.type & CKF_ARRAY_ATTRIBUTE) != 0 && a.pValue != nullptr &&
      a.ulValueLen % sizeof(CK_ATTRIBUTE) == 0 && a.ulValueLen <= kMaxLoggedBytes &&
      depth < kMaxNesting) {
    o.raw("nested", template_json(static_cast<const CK_ATTRIBUTE *>(a.pValue),
                                  a.ulValueLen / sizeof(CK_ATTRIBUTE), depth + 1));
  }
  return o.str();
}

std::string template_json(const CK_ATTRIBUTE *p, CK_ULONG count, int depth) {
  // Divides the limit rather than multiplying the count, since a huge count could overflow the
  // product and slip under the limit.
  if (p == nullptr || count > kMaxLoggedBytes / sizeof(CK_ATTRIBUTE)) return "null";
  std::string out = "[";
  for (CK_ULONG i = 0; i < count; ++i) {
    if (i) out += ",";
    out += attribute_json(p[i], depth);
  }
  return out + "]";
}

// These mechanisms share one parameter structure, CK_RSA_PKCS_PSS_PARAMS, so parameter_json
// handles them in a single branch.
bool is_pss(CK_MECHANISM_TYPE t) {
  switch (t) {
    case CKM_RSA_PKCS_PSS:
    case CKM_SHA1_RSA_PKCS_PSS:
    case CKM_SHA224_RSA_PKCS_PSS:
    case CKM_SHA256_RSA_PKCS_PSS:
    case CKM_SHA384_RSA_PKCS_PSS:
    case CKM_SHA512_RSA_PKCS_PSS:
    case CKM_SHA3_224_RSA_PKCS_PSS:
    case CKM_SHA3_256_RSA_PKCS_PSS:
    case CKM_SHA3_384_RSA_PKCS_PSS:
    case CKM_SHA3_512_RSA_PKCS_PSS:
      return true;
    default:
      return false;
  }
}

// Decodes the parameter blocks the tests look into; "" when the mechanism has
// none of them or the length is not the block's size.
std::string parameter_json(const CK_MECHANISM &m) {
  const void *p = m.pParameter;
  if (p == nullptr) return "";
  JsonObject o;
  // The exact size is required before the block is cast, so a block declared shorter than its
  // structure is not read past its end.
  auto fits = [&](std::size_t size) { return m.ulParameterLen == size; };
  if (m.mechanism == CKM_AES_GCM && fits(sizeof(CK_GCM_PARAMS))) {
    auto *g = static_cast<const CK_GCM_PARAMS *>(p);
    log_bytes(o, "pIv", g->pIv, g->ulIvLen);
    o.num("ulIvLen", g->ulIvLen).num("ulIvBits", g->ulIvBits);
    log_bytes(o, "pAAD", g->pAAD, g->ulAADLen);
    o.num("ulAADLen", g->ulAADLen).num("ulTagBits", g->ulTagBits);
  } else if (m.mechanism == CKM_AES_CTR && fits(sizeof(CK_AES_CTR_PARAMS))) {
    auto *c = static_cast<const CK_AES_CTR_PARAMS *>(p);
    // The counter block is an array inside the structure, not a pointer, so it is written with
    // hex() and has no null flag.
    o.num("ulCounterBits", c->ulCounterBits).hex("cb", c->cb, sizeof c->cb);
  } else if (m.mechanism == CKM_RSA_PKCS_OAEP && fits(sizeof(CK_RSA_PKCS_OAEP_PARAMS))) {
    auto *r = static_cast<const CK_RSA_PKCS_OAEP_PARAMS *>(p);
    o.num("hashAlg", r->hashAlg).num("mgf", r->mgf).num("source", r->source);
    log_bytes(o, "pSourceData", r->pSourceData, r->ulSourceDataLen);
    o.num("ulSourceDataLen", r->ulSourceDataLen);
  } else if (is_pss(m.mechanism) && fits(sizeof(CK_RSA_PKCS_PSS_PARAMS))) {
    auto *r = static_cast<const CK_RSA_PKCS_PSS_PARAMS *>(p);
    o.num("hashAlg", r->hashAlg).num("mgf", r->mgf).num("sLen", r->sLen);
  } else if ((m.mechanism == CKM_ECDH1_DERIVE || m.mechanism == CKM_ECDH1_COFACTOR_DERIVE) &&
             fits(sizeof(CK_ECDH1_DERIVE_PARAMS))) {
    auto *e = static_cast<const CK_ECDH1_DERIVE_PARAMS *>(p);
    o.num("kdf", e->kdf).num("ulSharedDataLen", e->ulSharedDataLen);
    log_bytes(o, "pSharedData", e->pSharedData, e->ulSharedDataLen);
    o.num("ulPublicDataLen", e->ulPublicDataLen);
    log_bytes(o, "pPublicData", e->pPublicData, e->ulPublicDataLen);
  } else if ((m.mechanism == CKM_CONCATENATE_BASE_AND_DATA ||
              m.mechanism == CKM_CONCATENATE_DATA_AND_BASE ||
              m.mechanism == CKM_XOR_BASE_AND_DATA) &&
             fits(sizeof(CK_KEY_DERIVATION_STRING_DATA))) {
    auto *d = static_cast<const CK_KEY_DERIVATION_STRING_DATA *>(p);
    log_bytes(o, "pData", d->pData, d->ulLen);
    o.num("ulLen", d->ulLen);
  } else if (m.mechanism == CKM_EDDSA && fits(sizeof(CK_EDDSA_PARAMS))) {
    auto *e = static_cast<const CK_EDDSA_PARAMS *>(p);
    o.num("phFlag", e->phFlag).num("ulContextDataLen", e->ulContextDataLen);
    log_bytes(o, "pContextData", e->pContextData, e->ulContextDataLen);
  } else if ((m.mechanism == CKM_CONCATENATE_BASE_AND_KEY ||
              m.mechanism == CKM_EXTRACT_KEY_FROM_KEY) &&
             fits(sizeof(CK_ULONG))) {
    // These two take a bare CK_ULONG as their parameter instead of a structure.
    o.num("value", *static_cast<const CK_ULONG *>(p));
  } else {
    return "";
  }
  return o.str();
}

}  // namespace

// Must come before each value. The comma depends on body_ already holding a field, so the first
// field gets none; repeated keys are not detected.
void JsonObject::key(const char *key) {
  if (!body_.empty()) body_ += ",";
  body_ += quoted(key);
  body_ += ":";
}

JsonObject &JsonObject::num(const char *k, unsigned long long value) {
  key(k);
  body_ += std::to_string(value);
  return *this;
}

JsonObject &JsonObject::flag(const char *k, bool value) {
  key(k);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject &JsonObject::null(const char *k) {
  key(k);
  body_ += "null";
  return *this;
}

JsonObject &JsonObject::text(const char *k, const char *value) {
  key(k);
  body_ += quoted(value);
  return *this;
}

JsonObject &JsonObject::hex(const char *k, const void *data, std::size_t len) {
  key(k);
  body_ += hex_or_null(data, len);
  return *this;
}

// The text is inserted unescaped, so it must already be one complete JSON value.
JsonObject &JsonObject::raw(const char *k, const std::string &json) {
  key(k);
  body_ += json;
  return *this;
}

// Writes the high half of each byte first, so 0x0f becomes "0f". There is no length limit here;
// hex_or_null applies it for the log fields.
std::string hex_text(const void *data, std::size_t len) {
  static const char digits[] = "0123456789abcdef";
  auto *b = static_cast<const unsigned char *>(data);
  std::string out;
  out.reserve(len * 2);
  for (std::size_t i = 0; i < len; ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 0xF];
  }
  return out;
}

void log_pointer(JsonObject &o, const char *name, const void *p) {
  // The temporary string lives until the end of the statement, and key() copies the name into
  // body_ before then.
  o.flag((std::string(name) + "_null").c_str(), p == nullptr);
}

void log_address(JsonObject &o, const char *name, const void *p) {
  // Logged as a plain number so that a test can compare addresses, for example to see whether
  // input and output share a buffer.
  o.num((std::string(name) + "_addr").c_str(), reinterpret_cast<std::uintptr_t>(p));
}

void log_bytes(JsonObject &o, const char *name, const void *p, CK_ULONG len) {
  log_pointer(o, name, p);
  o.raw(name, hex_or_null(p, len));
}

void log_ulong_ptr(JsonObject &o, const char *name, const CK_ULONG *p) {
  log_pointer(o, name, p);
  if (p == nullptr) {
    o.null(name);
  } else {
    o.num(name, *p);
  }
}

void log_template(JsonObject &o, const char *name, const CK_ATTRIBUTE *p, CK_ULONG count) {
  log_pointer(o, name, p);
  o.raw(name, template_json(p, count, 0));
}

void log_mechanism(JsonObject &o, const char *name, const CK_MECHANISM *p) {
  log_pointer(o, name, p);
  if (p == nullptr) {
    o.null(name);
    return;
  }
  JsonObject m;
  m.num("mechanism", p->mechanism);
  m.flag("pParameter_null", p->pParameter == nullptr);
  m.num("ulParameterLen", p->ulParameterLen);
  m.raw("parameter", hex_or_null(p->pParameter, p->ulParameterLen));
  std::string params = parameter_json(*p);
  // The raw hex is logged in any case; "params" is null when the block could not be decoded, so
  // the field is present for each non-null mechanism.
  m.raw("params", params.empty() ? "null" : params);
  o.raw(name, m.str());
}

void log_init_args(JsonObject &o, const char *name, const void *p) {
  log_pointer(o, name, p);
  if (p == nullptr) {
    o.null(name);
    return;
  }
  auto *a = static_cast<const CK_C_INITIALIZE_ARGS *>(p);
  JsonObject args;
  args.flag("CreateMutex_null", a->CreateMutex == nullptr);
  args.flag("DestroyMutex_null", a->DestroyMutex == nullptr);
  args.flag("LockMutex_null", a->LockMutex == nullptr);
  args.flag("UnlockMutex_null", a->UnlockMutex == nullptr);
  args.num("flags", a->flags);
  args.flag("pReserved_null", a->pReserved == nullptr);
  // A reserved string (NSS's configuration), with its terminating NUL.
  if (a->pReserved != nullptr) {
    const char *text = static_cast<const char *>(a->pReserved);
    // The added 1 takes in the NUL: "abc" is logged as 61626300. If no NUL turns up within the
    // limit, the length becomes one more than the limit and hex() writes null.
    args.hex("pReserved", text, strnlen(text, kMaxLoggedBytes) + 1);
  }
  o.raw(name, args.str());
}

}  // namespace mock
