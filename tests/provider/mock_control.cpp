/*
 * Writes a test's script into the mock provider's State and reads the call log and counters back
 * out. A control function builds a Control, which holds the provider's mutex until the function
 * returns, and works on the state through its st reference. Functions that take an entry name go
 * through for_entry, which turns the name into an index and runs a small lambda on that entry's
 * fields. Arrays passed in are copied into vectors, so a test may free its buffers after the call.
 */
#include "mock_control.h"

#include <cstring>

#include "mock_state.h"

using mock::Bytes;
using mock::kEntryCount;
using mock::State;

namespace {

// Control functions take the same lock as the entries.
struct Control {
  // Members are initialised in declaration order, so the mutex is held before the state is
  // fetched; keep guard above st. A second Control in the same scope would lock a non-recursive
  // mutex twice.
  Control() : guard(mock::lock()), st(mock::state()) {}
  std::lock_guard<std::mutex> guard;
  State &st;
};

// Null gives an empty vector whatever len says; otherwise len bytes must be readable at p.
Bytes bytes_of(const CK_BYTE *p, CK_ULONG len) { return p != nullptr ? Bytes(p, p + len) : Bytes(); }

template <typename T>
std::vector<T> list_of(const T *p, CK_ULONG count) {
  return p != nullptr ? std::vector<T>(p, p + count) : std::vector<T>();
}

// Runs `change` on the entry named, or answers -1.
template <typename Change>
int for_entry(const char *entry, Change change) {
  // An unknown name comes back as kEntryCount, which is no valid index, so it is refused before
  // change can use it.
  std::size_t e = mock::entry_by_name(entry);
  if (e == kEntryCount) return -1;
  Control c;
  change(c.st, e);
  return 0;
}

}  // namespace

