// Token, PIN and session entries.
#include <cstring>

#include "mock_entries.h"
#include "mock_state.h"

namespace mock {

namespace {

// PINs are accepted as given unless a test set one for the user type.
bool pin_matches(const State &s, CK_USER_TYPE user, CK_UTF8CHAR_PTR pPin, CK_ULONG len) {
  auto want = s.pins.find(user);
  if (want == s.pins.end()) return true;
  // A null PIN matches only a stored PIN that is empty, and only with a length of 0.
  if (pPin == nullptr) return want->second.empty() && len == 0;
  // The sizes are compared first, so memcmp never reads past the stored PIN.
  return want->second.size() == len && std::memcmp(want->second.data(), pPin, len) == 0;
}

bool has_sessions(const State &s, CK_SLOT_ID slot) {
  for (const auto &entry : s.sessions) {
    if (entry.second.slot == slot) return true;
  }
  return false;
}

// The login belongs to the slot, not the session, so one login changes the state of every session
// there. With CKU_USER logged in, a read-write session reports CKS_RW_USER_FUNCTIONS and a
// read-only one CKS_RO_USER_FUNCTIONS; for CKU_SO the session's flags are not looked at.
CK_STATE session_state(const State &s, const Session &session) {
  bool rw = (session.flags & CKF_RW_SESSION) != 0;
  auto user = s.logged_in.find(session.slot);
  if (user == s.logged_in.end()) return rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
  if (user->second == CKU_SO) return CKS_RW_SO_FUNCTIONS;
  return rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
}

}  // namespace

CK_RV mock_C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                       CK_UTF8CHAR_PTR pLabel) {
  Call call(E_C_InitToken);
  call.log().num("slotID", slotID);
  log_bytes(call.log(), "pPin", pPin, ulPinLen);
  call.log().num("ulPinLen", ulPinLen);
  // PKCS #11 labels are 32 bytes, padded with blanks and without a terminator, which is why no
  // length is passed in.
  log_bytes(call.log(), "pLabel", pLabel, 32);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  if (CK_RV rv = token_check(s, slotID)) return call.done(rv);
  if (pLabel == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  // Checked before the PIN, so a wrong PIN on a slot with open sessions still gives
  // CKR_SESSION_EXISTS.
  if (has_sessions(s, slotID)) return call.done(CKR_SESSION_EXISTS);
  if (!pin_matches(s, CKU_SO, pPin, ulPinLen)) return call.done(CKR_PIN_INCORRECT);
  // Only the label changes; stored objects and PINs stay as they were. The caller's buffer must
  // hold the full 32 bytes.
  s.token_label.assign(pLabel, pLabel + 32);
  return call.done(CKR_OK);
}

CK_RV mock_C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  Call call(E_C_InitPIN);
  call.log().num("hSession", hSession);
  log_bytes(call.log(), "pPin", pPin, ulPinLen);
  call.log().num("ulPinLen", ulPinLen);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  // The session is the only thing checked. The PIN goes to the log and `pins` is left alone, so
  // later logins are judged as before.
  if (session_of(call.st(), hSession) == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  return call.done(CKR_OK);
}

CK_RV mock_C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                    CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
  Call call(E_C_SetPIN);
  call.log().num("hSession", hSession);
  log_bytes(call.log(), "pOldPin", pOldPin, ulOldLen);
  call.log().num("ulOldLen", ulOldLen);
  log_bytes(call.log(), "pNewPin", pNewPin, ulNewLen);
  call.log().num("ulNewLen", ulNewLen);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  Session *session = session_of(s, hSession);
  if (session == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  auto user = s.logged_in.find(session->slot);
  // The PIN concerned is that of whoever is logged in on the slot, or the normal user's when
  // nobody is.
  CK_USER_TYPE who = user != s.logged_in.end() ? user->second : CKU_USER;
  if (!pin_matches(s, who, pOldPin, ulOldLen)) return call.done(CKR_PIN_INCORRECT);
  // A PIN is replaced only where one was already set. Storing one otherwise would end the rule
  // that any PIN is accepted for that user type. A null new PIN is stored as empty.
  if (s.pins.count(who) != 0) {
    s.pins[who] = pNewPin != nullptr ? Bytes(pNewPin, pNewPin + ulNewLen) : Bytes();
  }
  return call.done(CKR_OK);
}

CK_RV mock_C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                         CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession) {
  Call call(E_C_OpenSession);
  call.log().num("slotID", slotID).num("flags", flags);
  log_pointer(call.log(), "pApplication", pApplication);
  log_pointer(call.log(), "Notify", reinterpret_cast<void *>(Notify));
  log_ulong_ptr(call.log(), "phSession", phSession);
  if (auto rv = call.scripted()) return call.done(handle_result(call, *rv, phSession));
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  CK_RV rv = CKR_OK;
  // The first failure decides the code: a null phSession is reported before a bad slot, and a bad
  // slot before a missing CKF_SERIAL_SESSION.
  if (phSession == nullptr) {
    rv = CKR_ARGUMENTS_BAD;
  } else if (CK_RV missing = token_check(s, slotID)) {
    rv = missing;
  } else if ((flags & CKF_SERIAL_SESSION) == 0) {
    rv = CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  }
  // These failures pass through handle_result, so a test can have a handle written here as well as
  // with a scripted code.
  if (rv != CKR_OK) return call.done(handle_result(call, rv, phSession));
  // The counter only goes up here, so closing a session does not free its handle for the next one:
  // after 1 is opened and closed, the next is 2.
  CK_SESSION_HANDLE h = s.next_session++;
  Session session;
  session.slot = slotID;
  session.flags = flags;
  s.sessions[h] = session;
  *phSession = h;
  return call.done(CKR_OK);
}

