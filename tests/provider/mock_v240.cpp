// The entries beyond the module's own calls: operation state, copying
// objects, signatures with recovery, the dual-function updates, the legacy
// parallel-function entries, and the C_Initialize arguments of providers that
// need a configuration.
//
// Stand-ins: a signature with recovery is the data XORed with 0x5A, so
// verifying with recovery gives the data back. A dual-function update
// encrypts or decrypts the part (XOR 0x5A) and gathers the part (digest,
// sign before encryption) or its plaintext (digest, verify after
// decryption) into the other operation; a length query or a buffer that is
// too small gathers nothing. The operation state is a serialised copy of the
// session's active operations (all but a search).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "mock_control.h"
#include "mock_entries.h"
#include "mock_operations.h"
#include "mock_state.h"

namespace mock {

namespace {

// How long each entry takes, in microseconds, before it takes the lock:
// concurrent callers then wait side by side, as they would on a device.
std::array<std::atomic<CK_ULONG>, kEntryCount> delays{};

// Entries whose calls wait, before they take the lock, until a test
// releases them (or the timeout passes): a call in flight that a test can
// hold and observe.
struct Holds {
  // Guards the fields below and is separate from mock::lock(). A waiting call gives it up inside
  // wait_for, so the control functions can read the counters and release calls while others are
  // held.
  std::mutex mutex;
  std::condition_variable released;
  // A set flag survives a release. Only clear_scripted_delays resets it, so later calls of the
  // same entry are held again.
  std::array<bool, kEntryCount> entries{};
  // One timeout shared by all held entries: the last mock_entry_waits_for_release call sets it for
  // every wait that starts afterwards.
  std::chrono::milliseconds timeout{0};
  // Calls that are inside the wait right now; each call adds itself and takes itself off again.
  CK_ULONG waiting = 0;
  CK_ULONG timed_out = 0;
  // Raised by each release. A waiter leaves once the number differs from the one it saw on
  // arrival, so a release frees the calls already waiting but not those that arrive later, and a
  // spurious wakeup frees none.
  unsigned long generation = 0;
};
Holds holds;

// -- operation state --------------------------------------------------------

constexpr CK_BYTE kStateMagic[4] = {'M', 'O', 'P', 'S'};

// Writes the least significant byte first and sizeof(CK_ULONG) bytes in all, whatever the host's
// byte order: 0x0102 becomes 02 01 followed by zeros.
void put_ulong(Bytes &out, CK_ULONG v) {
  for (std::size_t i = 0; i < sizeof v; ++i) out.push_back(static_cast<CK_BYTE>(v >> (8 * i)));
}

// Reads back what put_ulong wrote and moves `at` past it. Needs at <= in.size(), because the
// subtraction is unsigned. On short input it returns false with `at` and `v` unchanged.
bool get_ulong(const Bytes &in, std::size_t &at, CK_ULONG &v) {
  if (in.size() - at < sizeof v) return false;
  v = 0;
  for (std::size_t i = 0; i < sizeof v; ++i) v |= static_cast<CK_ULONG>(in[at + i]) << (8 * i);
  at += sizeof v;
  return true;
}

// magic, then per active operation: its number, mechanism, key, gathered
// input length and bytes.
Bytes saved_state(const Session &session) {
  // With no active operation the result is just these four bytes, which is how C_GetOperationState
  // recognises that there is nothing to save.
  Bytes out(kStateMagic, kStateMagic + sizeof kStateMagic);
  for (std::size_t op = 0; op < kOperationCount; ++op) {
    if (op == OP_FIND || !session.active[op]) continue;
    put_ulong(out, op);
    put_ulong(out, session.mechanism[op]);
    put_ulong(out, session.key[op]);
    // The length goes before the bytes so that restore_state knows where the record ends. With an
    // 8-byte CK_ULONG, an operation that gathered 3 bytes takes 4 * 8 + 3 = 35 bytes.
    put_ulong(out, session.input[op].size());
    out.insert(out.end(), session.input[op].begin(), session.input[op].end());
  }
  return out;
}

// Parses into a copy of the session and assigns it only after the last record was read, so
// malformed input leaves the caller's session as it was.
bool restore_state(const Bytes &in, Session &session) {
  // The size test has to come first: std::equal reads four bytes from the input without knowing
  // where it ends.
  if (in.size() < sizeof kStateMagic || !std::equal(kStateMagic, kStateMagic + 4, in.begin())) {
    return false;
  }
  Session restored = session;
  for (std::size_t op = 0; op < kOperationCount; ++op) {
    // A restore replaces the active operations instead of adding to them, while a running search
    // carries over from the current session.
    if (op != OP_FIND) end_operation(restored, static_cast<Operation>(op));
  }
  std::size_t at = sizeof kStateMagic;
  while (at < in.size()) {
    CK_ULONG op, mechanism, key, length;
    // The reads follow the order in which saved_state writes, each moving `at` on. `op` is
    // range-checked before it indexes the session's arrays. The last subtraction can't wrap, since
    // get_ulong doesn't move `at` past the end.
    if (!get_ulong(in, at, op) || !get_ulong(in, at, mechanism) || !get_ulong(in, at, key) ||
        !get_ulong(in, at, length) || op >= kOperationCount || op == OP_FIND ||
        in.size() - at < length) {
      return false;
    }
    restored.active[op] = true;
    restored.mechanism[op] = mechanism;
    restored.key[op] = key;
    // If the input names the same operation twice, the later record wins: assign replaces the
    // bytes of the earlier one.
    restored.input[op].assign(in.begin() + at, in.begin() + at + length);
    at += length;
  }
  session = restored;
  return true;
}

// Chooses between the two keys of C_SetOperationState. Every operation other than plain encryption
// and decryption, recovery and digest included, falls to the authentication key.
bool uses_encryption_key(std::size_t op) { return op == OP_ENCRYPT || op == OP_DECRYPT; }

// -- dual-function updates ----------------------------------------------------

// `producing` turns the part into output; `gathering` takes the part or,
// with gathers_output, the output.
CK_RV dual_update(Entry entry, Operation producing, Operation gathering, bool gathers_output,
                  CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,
                  CK_ULONG_PTR pulOutLen, const char *names[4]) {
  Call call(entry);
  log_transform(call, hSession, pIn, ulInLen, pOut, pulOutLen, names);
  // A scripted result comes before any check of session or operation, so a test can have a code
  // returned whatever state the session is in.
  if (auto rv = call.scripted()) return call.done(output_result(call, *rv, pOut, pulOutLen));
  CK_RV rv;
  Session *session = active(call, hSession, producing, rv);
  if (session == nullptr) return call.done(rv);
  // Returns without ending anything: the producing operation stays active when its partner is
  // missing.
  if (!session->active[gathering]) return call.done(CKR_OPERATION_NOT_INITIALIZED);
  // A null part of length zero is a valid empty part. The error is kept in rv and not returned
  // here, so that it reaches the branch below that ends both operations.
  if (pIn == nullptr && ulInLen != 0) rv = CKR_ARGUMENTS_BAD;
  const Bytes part = bytes_of(pIn, ulInLen);
  const Bytes output = xored(part);
  if (rv == CKR_OK) rv = produce_output(call, entry, output, pOut, pulOutLen);
  // Gathers only once output was delivered. A caller that first asks for the length and then
  // repeats the call with a buffer would otherwise have the same part gathered twice.
  if (rv == CKR_OK && pOut != nullptr) {
    // Either way the plaintext is gathered. Encrypting 01 02 gives 5B 58 and gathers the part, 01
    // 02; decrypting 5B 58 gives 01 02 and gathers that output.
    const Bytes &gathered = gathers_output ? output : part;
    session->input[gathering].insert(session->input[gathering].end(), gathered.begin(), gathered.end());
  } else if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) {
    // Any other failure ends both operations together. CKR_BUFFER_TOO_SMALL is spared, so the
    // caller can retry with a larger buffer.
    end_operation(*session, producing);
    end_operation(*session, gathering);
  }
  return call.done(rv);
}

// The legacy parallel-function entries: a valid session, and no parallel
// functions.
CK_RV not_parallel(Entry entry, CK_SESSION_HANDLE hSession) {
  Call call(entry);
  call.log().num("hSession", hSession);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  if (session_of(call.st(), hSession) == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  return call.done(CKR_FUNCTION_NOT_PARALLEL);
}

}  // namespace

void wait_scripted_delay(Entry entry) {
  // Relaxed order is enough, as the delay is a lone number and no other data is published through
  // it.
  CK_ULONG micros = delays[entry].load(std::memory_order_relaxed);
  // Sleeps before taking holds.mutex; sleeping under it would make concurrent callers wait one
  // after another and block the control functions.
  if (micros != 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
  std::unique_lock<std::mutex> lock(holds.mutex);
  if (!holds.entries[entry]) return;
  ++holds.waiting;
  // Read under the mutex before the wait begins, so a release that comes at any later moment
  // changes the number and can't be missed.
  const unsigned long generation = holds.generation;
  // False means that the time ran out with the generation unchanged. A timeout of 0 therefore
  // counts as timed out at once.
  if (!holds.released.wait_for(lock, holds.timeout, [&] { return holds.generation != generation; })) {
    ++holds.timed_out;
  }
  // wait_for holds the mutex again when it returns, with or without a timeout, so the counters
  // change under it.
  --holds.waiting;
}

// Besides clearing delays and holds, it frees the calls held now by raising the generation.
// `waiting` is not reset, because each freed call still takes itself off; a reset would make the
// unsigned count wrap below zero.
void clear_scripted_delays() {
  for (auto &d : delays) d.store(0, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(holds.mutex);
  holds.entries.fill(false);
  holds.timed_out = 0;
  ++holds.generation;
  holds.released.notify_all();
}

CK_RV mock_C_GetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                               CK_ULONG_PTR pulOperationStateLen) {
  Call call(E_C_GetOperationState);
  call.log().num("hSession", hSession);
  log_output(call, "pOperationState", pOperationState, "pulOperationStateLen", pulOperationStateLen);
  if (auto rv = call.scripted()) {
    return call.done(output_result(call, *rv, pOperationState, pulOperationStateLen));
  }
  if (CK_RV rv = call.ready()) return call.done(rv);
  Session *session = session_of(call.st(), hSession);
  if (session == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  Bytes state = saved_state(*session);
  // The bare magic means that no operation other than a search is active.
  if (state.size() == sizeof kStateMagic) return call.done(CKR_OPERATION_NOT_INITIALIZED);
  // Saving reads a const session, so the saved operations stay active and can be continued.
  return call.done(produce_output(call, E_C_GetOperationState, state, pOperationState,
                                  pulOperationStateLen));
}

CK_RV mock_C_SetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                               CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey,
                               CK_OBJECT_HANDLE hAuthenticationKey) {
  Call call(E_C_SetOperationState);
  call.log().num("hSession", hSession);
  log_bytes(call.log(), "pOperationState", pOperationState, ulOperationStateLen);
  call.log()
      .num("ulOperationStateLen", ulOperationStateLen)
      .num("hEncryptionKey", hEncryptionKey)
      .num("hAuthenticationKey", hAuthenticationKey);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  Session *session = session_of(call.st(), hSession);
  if (session == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  if (pOperationState == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  if (!restore_state(bytes_of(pOperationState, ulOperationStateLen), *session)) {
    return call.done(CKR_SAVED_STATE_INVALID);
  }
  // Keys given replace those of the restored operations that use them.
  for (std::size_t op = 0; op < kOperationCount; ++op) {
    // After the restore, the active operations are exactly the restored ones and possibly a
    // search, which this test leaves alone.
    if (!session->active[op] || op == OP_FIND) continue;
    CK_OBJECT_HANDLE key = uses_encryption_key(op) ? hEncryptionKey : hAuthenticationKey;
    // Handle 0 stands for no key given and keeps the saved handle. A new handle is stored without
    // looking it up among the objects.
    if (key != 0) session->key[op] = key;
  }
  return call.done(CKR_OK);
}

CK_RV mock_C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                        CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                        CK_OBJECT_HANDLE_PTR phNewObject) {
  Call call(E_C_CopyObject);
  call.log().num("hSession", hSession).num("hObject", hObject);
  log_template_count(call, pTemplate, ulCount);
  log_ulong_ptr(call.log(), "phNewObject", phNewObject);
  if (auto rv = call.scripted()) return call.done(handle_result(call, *rv, phNewObject));
  if (CK_RV rv = check_template_call(call, hSession, pTemplate, ulCount)) {
    return call.done(handle_result(call, rv, phNewObject));
  }
  State &s = call.st();
  auto original = s.objects.find(hObject);
  if (original == s.objects.end()) return call.done(handle_result(call, CKR_OBJECT_HANDLE_INVALID, phNewObject));
  // Checked before anything is stored, so no object is created whose handle the caller could not
  // learn.
  if (phNewObject == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  // Works on a copy, so the template's changes don't reach the original object.
  Object copy = original->second;
  // Attributes are applied in template order: one that the object has is overwritten, another is
  // appended. If a type occurs twice in the template, the later value wins.
  for (const Attribute &changed : copy_template(pTemplate, ulCount)) {
    auto same = std::find_if(copy.begin(), copy.end(),
                             [&](const Attribute &a) { return a.type == changed.type; });
    if (same != copy.end()) {
      same->value = changed.value;
    } else {
      copy.push_back(changed);
    }
  }
  CK_OBJECT_HANDLE h = new_object_handle(s);
  s.objects[h] = copy;
  *phNewObject = h;
  return call.done(CKR_OK);
}

CK_RV mock_C_SignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                             CK_OBJECT_HANDLE hKey) {
  return init(E_C_SignRecoverInit, OP_SIGN_RECOVER, hSession, pMechanism, hKey);
}

CK_RV mock_C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                         CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  // The names follow the argument order: input, its length, output, pointer to the output length.
  // The other entries with a `names` array keep the same order.
  const char *names[4] = {"pData", "ulDataLen", "pSignature", "pulSignatureLen"};
  // The same transform serves signing and verifying because XOR with one byte undoes itself: 41
  // becomes 1B, and 1B becomes 41 again.
  return single_part(E_C_SignRecover, OP_SIGN_RECOVER, hSession, pData, ulDataLen, pSignature,
                     pulSignatureLen, names, xored);
}

CK_RV mock_C_VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                               CK_OBJECT_HANDLE hKey) {
  return init(E_C_VerifyRecoverInit, OP_VERIFY_RECOVER, hSession, pMechanism, hKey);
}

CK_RV mock_C_VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                           CK_ULONG ulSignatureLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  const char *names[4] = {"pSignature", "ulSignatureLen", "pData", "pulDataLen"};
  return single_part(E_C_VerifyRecover, OP_VERIFY_RECOVER, hSession, pSignature, ulSignatureLen,
                     pData, pulDataLen, names, xored);
}

