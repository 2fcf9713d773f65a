/*
 * Turns provider return codes into signed values and initializes a provider without mutex
 * callbacks.
 */
#include "provider_calls.h"

#include "pkcs11_constants.h"

namespace tarnwick {

long rv_as_signed(CK_RV rv) {
  // 0xFFFFFFFF gives -1 and 0x80000000 gives -2147483648; 0x100000000 skips these casts, which
  // would make it 0.
  if (rv <= 0xFFFFFFFFUL) return static_cast<long>(static_cast<int>(static_cast<unsigned int>(rv)));
  return static_cast<long>(rv);
}

CK_RV initialize_provider(CK_FUNCTION_LIST *functions, CK_FLAGS flags, CK_VOID_PTR pReserved) {
  CK_C_INITIALIZE_ARGS args = {};
  args.CreateMutex = nullptr;
  args.DestroyMutex = nullptr;
  args.LockMutex = nullptr;
  args.UnlockMutex = nullptr;
  args.flags = flags;
  args.pReserved = pReserved;
  return functions->C_Initialize(&args);
}

}  // namespace tarnwick
