// Construction, Load, Unload, Duplicate and the call prologue.
#include "CPKCS11Lib.h"
#include "pkcs11_constants.h"
#include "provider_calls.h"

CPKCS11Lib::CPKCS11Lib()
    : hLibrary(nullptr),
      pFunctionList(nullptr),
      pFunctionList30(nullptr),
      m_bindingAlive(std::make_shared<bool>(true)),
      m_calls(std::make_shared<tarnwick::CallGate>()),
      m_releaseLock(std::make_shared<std::atomic<bool>>(false)) {}

// The library is released only by Unload: a destroyed object may share its
// binding with others (Duplicate), and nothing records which one loaded it.
CPKCS11Lib::~CPKCS11Lib() {}

CK_FUNCTION_LIST *CPKCS11Lib::functions() const {
  CK_FUNCTION_LIST *list = *m_bindingAlive ? pFunctionList : nullptr;
  return tarnwick::calls_through(list, releases_lock() ? m_calls : nullptr);
}

bool CPKCS11Lib::releases_lock() const { return m_releaseLock->load(std::memory_order_relaxed); }

void CPKCS11Lib::new_binding() {
  m_bindingAlive = std::make_shared<bool>(true);
  m_calls = std::make_shared<tarnwick::CallGate>();
}

void CPKCS11Lib::forget_library() {
  hLibrary = nullptr;
  pFunctionList = nullptr;
  pFunctionList30 = nullptr;
  new_binding();
}

void CPKCS11Lib::release_library() {
  tarnwick::loader::LibraryHandle library = hLibrary;
  hLibrary = nullptr;
  bool freed;
  {
    tarnwick::Unlocked unlocked(releases_lock());
    freed = tarnwick::loader::free_library(library);
  }
  if (!freed) tarnwick::loader::print_last_error("FreeLibrary()");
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
  // With the switch on, the loader (which runs the library's initialisers)
  // and the provider calls run with the interpreter lock released; the
  // object's fields change only once it is taken back.
  const bool unlock = releases_lock();
  tarnwick::loader::LibraryHandle library;
  {
    tarnwick::Unlocked unlocked(unlock);
    library = tarnwick::loader::load_library(szLib);
  }
  hLibrary = library;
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
  new_binding();
  pFunctionList30 = nullptr;
  CK_FUNCTION_LIST *list = pFunctionList;
  CK_RV rv = tarnwick::call_provider_if(unlock, getFunctionList, &list);
  pFunctionList = list;
  if (rv != CKR_OK || !pFunctionList) {
    release_library();
    pFunctionList = nullptr;
    // A provider that reports success without a list has still failed.
    return rv != CKR_OK ? load_failure(rv) : tarnwick::rv_as_signed(CKR_FUNCTION_FAILED);
  }

  rv = tarnwick::initialize_provider(functions(), flags, pReserved);
  if (rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) return 0;
  return load_failure(rv);
}

bool CPKCS11Lib::Unload() {
  const bool held = hLibrary != nullptr;
  if (!*m_bindingAlive) {
    // Another object of this binding has finalised and released the library
    // already; releasing it again could unmap it under a third user.
    forget_library();
    return held;
  }
  const std::shared_ptr<bool> binding = m_bindingAlive;
  const std::shared_ptr<tarnwick::CallGate> calls = m_calls;
  if (hLibrary && pFunctionList) functions()->C_Finalize(nullptr);
  // With the lock released during C_Finalize another thread may have
  // unloaded or loaded this object meanwhile: only the first releases the
  // library, and a binding made since is left alone.
  if (held && *binding) {
    // Objects that share this binding must not call the released library.
    // Without a handle nothing is released (a list left by a failed Load),
    // and the objects it was duplicated to keep working.
    *binding = false;
    // Calls in flight with the lock released must leave the library first.
    calls->close_and_wait();
    release_library();
  }
  if (m_bindingAlive == binding) forget_library();
  return held;
}

void CPKCS11Lib::Duplicate(CPKCS11Lib *ref) {
  hLibrary = ref->hLibrary;
  pFunctionList = ref->pFunctionList;
  pFunctionList30 = ref->pFunctionList30;
  m_bindingAlive = ref->m_bindingAlive;
  m_calls = ref->m_calls;
  m_releaseLock = ref->m_releaseLock;
}