CK_RV mock_C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                 CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  const char *names[4] = {"pPart", "ulPartLen", "pEncryptedPart", "pulEncryptedPartLen"};
  // `false` gathers the input, which is the plaintext when encrypting.
  return dual_update(E_C_DigestEncryptUpdate, OP_ENCRYPT, OP_DIGEST, false, hSession, pPart,
                     ulPartLen, pEncryptedPart, pulEncryptedPartLen, names);
}

CK_RV mock_C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                 CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                 CK_ULONG_PTR pulPartLen) {
  const char *names[4] = {"pEncryptedPart", "ulEncryptedPartLen", "pPart", "pulPartLen"};
  // `true` gathers the output, since the plaintext exists only after decryption.
  return dual_update(E_C_DecryptDigestUpdate, OP_DECRYPT, OP_DIGEST, true, hSession,
                     pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen, names);
}

CK_RV mock_C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                               CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  const char *names[4] = {"pPart", "ulPartLen", "pEncryptedPart", "pulEncryptedPartLen"};
  return dual_update(E_C_SignEncryptUpdate, OP_ENCRYPT, OP_SIGN, false, hSession, pPart,
                     ulPartLen, pEncryptedPart, pulEncryptedPartLen, names);
}

CK_RV mock_C_DecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                 CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                 CK_ULONG_PTR pulPartLen) {
  const char *names[4] = {"pEncryptedPart", "ulEncryptedPartLen", "pPart", "pulPartLen"};
  return dual_update(E_C_DecryptVerifyUpdate, OP_DECRYPT, OP_VERIFY, true, hSession,
                     pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen, names);
}

