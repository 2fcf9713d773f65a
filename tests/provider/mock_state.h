// Internal state of the test provider: what tests scripted, what the token
// holds, and the call log. Every entry and every control function works on
// it under one lock.
#ifndef TARNWICK_MOCK_STATE_H
#define TARNWICK_MOCK_STATE_H

#include <array>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../src/ext/pkcs11/pkcs11_v30.h"
#include "../../src/pkcs11/pkcs11_types.h"
#include "mock_constants.h"
#include "mock_log.h"

namespace mock {

using Bytes = std::vector<CK_BYTE>;

// One enumerator per function-list entry, in the 3.0 list's order: the 68
// of the v2.x list, then the 24 that 3.0 adds (mock_v30.cpp).
enum Entry : std::size_t {
#define TARNWICK_MOCK_ENUM(name, params, args) E_##name,
  TARNWICK_PKCS11_FUNCTIONS(TARNWICK_MOCK_ENUM)
  TARNWICK_PKCS11_V30_FUNCTIONS(TARNWICK_MOCK_ENUM)
#undef TARNWICK_MOCK_ENUM
  kEntryCount
};
constexpr std::size_t kV2EntryCount = E_C_WaitForSlotEvent + 1;

const char *entry_name(std::size_t entry);
// kEntryCount when the name is unknown.
std::size_t entry_by_name(const char *name);

// What a test scripted for one output-producing entry.
struct OutputScript {
  std::optional<Bytes> bytes;          // replaces the default output
  std::optional<CK_ULONG> query_len;   // reported to a null-buffer call
  std::optional<CK_ULONG> real_len;    // reported to a call with a buffer, always CKR_OK
};

// What a test scripted for one attribute type of C_GetAttributeValue.
struct AttributeScript {
  std::optional<CK_ULONG> length;
  std::optional<Bytes> value;
  std::optional<CK_RV> rv;
};

struct Attribute {
  CK_ATTRIBUTE_TYPE type;
  Bytes value;
};
using Object = std::vector<Attribute>;

enum Operation {
  OP_ENCRYPT, OP_DECRYPT, OP_DIGEST, OP_SIGN, OP_VERIFY, OP_FIND, OP_SIGN_RECOVER, OP_VERIFY_RECOVER,
  kOperationCount
};

// A message-based operation (mock_v30.cpp): initialised once per key, then
// one message at a time; in_message while a Begin awaits its last Next.
struct MessageOperation {
  bool active = false;
  bool in_message = false;
  CK_MECHANISM_TYPE mechanism = 0;
  Bytes iv;          // of the message under way
  Bytes associated;  // of the message under way
  Bytes data;        // gathered by the Next parts
};
enum MessageKind { MSG_ENCRYPT, MSG_DECRYPT, MSG_SIGN, MSG_VERIFY, kMessageKindCount };

struct Session {
  CK_SLOT_ID slot = 0;
  CK_FLAGS flags = 0;
  std::array<bool, kOperationCount> active{};
  std::array<CK_MECHANISM_TYPE, kOperationCount> mechanism{};
  std::array<CK_OBJECT_HANDLE, kOperationCount> key{};
  std::array<Bytes, kOperationCount> input;  // data gathered by *Update
  std::deque<CK_OBJECT_HANDLE> found;
  std::array<MessageOperation, kMessageKindCount> messages{};
};

struct State {
  bool initialised = false;
  std::vector<std::string> log;  // one JSON object per call
  std::string log_text;          // storage for the text handed out last

  std::array<std::optional<CK_RV>, kEntryCount> returns{};
  std::array<std::deque<CK_RV>, kEntryCount> returns_once{};

  std::vector<CK_SLOT_ID> all_slots{1};
  std::vector<CK_SLOT_ID> present_slots{1};
  std::optional<CK_SLOT_ID> slot_added_after_count_query;
  std::deque<CK_SLOT_ID> slot_events;

  std::vector<CK_MECHANISM_TYPE> mechanisms;
  std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> mechanism_info;

  std::optional<Bytes> info_record, slot_info_record, token_info_record, session_info_record;
  Bytes token_label;  // 32 bytes, set by C_InitToken

