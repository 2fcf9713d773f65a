#include "v240_initialize.h"

#include "library_access.h"
#include "pkcs11_constants.h"
#include "provider_calls.h"

namespace tarnwick_ext {

namespace {
// The standard types pReserved as a plain pointer; the provider only reads it.
CK_VOID_PTR reserved_pointer(const char *pReserved) { return const_cast<char *>(pReserved); }
}  // namespace

long Load(CPKCS11Lib *lib, const char *szLib, CK_FLAGS flags, const char *pReserved) {
  return tarnwick::LibraryAccess::load(*lib, szLib, flags, reserved_pointer(pReserved));
}

CK_RV C_Initialize(CPKCS11Lib *lib, CK_FLAGS flags, const char *pReserved) {
  CK_FUNCTION_LIST *p11 = tarnwick::LibraryAccess::functions(*lib);
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return tarnwick::initialize_provider(p11, flags, reserved_pointer(pReserved));
}

}  // namespace tarnwick_ext