CK_RV mock_C_GetFunctionStatus(CK_SESSION_HANDLE hSession) {
  return not_parallel(E_C_GetFunctionStatus, hSession);
}

CK_RV mock_C_CancelFunction(CK_SESSION_HANDLE hSession) {
  return not_parallel(E_C_CancelFunction, hSession);
}

}  // namespace mock

extern "C" {

void mock_initialize_accepts_reserved(CK_BBOOL yes) {
  std::lock_guard<std::mutex> guard(mock::lock());
  mock::state().initialize_accepts_reserved = yes != 0;
}

// Returns -1 for an unknown entry name, which entry_by_name reports as kEntryCount. The delay
// applies to calls that read it afterwards; 0 removes it.
int mock_entry_takes_microseconds(const char *entry, CK_ULONG micros) {
  std::size_t e = mock::entry_by_name(entry);
  if (e == mock::kEntryCount) return -1;
  mock::delays[e].store(micros, std::memory_order_relaxed);
  return 0;
}

// Holds later calls of the entry; one already past wait_scripted_delay is not affected. A wait in
// progress keeps its own deadline, as wait_for fixes it at the start.
int mock_entry_waits_for_release(const char *entry, CK_ULONG timeout_ms) {
  std::size_t e = mock::entry_by_name(entry);
  if (e == mock::kEntryCount) return -1;
  std::lock_guard<std::mutex> lock(mock::holds.mutex);
  mock::holds.entries[e] = true;
  mock::holds.timeout = std::chrono::milliseconds(timeout_ms);
  return 0;
}

// Lets a test poll until the expected calls are held before it acts or releases them.
CK_ULONG mock_waiting_calls(void) {
  std::lock_guard<std::mutex> lock(mock::holds.mutex);
  return mock::holds.waiting;
}

// Frees only the calls waiting now. The entry's flag stays set, so its next call is held again
// until clear_scripted_delays.
void mock_release_waiting(void) {
  std::lock_guard<std::mutex> lock(mock::holds.mutex);
  ++mock::holds.generation;
  mock::holds.released.notify_all();
}

// Counts since the last clear. A value above 0 tells a test that a hold ended by time and not by a
// release.
CK_ULONG mock_timed_out_waits(void) {
  std::lock_guard<std::mutex> lock(mock::holds.mutex);
  return mock::holds.timed_out;
}

}  // extern "C"
