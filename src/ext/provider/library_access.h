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

  // The switch that has the object's provider calls release the interpreter
  // lock, shared with the objects Duplicate links.
  static bool releases_lock(const CPKCS11Lib &lib) { return lib.releases_lock(); }
  static void set_releases_lock(CPKCS11Lib &lib, bool on) {
    lib.m_releaseLock->store(on, std::memory_order_relaxed);
  }

  // The 3.0 list the object was moved onto, null while it calls through a
  // v2.x list or functions() is null.
  static CK_FUNCTION_LIST_3_0 *functions_3_0(const CPKCS11Lib &lib) {
    return lib.functions() ? lib.pFunctionList30 : nullptr;
  }

  // The loaded library (for its exports), null when the object holds only a
  // list or functions() is null.
  static loader::LibraryHandle library(const CPKCS11Lib &lib) {
    return lib.functions() ? lib.hLibrary : nullptr;
  }

  // Moves a bound object onto another list of the same provider: a 3.0 list
  // (list30 set, the same address as list) or a v2.x one (list30 null).
  static void use_list(CPKCS11Lib &lib, CK_FUNCTION_LIST *list, CK_FUNCTION_LIST_3_0 *list30) {
    lib.pFunctionList = list;
    lib.pFunctionList30 = list30;
  }
};

}  // namespace tarnwick

#endif  // TARNWICK_LIBRARY_ACCESS_H
