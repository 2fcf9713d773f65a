// General entries: initialisation, library, slot, token and mechanism
// queries, slot events.
#include <algorithm>
#include <cstring>

#include "mock_entries.h"
#include "mock_state.h"

namespace mock {

namespace {

// PKCS #11 text fields have a fixed width, are padded with blanks and carry no terminating NUL, so
// the whole field is set to spaces before the text is laid over its start. Longer text is cut at
// width; "mock" in a 16-byte field is followed by 12 spaces.
void pad(CK_UTF8CHAR *field, std::size_t width, const char *text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text, std::min(width, std::strlen(text)));
}

// The standard's answer for a list of CK_ULONGs asked for with a count.
CK_RV answer_list(const std::vector<CK_ULONG> &items, CK_ULONG_PTR out, CK_ULONG_PTR pulCount) {
  // A null out asks only for the size, so whatever *pulCount held on entry is ignored and just
  // overwritten.
  if (out == nullptr) {
    *pulCount = items.size();
    return CKR_OK;
  }
  // The capacity has to be read before *pulCount is replaced by the true count. With three items
  // and a capacity of 2, the caller gets *pulCount = 3 and CKR_BUFFER_TOO_SMALL, and out is left
  // untouched; with a capacity of 5 it gets three items and *pulCount = 3.
  CK_ULONG capacity = *pulCount;
  *pulCount = items.size();
  if (capacity < items.size()) return CKR_BUFFER_TOO_SMALL;
  std::copy(items.begin(), items.end(), out);
  return CKR_OK;
}

}  // namespace

// Does not ask ready(), unlike most entries here, because a caller needs the function list before
// it can reach C_Initialize at all.
CK_RV mock_C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  Call call(E_C_GetFunctionList);
  log_pointer(call.log(), "ppFunctionList", ppFunctionList);
  // The arguments are logged before the scripted result is looked up, and the lookup comes before
  // the entry's own checks. A scripted call therefore still records what it was given, but changes
  // neither the output nor the state through the code below. The other entries keep the same
  // order.
  if (auto rv = call.scripted()) return call.done(*rv);
  if (ppFunctionList == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  *ppFunctionList = function_list();
  return call.done(CKR_OK);
}

CK_RV mock_C_Initialize(CK_VOID_PTR pInitArgs) {
  Call call(E_C_Initialize);
  log_init_args(call.log(), "pInitArgs", pInitArgs);
  if (auto rv = call.scripted()) return call.done(*rv);
  // Reads the flag directly instead of calling ready(), since being initialised is the error in
  // this entry.
  if (call.st().initialised) return call.done(CKR_CRYPTOKI_ALREADY_INITIALIZED);
  if (pInitArgs != nullptr) {
    auto *a = static_cast<const CK_C_INITIALIZE_ARGS *>(pInitArgs);
    // The comparisons add up as 0 or 1 each. The mutex callbacks must come as a complete set or
    // not at all, so a sum of 0 or 4 passes and 1, 2 or 3 is refused.
    int given = (a->CreateMutex != nullptr) + (a->DestroyMutex != nullptr) +
                (a->LockMutex != nullptr) + (a->UnlockMutex != nullptr);
    const bool refused = a->pReserved != nullptr && !call.st().initialize_accepts_reserved;
    if (refused || (given != 0 && given != 4)) return call.done(CKR_ARGUMENTS_BAD);
  }
  // Set only after the argument checks, so a refused call leaves the library uninitialised and the
  // caller can try again.
  call.st().initialised = true;
  return call.done(CKR_OK);
}

CK_RV mock_C_Finalize(CK_VOID_PTR pReserved) {
  Call call(E_C_Finalize);
  log_pointer(call.log(), "pReserved", pReserved);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  if (pReserved != nullptr) return call.done(CKR_ARGUMENTS_BAD);
  State &s = call.st();
  // Sessions and logins end together with the library. Objects, queued slot events and the random
  // counter are not reset here, so they carry over into a later C_Initialize.
  s.initialised = false;
  s.sessions.clear();
  s.logged_in.clear();
  return call.done(CKR_OK);
}

