// How the companion module's calls reach a CPKCS11Lib's binding: the same
// call prologue as the main module's methods, and nothing else.
#ifndef TARNWICK_LIBRARY_ACCESS_H
#define TARNWICK_LIBRARY_ACCESS_H

#include "CPKCS11Lib.h"

namespace tarnwick {

struct LibraryAccess {
  // The bound function list, or null when the object is unbound or its
  // binding was released through another object (then every call answers
  // CKR_CRYPTOKI_NOT_INITIALIZED).
  static CK_FUNCTION_LIST *functions(const CPKCS11Lib &lib) { return lib.functions(); }
};

}  // namespace tarnwick

#endif  // TARNWICK_LIBRARY_ACCESS_H