  std::map<CK_USER_TYPE, Bytes> pins;  // checked only when set
  std::map<CK_SLOT_ID, CK_USER_TYPE> logged_in;

  CK_SESSION_HANDLE next_session = 1;
  std::map<CK_SESSION_HANDLE, Session> sessions;

  CK_OBJECT_HANDLE next_object = 100;
  std::deque<CK_OBJECT_HANDLE> next_objects;  // scripted, used first
  std::map<CK_OBJECT_HANDLE, Object> objects;
  std::optional<CK_ULONG> object_size;
  std::map<CK_ATTRIBUTE_TYPE, AttributeScript> attributes;
  std::optional<std::vector<CK_OBJECT_HANDLE>> find_handles;
  bool find_overreports = false;

  // C_Initialize takes a reserved string, as NSS's softoken does.
  bool initialize_accepts_reserved = false;

  std::optional<CK_ULONG> handle_on_error;
  std::optional<CK_ULONG> length_on_error;
  bool output_on_error = false;

  std::array<OutputScript, kEntryCount> outputs{};
  CK_ULONG random_counter = 0;

  CK_FLAGS interface_flags = 0;     // of the 3.0 interface
  CK_ULONG generated_ivs = 0;       // IVs and nonces the token made

  State();
};

std::mutex &lock();
State &state();

// The time a test asked an entry to take (mock_entry_takes_microseconds);
// kept apart from State, since the wait happens without the lock.
void wait_scripted_delay(Entry entry);
void clear_scripted_delays();

bool slot_exists(const State &s, CK_SLOT_ID slot);
bool token_present(const State &s, CK_SLOT_ID slot);
// CKR_SLOT_ID_INVALID, CKR_TOKEN_NOT_PRESENT, or CKR_OK when the slot holds a token.
CK_RV token_check(const State &s, CK_SLOT_ID slot);
// Null when the handle names no open session.
Session *session_of(State &s, CK_SESSION_HANDLE h);

// One entry invocation: holds the lock, collects the log record and appends
// it, with the result, when the entry returns through done().
class Call {
 public:
  explicit Call(Entry entry);
  ~Call();
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;

  JsonObject &log() { return record_; }
  State &st() { return state_; }
  // The code a test scripted for this entry, consuming a one-shot code first.
  std::optional<CK_RV> scripted();
  // CKR_CRYPTOKI_NOT_INITIALIZED unless C_Initialize has run.
  CK_RV ready() const;
  CK_RV done(CK_RV rv);

 private:
  std::lock_guard<std::mutex> guard_;
  State &state_;
  Entry entry_;
  JsonObject record_;
  bool finished_ = false;
};

// Failure writes that tests can ask for: a handle or a length written even
// though the entry fails.
CK_RV handle_result(Call &call, CK_RV rv, CK_OBJECT_HANDLE_PTR ph, CK_ULONG offset = 0);
CK_RV length_result(Call &call, CK_RV rv, CK_ULONG_PTR pul);
// length_result for an entry with an output buffer: a failure also fills the
// buffer (as long as *pul says) with 0xEE when asked to.
CK_RV output_result(Call &call, CK_RV rv, CK_BYTE_PTR out, CK_ULONG_PTR pul);

// The output rule shared by every entry that returns bytes with a length.
CK_RV produce_output(Call &call, Entry entry, const Bytes &natural, CK_BYTE_PTR out,
                     CK_ULONG_PTR pulLen);

// Hands back a scripted record of the right size or fills the default one.
template <typename Record, typename Fill>
void answer_record(Record *out, const std::optional<Bytes> &scripted, Fill fill) {
  if (scripted && scripted->size() == sizeof(Record)) {
    std::memcpy(out, scripted->data(), sizeof(Record));
  } else {
    std::memset(out, 0, sizeof(Record));
    fill(out);
  }
}

CK_OBJECT_HANDLE new_object_handle(State &s);
Object copy_template(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);

}  // namespace mock

#endif  // TARNWICK_MOCK_STATE_H