CK_RV mock_C_GetInfo(CK_INFO *pInfo) {
  Call call(E_C_GetInfo);
  log_pointer(call.log(), "pInfo", pInfo);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  if (pInfo == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  answer_record(pInfo, call.st().info_record, [](CK_INFO *i) {
    i->cryptokiVersion = {2, 40};
    pad(i->manufacturerID, sizeof i->manufacturerID, "Tarnwick");
    pad(i->libraryDescription, sizeof i->libraryDescription, "Tarnwick mock provider");
    i->libraryVersion = {1, 0};
  });
  return call.done(CKR_OK);
}

CK_RV mock_C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  Call call(E_C_GetSlotList);
  call.log().num("tokenPresent", tokenPresent);
  log_pointer(call.log(), "pSlotList", pSlotList);
  log_ulong_ptr(call.log(), "pulCount", pulCount);
  if (auto rv = call.scripted()) return call.done(length_result(call, *rv, pulCount));
  if (CK_RV rv = call.ready()) return call.done(rv);
  if (pulCount == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  State &s = call.st();
  CK_RV rv = answer_list(tokenPresent ? s.present_slots : s.all_slots, pSlotList, pulCount);
  // The pending slot appears only after the count has been answered, which imitates a slot plugged
  // in between the two calls of the usual query. With two slots, the count query answers 2, a
  // third is added, and a fetch with capacity 2 then gets CKR_BUFFER_TOO_SMALL and *pulCount = 3.
  if (pSlotList == nullptr && s.slot_added_after_count_query) {
    // Copied out before the reset empties the optional. The reset makes the addition happen once,
    // so a caller that asks for the count again gets a stable answer.
    CK_SLOT_ID added = *s.slot_added_after_count_query;
    s.slot_added_after_count_query.reset();
    // Goes into both lists, so the new slot shows up whatever tokenPresent the caller passes next.
    s.all_slots.push_back(added);
    s.present_slots.push_back(added);
  }
  return call.done(rv);
}

CK_RV mock_C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO *pInfo) {
  Call call(E_C_GetSlotInfo);
  call.log().num("slotID", slotID);
  log_pointer(call.log(), "pInfo", pInfo);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  if (pInfo == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  State &s = call.st();
  if (!slot_exists(s, slotID)) return call.done(CKR_SLOT_ID_INVALID);
  // A slot without a token still gets a record; the absence shows only as CKF_TOKEN_PRESENT
  // missing from the flags.
  bool present = token_present(s, slotID);
  answer_record(pInfo, s.slot_info_record, [present](CK_SLOT_INFO *i) {
    pad(i->slotDescription, sizeof i->slotDescription, "Tarnwick mock slot");
    pad(i->manufacturerID, sizeof i->manufacturerID, "Tarnwick");
    i->flags = CKF_REMOVABLE_DEVICE | (present ? CKF_TOKEN_PRESENT : 0);
    i->hardwareVersion = {1, 0};
    i->firmwareVersion = {1, 0};
  });
  return call.done(CKR_OK);
}

CK_RV mock_C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO *pInfo) {
  Call call(E_C_GetTokenInfo);
  call.log().num("slotID", slotID);
  log_pointer(call.log(), "pInfo", pInfo);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  if (pInfo == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  State &s = call.st();
  if (CK_RV rv = token_check(s, slotID)) return call.done(rv);
  CK_ULONG open = 0, open_rw = 0;
  // The counts are taken from the live session map on each call, so no separate counter has to be
  // kept in step. A read/write session counts in both figures: three sessions on the slot, one of
  // them read/write, give open = 3 and open_rw = 1.
  for (const auto &entry : s.sessions) {
    if (entry.second.slot != slotID) continue;
    ++open;
    if (entry.second.flags & CKF_RW_SESSION) ++open_rw;
  }
  answer_record(pInfo, s.token_info_record, [&](CK_TOKEN_INFO *i) {
    // Copied at the full width of the field, without pad(), so token_label must already hold that
    // many bytes with its blanks in place.
    std::memcpy(i->label, s.token_label.data(), sizeof i->label);
    pad(i->manufacturerID, sizeof i->manufacturerID, "Tarnwick");
    pad(i->model, sizeof i->model, "mock");
    pad(i->serialNumber, sizeof i->serialNumber, "0001");
    i->flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    i->ulMaxSessionCount = 16;
    i->ulSessionCount = open;
    i->ulMaxRwSessionCount = 16;
    i->ulRwSessionCount = open_rw;
    i->ulMaxPinLen = 64;
    i->ulMinPinLen = 4;
    // This marker says the figure is not available, which a caller can tell apart from a real
    // zero.
    i->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    i->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    i->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    i->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    i->hardwareVersion = {1, 0};
    i->firmwareVersion = {1, 0};
    pad(i->utcTime, sizeof i->utcTime, "");
  });
  return call.done(CKR_OK);
}

CK_RV mock_C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                              CK_ULONG_PTR pulCount) {
  Call call(E_C_GetMechanismList);
  call.log().num("slotID", slotID);
  log_pointer(call.log(), "pMechanismList", pMechanismList);
  log_ulong_ptr(call.log(), "pulCount", pulCount);
  if (auto rv = call.scripted()) return call.done(length_result(call, *rv, pulCount));
  if (CK_RV rv = call.ready()) return call.done(rv);
  if (pulCount == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  State &s = call.st();
  if (CK_RV rv = token_check(s, slotID)) return call.done(rv);
  return call.done(answer_list(s.mechanisms, pMechanismList, pulCount));
}

CK_RV mock_C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO *pInfo) {
  Call call(E_C_GetMechanismInfo);
  call.log().num("slotID", slotID).num("type", type);
  log_pointer(call.log(), "pInfo", pInfo);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  if (pInfo == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  State &s = call.st();
  if (CK_RV rv = token_check(s, slotID)) return call.done(rv);
  // Info and listing are independent. An entry in mechanism_info is answered even when the type is
  // not in mechanisms, a type that is only listed gets a zeroed record, and a type found in
  // neither place is CKR_MECHANISM_INVALID.
  auto found = s.mechanism_info.find(type);
  bool listed = std::find(s.mechanisms.begin(), s.mechanisms.end(), type) != s.mechanisms.end();
  if (found == s.mechanism_info.end()) {
    if (!listed) return call.done(CKR_MECHANISM_INVALID);
    // Listed by a test without info of its own.
    *pInfo = CK_MECHANISM_INFO{0, 0, 0};
    return call.done(CKR_OK);
  }
  *pInfo = found->second;
  return call.done(CKR_OK);
}

CK_RV mock_C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
  Call call(E_C_WaitForSlotEvent);
  call.log().num("flags", flags);
  log_ulong_ptr(call.log(), "pSlot", pSlot);
  log_pointer(call.log(), "pReserved", pReserved);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  // Checked before the queue is touched, so a call with bad arguments does not use up an event.
  if (pSlot == nullptr || pReserved != nullptr) return call.done(CKR_ARGUMENTS_BAD);
  State &s = call.st();
  // Also without CKF_DONT_BLOCK: a test double must never hang the test run.
  if (s.slot_events.empty()) return call.done(CKR_NO_EVENT);
  *pSlot = s.slot_events.front();
  // Each successful call consumes one event, oldest first; once the queue is drained, callers get
  // CKR_NO_EVENT.
  s.slot_events.pop_front();
  return call.done(CKR_OK);
}

}  // namespace mock
