/*
 * Keeps the one shared State of the test provider and the rules by which entries answer from it. A
 * Call holds the lock for its whole lifetime, hands out a scripted code if there is one, and
 * appends one log record as it finishes. The result helpers turn scripted settings into handles,
 * lengths and bytes in the caller's memory. Pointers into State, such as the one session_of
 * returns, are meant for use while a Call holds the lock.
 */
#include "mock_state.h"

#include <algorithm>
#include <cstring>

namespace mock {

namespace {

// Built from the same macro lists in the same order as the Entry enum, so an Entry value is the
// index of its name.
const char *const kEntryNames[] = {
#define TARNWICK_MOCK_NAME(name, params, args) #name,
    TARNWICK_PKCS11_FUNCTIONS(TARNWICK_MOCK_NAME)
    TARNWICK_PKCS11_V30_FUNCTIONS(TARNWICK_MOCK_NAME)
#undef TARNWICK_MOCK_NAME
};
static_assert(sizeof kEntryNames / sizeof kEntryNames[0] == kEntryCount, "one name per entry");

// Bytes written past the scripted output when a test makes an entry report
// more than it has: distinct from the zeros a caller fills in itself.
constexpr CK_BYTE kPadByte = 0xEE;

CK_MECHANISM_INFO info(CK_ULONG min, CK_ULONG max, CK_FLAGS flags) {
  CK_MECHANISM_INFO i;
  i.ulMinKeySize = min;
  i.ulMaxKeySize = max;
  i.flags = flags;
  return i;
}

}  // namespace

const char *entry_name(std::size_t entry) {
  return entry < kEntryCount ? kEntryNames[entry] : nullptr;
}

std::size_t entry_by_name(const char *name) {
  if (name == nullptr) return kEntryCount;
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    if (std::strcmp(kEntryNames[i], name) == 0) return i;
  }
  return kEntryCount;
}

State::State() : token_label(32, ' ') {
  // RSA sizes are in bits and AES sizes in bytes, as PKCS #11 defines them.
  mechanism_info[CKM_RSA_PKCS_KEY_PAIR_GEN] = info(1024, 4096, CKF_GENERATE_KEY_PAIR);
  mechanism_info[CKM_RSA_PKCS] =
      info(1024, 4096, CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY | CKF_WRAP | CKF_UNWRAP);
  mechanism_info[CKM_SHA256_RSA_PKCS] = info(1024, 4096, CKF_SIGN | CKF_VERIFY);
  mechanism_info[CKM_SHA256] = info(0, 0, CKF_DIGEST);
  mechanism_info[CKM_AES_KEY_GEN] = info(16, 32, CKF_GENERATE);
  mechanism_info[CKM_AES_CBC_PAD] =
      info(16, 32, CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP);
  mechanism_info[CKM_AES_GCM] = info(16, 32, CKF_ENCRYPT | CKF_DECRYPT);
  for (const auto &m : mechanism_info) mechanisms.push_back(m.first);
  const char label[] = "Tarnwick mock token";
  // The terminator is left out: 19 characters are copied and the other 13 of the 32 bytes stay
  // blanks.
  std::memcpy(token_label.data(), label, sizeof label - 1);
}

std::mutex &lock() {
  static std::mutex mu;
  return mu;
}

State &state() {
  static State s;
  return s;
}

bool slot_exists(const State &s, CK_SLOT_ID slot) {
  // A slot with a token counts as existing even if `all_slots` lacks it.
  return std::find(s.all_slots.begin(), s.all_slots.end(), slot) != s.all_slots.end() ||
         token_present(s, slot);
}

bool token_present(const State &s, CK_SLOT_ID slot) {
  return std::find(s.present_slots.begin(), s.present_slots.end(), slot) !=
         s.present_slots.end();
}

CK_RV token_check(const State &s, CK_SLOT_ID slot) {
  if (!slot_exists(s, slot)) return CKR_SLOT_ID_INVALID;
  if (!token_present(s, slot)) return CKR_TOKEN_NOT_PRESENT;
  return CKR_OK;
}

Session *session_of(State &s, CK_SESSION_HANDLE h) {
  auto found = s.sessions.find(h);
  return found == s.sessions.end() ? nullptr : &found->second;
}

// A scripted delay passes before the lock is taken.
Call::Call(Entry entry) : guard_((wait_scripted_delay(entry), lock())), state_(state()), entry_(entry) {
  record_.text("name", entry_name(entry));
}

