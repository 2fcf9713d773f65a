// Text rendering of the information records' fixed-width fields.
#ifndef TARNWICK_RECORD_TEXT_H
#define TARNWICK_RECORD_TEXT_H

#include <cstdio>
#include <cstring>
#include <string>

#include "pkcs11_types.h"

namespace tarnwick {

// The whole blank-padded array: trailing blanks are kept and NUL bytes do
// not end the text.
template <size_t N>
std::string fixed_text(const CK_BYTE (&field)[N]) {
  return std::string(reinterpret_cast<const char *>(field), N);
}

// The bytes of a field up to its first NUL, never beyond the field.
template <size_t N>
std::string terminated_text(const CK_BYTE (&field)[N]) {
  const void *nul = std::memchr(field, 0, N);
  size_t n = nul ? static_cast<size_t>(static_cast<const CK_BYTE *>(nul) - field) : N;
  return std::string(reinterpret_cast<const char *>(field), n);
}

// "%d.%d" or "%d.%02d" of the two unsigned bytes; 255.255 fits the buffer.
inline std::string version_text(const CK_VERSION &version, const char *format) {
  char text[10];
  std::snprintf(text, sizeof text, format, static_cast<int>(version.major),
                static_cast<int>(version.minor));
  return std::string(text);
}

}  // namespace tarnwick

#endif  // TARNWICK_RECORD_TEXT_H
