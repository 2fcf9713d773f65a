// Construction, Load, Unload, Duplicate and the call prologue.
#include "CPKCS11Lib.h"
#include "pkcs11_constants.h"
#include "provider_calls.h"

CPKCS11Lib::CPKCS11Lib()
    : hLibrary(nullptr),
      pFunctionList(nullptr),
      pFunctionList30(nullptr),
      m_bindingAlive(std::make_shared<bool>(true)) {}

// The library is released only by Unload: a destroyed object may share its
// binding with others (Duplicate), and nothing records which one loaded it.
CPKCS11Lib::~CPKCS11Lib() {}

CK_FUNCTION_LIST *CPKCS11Lib::functions() const {
  return *m_bindingAlive ? pFunctionList : nullptr;
}

void CPKCS11Lib::release_library() {
  if (!tarnwick::loader::free_library(hLibrary)) tarnwick::loader::print_last_error("FreeLibrary()");
  hLibrary = nullptr;
}

long CPKCS11Lib::load_failure(CK_RV rv) {
  if (rv > 0xFFFFFFFFUL) m_wideLoadCode = rv;
  return tarnwick::rv_as_signed(rv);
}

long CPKCS11Lib::Load(const char *szLib) { return bind(szLib, CKF_OS_LOCKING_OK, nullptr); }

long CPKCS11Lib::bind(const char *szLib, CK_FLAGS flags, CK_VOID_PTR pReserved) {
  // A library bound before is forgotten, not released: other objects may
  // still use it through Duplicate.
  hLibrary = nullptr;
  m_wideLoadCode = 0;
  hLibrary = tarnwick::loader::load_library(szLib);
  if (!hLibrary) {
    tarnwick::loader::print_last_error("LoadLibrary()");
    return -1;
  }
  auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(
      tarnwick::loader::find_symbol(hLibrary, "C_GetFunctionList"));
  if (!getFunctionList) {
    tarnwick::loader::print_last_error("GetProcAddress()");
    release_library();
    return -4;
  }

  // A fresh binding: objects duplicated from the earlier one keep theirs.
  m_bindingAlive = std::make_shared<bool>(true);
  pFunctionList30 = nullptr;
  CK_RV rv = getFunctionList(&pFunctionList);
  if (rv != CKR_OK || !pFunctionList) {
    release_library();
    pFunctionList = nullptr;
    // A provider that reports success without a list has still failed.
    return rv != CKR_OK ? load_failure(rv) : tarnwick::rv_as_signed(CKR_FUNCTION_FAILED);
  }

  rv = tarnwick::initialize_provider(pFunctionList, flags, pReserved);
  if (rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) return 0;
  return load_failure(rv);
}

bool CPKCS11Lib::Unload() {
  const bool held = hLibrary != nullptr;
  if (!*m_bindingAlive) {
    // Another object of this binding has finalised and released the library
    // already; releasing it again could unmap it under a third user.
    hLibrary = nullptr;
    pFunctionList = nullptr;
    pFunctionList30 = nullptr;
    m_bindingAlive = std::make_shared<bool>(true);
    return held;
  }
  if (hLibrary && pFunctionList) pFunctionList->C_Finalize(nullptr);
  if (held) {
    release_library();
    // Objects that share this binding must not call the released library.
    // Without a handle nothing is released (a list left by a failed Load),
    // and the objects it was duplicated to keep working.
    *m_bindingAlive = false;
  }
  m_bindingAlive = std::make_shared<bool>(true);
  hLibrary = nullptr;
  pFunctionList = nullptr;
  pFunctionList30 = nullptr;
  return held;
}

void CPKCS11Lib::Duplicate(CPKCS11Lib *ref) {
  hLibrary = ref->hLibrary;
  pFunctionList = ref->pFunctionList;
  pFunctionList30 = ref->pFunctionList30;
  m_bindingAlive = ref->m_bindingAlive;
}
