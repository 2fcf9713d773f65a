// Initialisation, library, slot, token and mechanism information, slot events.
#include <new>

#include "CPKCS11Lib.h"
#include "pkcs11_constants.h"
#include "provider_calls.h"

namespace {
// A mechanism list is read in one call into a buffer of this many entries.
constexpr CK_ULONG kMaxMechanisms = 1024;
}  // namespace

CK_RV CPKCS11Lib::C_Initialize() {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return tarnwick::initialize_provider(p11, CKF_OS_LOCKING_OK, nullptr);
}

CK_RV CPKCS11Lib::C_Finalize() {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_Finalize(nullptr);
}

CK_RV CPKCS11Lib::C_GetInfo(CK_INFO *pInfo) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_GetInfo(pInfo);
}

CK_RV CPKCS11Lib::C_GetSlotList(CK_BBOOL tokenPresent, std::vector<CK_SLOT_ID> &slotList) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  slotList.clear();
  CK_ULONG count = 0;
  CK_RV rv = p11->C_GetSlotList(tokenPresent, nullptr, &count);
  if (rv != CKR_OK) return rv;
  // A null buffer would be read as a second count query, so even an empty
  // list gets a real one.
  std::vector<CK_SLOT_ID> buffer;
  try {
    buffer.resize(count ? count : 1);
  } catch (const std::exception &) {
    return CKR_HOST_MEMORY;
  }
  CK_ULONG returned = count;
  rv = p11->C_GetSlotList(tokenPresent, buffer.data(), &returned);
  if (rv == CKR_OK) {
    if (returned > count) returned = count;  // never past the buffer
    slotList.assign(buffer.begin(), buffer.begin() + returned);
  }
  return rv;
}

CK_RV CPKCS11Lib::C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO *pInfo) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_GetSlotInfo(slotID, pInfo);
}

CK_RV CPKCS11Lib::C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO *pInfo) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_GetTokenInfo(slotID, pInfo);
}

CK_RV CPKCS11Lib::C_WaitForSlotEvent(CK_FLAGS flags, unsigned long *pSlot) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // The provider writes into a copy: the slot may be a script's box, which
  // other threads can reach while the call runs with the lock released.
  CK_SLOT_ID slot = pSlot ? *pSlot : 0;
  CK_RV rv = p11->C_WaitForSlotEvent(flags, pSlot ? &slot : nullptr, nullptr);
  if (pSlot) *pSlot = slot;
  return rv;
}

CK_RV CPKCS11Lib::C_GetMechanismList(CK_SLOT_ID slotID,
                                     std::vector<CK_MECHANISM_TYPE> &mechanismList) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  mechanismList.clear();
  CK_MECHANISM_TYPE buffer[kMaxMechanisms];
  CK_ULONG count = kMaxMechanisms;
  CK_RV rv = p11->C_GetMechanismList(slotID, buffer, &count);
  if (rv == CKR_OK) {
    if (count > kMaxMechanisms) count = kMaxMechanisms;
    mechanismList.assign(buffer, buffer + count);
  }
  return rv;
}

CK_RV CPKCS11Lib::C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                     CK_MECHANISM_INFO *pInfo) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_GetMechanismInfo(slotID, type, pInfo);
}
