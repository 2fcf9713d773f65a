// The call log: a small JSON writer and the decoders that turn what an entry
// received into log fields.
//
// Field conventions, for every pointer parameter P:
//   "P_null"  true when P was null;
//   "P_addr"  the address P held, as an integer (the input and output
//             buffers of the crypto entries);
//   "P"       its decoded content (null when P was null): lowercase hex for
//             input bytes, the value on entry for a CK_ULONG pointer, a list of
//             records for a CK_ATTRIBUTE array, an object for CK_MECHANISM.
// Output buffers and records to be filled have only "P_null".
#ifndef TARNWICK_MOCK_LOG_H
#define TARNWICK_MOCK_LOG_H

#include <cstddef>
#include <string>

#include "../../src/pkcs11/pkcs11_types.h"

namespace mock {

// Buffers longer than this are not copied into the log (their field is null):
// a caller that passes a wild length should not make the test double crash.
constexpr CK_ULONG kMaxLoggedBytes = 1UL << 24;

class JsonObject {
 public:
  JsonObject &num(const char *key, unsigned long long value);
  JsonObject &flag(const char *key, bool value);
  JsonObject &null(const char *key);
  JsonObject &text(const char *key, const char *value);
  JsonObject &hex(const char *key, const void *data, std::size_t len);
  JsonObject &raw(const char *key, const std::string &json);
  std::string str() const { return "{" + body_ + "}"; }

 private:
  void key(const char *key);
  std::string body_;
};

std::string hex_text(const void *data, std::size_t len);

void log_pointer(JsonObject &o, const char *name, const void *p);
void log_address(JsonObject &o, const char *name, const void *p);
void log_bytes(JsonObject &o, const char *name, const void *p, CK_ULONG len);
void log_ulong_ptr(JsonObject &o, const char *name, const CK_ULONG *p);
void log_template(JsonObject &o, const char *name, const CK_ATTRIBUTE *p, CK_ULONG count);
void log_mechanism(JsonObject &o, const char *name, const CK_MECHANISM *p);
void log_init_args(JsonObject &o, const char *name, const void *p);

}  // namespace mock

#endif  // TARNWICK_MOCK_LOG_H
