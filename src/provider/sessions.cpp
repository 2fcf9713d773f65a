// Tokens, PINs, sessions and login.
#include <cstring>

#include "CPKCS11Lib.h"
#include "pkcs11_constants.h"
#include "provider_calls.h"

namespace {

// A token label is a 32-byte, blank-padded field without a terminator.
constexpr size_t kLabelBytes = 32;

using tarnwick::PinCopy;

}  // namespace

CK_RV CPKCS11Lib::C_InitToken(CK_SLOT_ID slotID, std::vector<unsigned char> pin,
                              const char *pszLabel) {
  PinCopy so(pin);  // wiped on every path, the unbound one too
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  CK_UTF8CHAR label[kLabelBytes];
  if (pszLabel) {
    size_t n = std::strlen(pszLabel);
    if (n > kLabelBytes) n = kLabelBytes;
    std::memset(label, ' ', kLabelBytes);
    std::memcpy(label, pszLabel, n);
  }
  return p11->C_InitToken(slotID, so.data(), so.size(), pszLabel ? label : nullptr);
}

CK_RV CPKCS11Lib::C_InitPIN(CK_SESSION_HANDLE hSession, std::vector<unsigned char> pin) {
  PinCopy user(pin);  // wiped on every path, the unbound one too
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_InitPIN(hSession, user.data(), user.size());
}

CK_RV CPKCS11Lib::C_SetPIN(CK_SESSION_HANDLE hSession, std::vector<unsigned char> OldPin,
                           std::vector<unsigned char> NewPin) {
  PinCopy oldPin(OldPin), newPin(NewPin);  // wiped on every path, the unbound one too
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_SetPIN(hSession, oldPin.data(), oldPin.size(), newPin.data(), newPin.size());
}

CK_RV CPKCS11Lib::C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_SESSION_HANDLE &outhSession) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Into a copy, as for every box (see C_WaitForSlotEvent).
  CK_SESSION_HANDLE handle = outhSession;
  CK_RV rv = p11->C_OpenSession(slotID, flags, nullptr, nullptr, &handle);
  outhSession = handle;
  return rv;
}

CK_RV CPKCS11Lib::C_CloseSession(CK_SESSION_HANDLE hSession) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_CloseSession(hSession);
}

CK_RV CPKCS11Lib::C_CloseAllSessions(CK_SLOT_ID slotID) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_CloseAllSessions(slotID);
}

CK_RV CPKCS11Lib::C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO *pInfo) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_GetSessionInfo(hSession, pInfo);
}

CK_RV CPKCS11Lib::C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType,
                          std::vector<unsigned char> pin) {
  PinCopy secret(pin);  // wiped on every path, the unbound one too
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_Login(hSession, userType, secret.data(), secret.size());
}

CK_RV CPKCS11Lib::C_Logout(CK_SESSION_HANDLE hSession) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_Logout(hSession);
}
