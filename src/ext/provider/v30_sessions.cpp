// Login by user name and session cancelling.
#include "provider_calls.h"
#include "v30_calls.h"
#include "v30_functions.h"

namespace tarnwick_ext {

namespace {

// The PIN parameter is this module's own copy: wiped on every way out.
struct WipedOnExit {
  ~WipedOnExit() { tarnwick::wipe_secret(bytes); }
  std::vector<unsigned char> &bytes;
};

CK_ULONG length_of(const std::vector<unsigned char> &v) { return static_cast<CK_ULONG>(v.size()); }

}  // namespace

CK_RV C_LoginUser(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_USER_TYPE userType,
                  std::vector<unsigned char> pin, ByteInput username) {
  WipedOnExit secret{pin};
  CK_RV rv;
  CK_FUNCTION_LIST_3_0 *p11 = functions_3_0(*self, rv);
  if (!p11) return rv;
  return call_provider(p11->C_LoginUser, hSession, userType, tarnwick::bytes_or_null(pin), length_of(pin),
                       username.data(), username.size());
}

CK_RV C_SessionCancel(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_FLAGS flags) {
  CK_RV rv;
  CK_FUNCTION_LIST_3_0 *p11 = functions_3_0(*self, rv);
  if (!p11) return rv;
  return call_provider(p11->C_SessionCancel, hSession, flags);
}

}  // namespace tarnwick_ext