extern "C" {

void mock_reset(void) {
  Control c;
  // This also replaces log_text, so a pointer from mock_log_json must not be used after a reset.
  // The scripted delays are not reached by the assignment and need their own call.
  c.st = State();
  mock::clear_scripted_delays();
}

const char *mock_log_json(void) {
  Control c;
  // The text is built inside State so that the returned pointer outlives the lock. Log entries are
  // joined unquoted: entries a and b give [a,b], an empty log gives [].
  std::string &text = c.st.log_text;
  text = "[";
  for (std::size_t i = 0; i < c.st.log.size(); ++i) {
    if (i) text += ",";
    text += c.st.log[i];
  }
  text += "]";
  return text.c_str();
}

void mock_clear_log(void) {
  Control c;
  // log_text is left alone, so text returned earlier stays readable.
  c.st.log.clear();
}

int mock_entry_returns(const char *entry, CK_RV rv) {
  return for_entry(entry, [rv](State &s, std::size_t e) { s.returns[e] = rv; });
}

int mock_entry_returns_once(const char *entry, CK_RV rv) {
  return for_entry(entry, [rv](State &s, std::size_t e) { s.returns_once[e].push_back(rv); });
}

int mock_entry_behaves_normally(const char *entry) {
  return for_entry(entry, [](State &s, std::size_t e) {
    s.returns[e].reset();
    s.returns_once[e].clear();
    s.outputs[e] = mock::OutputScript();
  });
}

// Replaces one list and leaves the other as it was. Null ids give an empty list, whatever the
// count.
void mock_slot_list_reports(CK_BBOOL token_present, const CK_SLOT_ID *ids, CK_ULONG count) {
  Control c;
  (token_present ? c.st.present_slots : c.st.all_slots) = list_of(ids, count);
}

void mock_slot_list_adds_slot_after_count_query(CK_SLOT_ID id) {
  Control c;
  c.st.slot_added_after_count_query = id;
}

void mock_slot_event_happens(CK_SLOT_ID id) {
  Control c;
  c.st.slot_events.push_back(id);
}

void mock_mechanism_list_reports(const CK_MECHANISM_TYPE *types, CK_ULONG count) {
  Control c;
  c.st.mechanisms = list_of(types, count);
}

void mock_mechanism_info_reports(CK_MECHANISM_TYPE type, CK_ULONG min_key_size,
                                 CK_ULONG max_key_size, CK_FLAGS flags) {
  Control c;
  CK_MECHANISM_INFO info;
  info.ulMinKeySize = min_key_size;
  info.ulMaxKeySize = max_key_size;
  info.flags = flags;
  c.st.mechanism_info[type] = info;
}

int mock_record_reports(const char *record, const void *bytes, CK_ULONG len) {
  // Null bytes are refused here because bytes_of would turn them into an empty vector, shorter
  // than any of the records.
  if (record == nullptr || bytes == nullptr) return -1;
  struct Known {
    const char *name;
    std::size_t size;
    std::optional<Bytes> State::*field;
  };
  static const Known known[] = {
      {"CK_INFO", sizeof(CK_INFO), &State::info_record},
      {"CK_SLOT_INFO", sizeof(CK_SLOT_INFO), &State::slot_info_record},
      {"CK_TOKEN_INFO", sizeof(CK_TOKEN_INFO), &State::token_info_record},
      {"CK_SESSION_INFO", sizeof(CK_SESSION_INFO), &State::session_info_record},
  };
  for (const Known &k : known) {
    if (std::strcmp(k.name, record) != 0) continue;
    if (len != k.size) return -2;
    Control c;
    c.st.*k.field = bytes_of(static_cast<const CK_BYTE *>(bytes), len);
    return 0;
  }
  return -1;
}

void mock_next_object_handle_is(CK_OBJECT_HANDLE handle) {
  Control c;
  c.st.next_objects.push_back(handle);
}

// One value, not a queue: a second call before the handle is used replaces the first, while
// scripted object handles line up.
void mock_next_session_handle_is(CK_SESSION_HANDLE handle) {
  Control c;
  c.st.next_session = handle;
}

void mock_writes_handle_on_error(CK_OBJECT_HANDLE handle) {
  Control c;
  c.st.handle_on_error = handle;
}

void mock_leaves_handle_on_error(void) {
  Control c;
  c.st.handle_on_error.reset();
}

void mock_writes_length_on_error(CK_ULONG len) {
  Control c;
  c.st.length_on_error = len;
}

void mock_leaves_length_on_error(void) {
  Control c;
  c.st.length_on_error.reset();
}

void mock_writes_output_on_error(CK_BBOOL yes) {
  Control c;
  c.st.output_on_error = yes != 0;
}

void mock_find_reports(const CK_OBJECT_HANDLE *handles, CK_ULONG count) {
  Control c;
  c.st.find_handles = list_of(handles, count);
}

void mock_find_overreports_count(CK_BBOOL yes) {
  Control c;
  c.st.find_overreports = yes != 0;
}

int mock_output_is(const char *entry, const CK_BYTE *bytes, CK_ULONG len) {
  Bytes b = bytes_of(bytes, len);
  // Capturing b by reference works because for_entry runs the lambda before it returns.
  return for_entry(entry, [&b](State &s, std::size_t e) { s.outputs[e].bytes = b; });
}

int mock_length_query_reports(const char *entry, CK_ULONG len) {
  return for_entry(entry, [len](State &s, std::size_t e) { s.outputs[e].query_len = len; });
}

int mock_real_call_reports_length(const char *entry, CK_ULONG len) {
  return for_entry(entry, [len](State &s, std::size_t e) { s.outputs[e].real_len = len; });
}

void mock_object_size_is(CK_ULONG size) {
  Control c;
  c.st.object_size = size;
}

// Length, value and return code are separate fields of a type's script, so setting one keeps the
// others.
void mock_attribute_reports_length(CK_ATTRIBUTE_TYPE type, CK_ULONG len) {
  Control c;
  c.st.attributes[type].length = len;
}

void mock_attribute_has_value(CK_ATTRIBUTE_TYPE type, const CK_BYTE *bytes, CK_ULONG len) {
  Control c;
  c.st.attributes[type].value = bytes_of(bytes, len);
}

void mock_attribute_fails_with(CK_ATTRIBUTE_TYPE type, CK_RV rv) {
  Control c;
  c.st.attributes[type].rv = rv;
}

void mock_pin_is(CK_USER_TYPE user, const CK_BYTE *pin, CK_ULONG len) {
  Control c;
  c.st.pins[user] = bytes_of(pin, len);
}

int mock_is_initialised(void) {
  Control c;
  return c.st.initialised ? 1 : 0;
}

CK_ULONG mock_open_session_count(void) {
  Control c;
  return c.st.sessions.size();
}

const char *mock_entry_name(CK_ULONG index) {
  return index < mock::kV2EntryCount ? mock::entry_name(index) : nullptr;
}

}  // extern "C"