Call::~Call() {
  // Every entry leaves through done(); this only keeps the log whole if one
  // ever does not.
  if (!finished_) state_.log.push_back(record_.null("rv").str());
}

std::optional<CK_RV> Call::scripted() {
  // One-shot codes go first, in order, then the standing one: a queue of A with B standing gives
  // A, B, B. An empty result means the entry should act normally.
  auto &once = state_.returns_once[entry_];
  if (!once.empty()) {
    CK_RV rv = once.front();
    once.pop_front();
    return rv;
  }
  return state_.returns[entry_];
}

CK_RV Call::ready() const { return state_.initialised ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED; }

CK_RV Call::done(CK_RV rv) {
  if (!finished_) {
    record_.num("rv", rv);
    state_.log.push_back(record_.str());
    finished_ = true;
  }
  return rv;
}

CK_RV handle_result(Call &call, CK_RV rv, CK_OBJECT_HANDLE_PTR ph, CK_ULONG offset) {
  if (rv != CKR_OK && ph != nullptr && call.st().handle_on_error) {
    *ph = *call.st().handle_on_error + offset;
  }
  return rv;
}

CK_RV length_result(Call &call, CK_RV rv, CK_ULONG_PTR pul) {
  if (rv != CKR_OK && pul != nullptr && call.st().length_on_error) {
    *pul = *call.st().length_on_error;
  }
  return rv;
}

CK_RV output_result(Call &call, CK_RV rv, CK_BYTE_PTR out, CK_ULONG_PTR pul) {
  if (rv != CKR_OK && out != nullptr && pul != nullptr && call.st().output_on_error) {
    // The fill needs *pul as the caller set it, so it must run before length_result may replace
    // that length.
    std::memset(out, 0xEE, *pul);
  }
  return length_result(call, rv, pul);
}

CK_RV produce_output(Call &call, Entry entry, const Bytes &natural, CK_BYTE_PTR out,
                     CK_ULONG_PTR pulLen) {
  if (pulLen == nullptr) return CKR_ARGUMENTS_BAD;
  const OutputScript &script = call.st().outputs[entry];
  const Bytes &bytes = script.bytes ? *script.bytes : natural;
  if (out == nullptr) {
    *pulLen = script.query_len ? *script.query_len : bytes.size();
    return CKR_OK;
  }
  // Saved now because *pulLen is overwritten below with the length to report.
  CK_ULONG capacity = *pulLen;
  // With 4 output bytes, a real_len of 10 and room for 8, this writes the 4 bytes and 4 pad bytes,
  // then reports 10.
  if (script.real_len) {
    // A test asked for this length; never write past the buffer we were given.
    CK_ULONG n = std::min(capacity, *script.real_len);
    for (CK_ULONG i = 0; i < n; ++i) out[i] = i < bytes.size() ? bytes[i] : kPadByte;
    *pulLen = *script.real_len;
    return CKR_OK;
  }
  *pulLen = bytes.size();
  // *pulLen already holds the size needed, so the caller can retry with a larger buffer.
  if (capacity < bytes.size()) return CKR_BUFFER_TOO_SMALL;
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return CKR_OK;
}

CK_OBJECT_HANDLE new_object_handle(State &s) {
  // Scripted handles do not advance next_object, so its numbering resumes where it stopped.
  if (!s.next_objects.empty()) {
    CK_OBJECT_HANDLE h = s.next_objects.front();
    s.next_objects.pop_front();
    return h;
  }
  return s.next_object++;
}

Object copy_template(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  Object o;
  if (pTemplate == nullptr) return o;
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    const CK_ATTRIBUTE &a = pTemplate[i];
    Attribute copy{a.type, {}};
    // A null or overlong value is kept as an empty one, so the type is still recorded.
    if (a.pValue != nullptr && a.ulValueLen <= kMaxLoggedBytes) {
      auto *b = static_cast<const CK_BYTE *>(a.pValue);
      copy.value.assign(b, b + a.ulValueLen);
    }
    auto same = std::find_if(o.begin(), o.end(),
                             [&](const Attribute &x) { return x.type == a.type; });
    if (same != o.end()) {
      // The last value for a repeated type wins, at the position of the first.
      same->value = copy.value;
    } else {
      o.push_back(copy);
    }
  }
  return o;
}

}  // namespace mock
