// Loading and initialising a provider with the caller's C_Initialize
// arguments, for providers (NSS's softoken) that need a configuration in
// pReserved or other flags.
#ifndef TARNWICK_V240_INITIALIZE_H
#define TARNWICK_V240_INITIALIZE_H

#include "CPKCS11Lib.h"

namespace tarnwick_ext {

// Load's steps and results, with C_Initialize given these flags and
// reserved string (null, or NUL-terminated; read by the provider only).
long Load(CPKCS11Lib *lib, const char *szLib, CK_FLAGS flags, const char *pReserved);

// C_Initialize of a bound object with these arguments; the code as it comes.
CK_RV C_Initialize(CPKCS11Lib *lib, CK_FLAGS flags, const char *pReserved);

}  // namespace tarnwick_ext

#endif  // TARNWICK_V240_INITIALIZE_H
