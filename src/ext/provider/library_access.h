// How the companion module's calls reach a CPKCS11Lib's binding: the same
// call prologue and loader steps as the main module's methods.
#ifndef TARNWICK_LIBRARY_ACCESS_H
#define TARNWICK_LIBRARY_ACCESS_H

#include "CPKCS11Lib.h"

namespace tarnwick {

struct LibraryAccess {
  // The bound function list, or null when the object is unbound or its
  // binding was released through another object (then every call answers
  // CKR_CRYPTOKI_NOT_INITIALIZED).
  static CK_FUNCTION_LIST *functions(const CPKCS11Lib &lib) { return lib.functions(); }

  // Load's steps, results and diagnostic lines, with the caller's
  // C_Initialize flags and reserved pointer.
  static long load(CPKCS11Lib &lib, const char *path, CK_FLAGS flags, CK_VOID_PTR reserved) {
    return lib.bind(path, flags, reserved);
  }
};

}  // namespace tarnwick

#endif  // TARNWICK_LIBRARY_ACCESS_H
