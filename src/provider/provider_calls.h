// Helpers shared by the CPKCS11Lib method families.
#ifndef TARNWICK_PROVIDER_CALLS_H
#define TARNWICK_PROVIDER_CALLS_H

#include <cstddef>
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

// Overwrites a secret (a PIN copy) before its memory goes back to the
// allocator; the volatile stores are not optimised away.
inline void wipe_secret(std::vector<unsigned char> &secret) {
  volatile unsigned char *p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

}  // namespace tarnwick

#endif  // TARNWICK_PROVIDER_CALLS_H