CK_RV mock_C_CloseSession(CK_SESSION_HANDLE hSession) {
  Call call(E_C_CloseSession);
  call.log().num("hSession", hSession);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  Session *session = session_of(s, hSession);
  if (session == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  // The slot is copied because erasing the entry destroys the Session that `session` points to.
  CK_SLOT_ID slot = session->slot;
  s.sessions.erase(hSession);
  // Closing the last session on a slot logs its user out; while another is open the login stays.
  if (!has_sessions(s, slot)) s.logged_in.erase(slot);
  return call.done(CKR_OK);
}

CK_RV mock_C_CloseAllSessions(CK_SLOT_ID slotID) {
  Call call(E_C_CloseAllSessions);
  call.log().num("slotID", slotID);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  // The slot only has to exist; unlike C_OpenSession, this does not ask for a token to be present.
  if (!slot_exists(s, slotID)) return call.done(CKR_SLOT_ID_INVALID);
  for (auto it = s.sessions.begin(); it != s.sessions.end();) {
    // erase hands back the iterator after the removed entry. Advancing the old one would be
    // undefined, since its element is gone.
    it = it->second.slot == slotID ? s.sessions.erase(it) : std::next(it);
  }
  s.logged_in.erase(slotID);
  return call.done(CKR_OK);
}

CK_RV mock_C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO *pInfo) {
  Call call(E_C_GetSessionInfo);
  call.log().num("hSession", hSession);
  log_pointer(call.log(), "pInfo", pInfo);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  if (pInfo == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  State &s = call.st();
  Session *session = session_of(s, hSession);
  if (session == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  // The fill function runs only when no record of exactly sizeof(CK_SESSION_INFO) bytes is
  // scripted. The session must be valid either way.
  answer_record(pInfo, s.session_info_record, [&](CK_SESSION_INFO *i) {
    i->slotID = session->slot;
    i->state = session_state(s, *session);
    i->flags = session->flags;
    i->ulDeviceError = 0;
  });
  return call.done(CKR_OK);
}

CK_RV mock_C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                   CK_ULONG ulPinLen) {
  Call call(E_C_Login);
  call.log().num("hSession", hSession).num("userType", userType);
  log_bytes(call.log(), "pPin", pPin, ulPinLen);
  call.log().num("ulPinLen", ulPinLen);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  Session *session = session_of(s, hSession);
  if (session == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  if (userType != CKU_SO && userType != CKU_USER && userType != CKU_CONTEXT_SPECIFIC) {
    return call.done(CKR_USER_TYPE_INVALID);
  }
  auto current = s.logged_in.find(session->slot);
  // A context-specific login confirms the PIN of the user already logged in and leaves `logged_in`
  // unchanged, so it can be repeated.
  if (userType == CKU_CONTEXT_SPECIFIC) {
    if (current == s.logged_in.end()) return call.done(CKR_USER_NOT_LOGGED_IN);
    return call.done(pin_matches(s, current->second, pPin, ulPinLen) ? CKR_OK : CKR_PIN_INCORRECT);
  }
  // An existing login is reported before the PIN is looked at, so a wrong PIN gives
  // CKR_USER_ALREADY_LOGGED_IN when the same user is logged in.
  if (current != s.logged_in.end()) {
    return call.done(current->second == userType ? CKR_USER_ALREADY_LOGGED_IN
                                                 : CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
  }
  if (!pin_matches(s, userType, pPin, ulPinLen)) return call.done(CKR_PIN_INCORRECT);
  // Keyed by slot, so the login covers the other sessions on it too.
  s.logged_in[session->slot] = userType;
  return call.done(CKR_OK);
}

CK_RV mock_C_Logout(CK_SESSION_HANDLE hSession) {
  Call call(E_C_Logout);
  call.log().num("hSession", hSession);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  Session *session = session_of(s, hSession);
  if (session == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  // This ends the login for all sessions on the slot; an erase count of 0 means nobody was logged
  // in.
  if (s.logged_in.erase(session->slot) == 0) return call.done(CKR_USER_NOT_LOGGED_IN);
  return call.done(CKR_OK);
}

}  // namespace mock
