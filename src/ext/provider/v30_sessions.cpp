// Login by user name and session cancelling.
#include "provider_calls.h"
#include "v30_calls.h"
#include "v30_functions.h"

namespace tarnwick_ext {

CK_RV C_LoginUser(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_USER_TYPE userType,
                  std::vector<unsigned char> pin, ByteInput username) {
  // The provider reads the PIN from secret, not from pin, so secret has to stay in scope until the
  // call returns.
  tarnwick::PinCopy secret(pin);
  CK_RV rv;
  CK_FUNCTION_LIST_3_0 *p11 = functions_3_0(*self, rv);
  if (!p11) return rv;
  return call_provider(p11->C_LoginUser, hSession, userType, secret.data(), secret.size(),
                       username.data(), username.size());
}

CK_RV C_SessionCancel(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_FLAGS flags) {
  // Left unset because functions_3_0 assigns it on every path, with an error code whenever the
  // list it returns is null.
  CK_RV rv;
  CK_FUNCTION_LIST_3_0 *p11 = functions_3_0(*self, rv);
  if (!p11) return rv;
  return call_provider(p11->C_SessionCancel, hSession, flags);
}

}  // namespace tarnwick_ext
