// How the 3.0 calls reach the provider: one prologue and one call helper,
// so that every 3.0 entry is called the same way.
#ifndef TARNWICK_V30_CALLS_H
#define TARNWICK_V30_CALLS_H

#include "library_access.h"
#include "lock_release.h"
#include "pkcs11_constants.h"
#include "pkcs11_v30.h"

namespace tarnwick_ext {

// The call prologue of the 3.0 entries: the 3.0 list, or null with the code
// to return (CKR_CRYPTOKI_NOT_INITIALIZED without a binding,
// CKR_FUNCTION_NOT_SUPPORTED while the object calls through a v2.x list).
inline CK_FUNCTION_LIST_3_0 *functions_3_0(const CPKCS11Lib &lib, CK_RV &rv) {
  if (!tarnwick::LibraryAccess::functions(lib)) {
    rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    return nullptr;
  }
  CK_FUNCTION_LIST_3_0 *list = tarnwick::LibraryAccess::functions_3_0(lib);
  rv = list ? CKR_OK : CKR_FUNCTION_NOT_SUPPORTED;
  return list;
}

// Every call into the provider made by the 3.0 functions passes here: with
// the interpreter lock released when the object's switch is on.
using tarnwick::call_provider;

}  // namespace tarnwick_ext

#endif  // TARNWICK_V30_CALLS_H
