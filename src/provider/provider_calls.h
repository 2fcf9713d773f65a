// Helpers shared by the CPKCS11Lib method families.
#ifndef TARNWICK_PROVIDER_CALLS_H
#define TARNWICK_PROVIDER_CALLS_H

#include <cstddef>
#include <cstring>
#include <vector>

#include "pkcs11_types.h"

namespace tarnwick {

// A provider code as scripts see it: its signed 32-bit value, so codes from
// 0x80000000 up are negative. A code wider than 32 bits is kept whole, since
// truncating it could turn a failure into CKR_OK.
long rv_as_signed(CK_RV rv);

// C_Initialize with no mutex callbacks, the given flags (OS locking unless
// the caller chose otherwise) and reserved pointer.
CK_RV initialize_provider(CK_FUNCTION_LIST *functions, CK_FLAGS flags, CK_VOID_PTR pReserved);

// Address of a byte list's first element, null when it is empty: how empty
// inputs reach the provider.
inline CK_BYTE *bytes_or_null(std::vector<unsigned char> &v) { return v.empty() ? nullptr : v.data(); }

// Overwrites n bytes of script data (a PIN, plaintext, a key value) before
// the memory is reused or goes back to the allocator. The one way the module
// wipes: a plain memset that the compiler may drop as a dead store is made
// observable, so it stays, and it runs at memset's speed.
inline void wipe(void *p, std::size_t n) noexcept {
  if (n == 0) return;
#if defined(__GNUC__) || defined(__clang__)
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  static void *(*const volatile memset_v)(void *, int, std::size_t) = std::memset;
  memset_v(p, 0, n);
#endif
}

inline void wipe_secret(std::vector<unsigned char> &secret) noexcept { wipe(secret.data(), secret.size()); }

// Wipes all of v's storage, the room past its size included: a list that
// shrank keeps its old bytes there. v then holds capacity() zeros.
inline void wipe_storage(std::vector<unsigned char> &v) noexcept {
  v.resize(v.capacity());  // within the capacity: no allocation
  wipe_secret(v);
}

// A PIN parameter, the module's own copy: the provider reads it from here,
// and it is wiped on every way out of the call, the unbound one too.
struct PinCopy {
  explicit PinCopy(std::vector<unsigned char> &pin) : bytes(pin) {}
  ~PinCopy() { wipe_secret(bytes); }
  PinCopy(const PinCopy &) = delete;
  PinCopy &operator=(const PinCopy &) = delete;
  CK_UTF8CHAR *data() { return bytes_or_null(bytes); }
  CK_ULONG size() const { return static_cast<CK_ULONG>(bytes.size()); }
  std::vector<unsigned char> &bytes;
};

}  // namespace tarnwick

#endif  // TARNWICK_PROVIDER_CALLS_H
