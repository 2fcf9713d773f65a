#include "lock_release.h"

namespace tarnwick {

namespace {

ReleaseHook g_release = nullptr;
ReacquireHook g_reacquire = nullptr;

// What the stand-in entries of this thread call through: the list and gate
// of the method that is running.
thread_local CK_FUNCTION_LIST *t_target = nullptr;
thread_local std::shared_ptr<CallGate> t_gate;

#define TARNWICK_ARGUMENTS(...) __VA_ARGS__
#define TARNWICK_UNLOCKED_ENTRY(name, params, args) \
  CK_RV unlocked_##name params { return call_unlocked(t_target->name, TARNWICK_ARGUMENTS args); }
TARNWICK_PKCS11_FUNCTIONS(TARNWICK_UNLOCKED_ENTRY)
#undef TARNWICK_UNLOCKED_ENTRY
#undef TARNWICK_ARGUMENTS

const CK_FUNCTION_LIST kUnlockedEntries = {
    {2, 40},
#define TARNWICK_UNLOCKED_LIST_ENTRY(name, params, args) unlocked_##name,
    TARNWICK_PKCS11_FUNCTIONS(TARNWICK_UNLOCKED_LIST_ENTRY)
#undef TARNWICK_UNLOCKED_LIST_ENTRY
};

// Per thread, so that the version can follow the target's.
thread_local CK_FUNCTION_LIST t_unlocked = kUnlockedEntries;

}  // namespace

void install_lock_hooks(ReleaseHook release, ReacquireHook reacquire) {
  g_release = release;
  g_reacquire = reacquire;
}

Unlocked::Unlocked(bool release) {
  if (release && g_release && g_reacquire) {
    token_ = g_release();
    released_ = true;
  }
}

Unlocked::~Unlocked() {
  if (released_) g_reacquire(token_);
}

bool CallGate::enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return false;
  ++in_flight_;
  return true;
}

void CallGate::leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--in_flight_ == 0) idle_.notify_all();
}

void CallGate::close_and_wait() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    if (in_flight_ == 0) return;
  }
  // The calls in flight need the interpreter lock to finish; the gate's
  // mutex is never held while waiting for it.
  Unlocked unlocked;
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return in_flight_ == 0; });
}

CK_FUNCTION_LIST *calls_through(CK_FUNCTION_LIST *list, const std::shared_ptr<CallGate> &gate) {
  if (!list || !gate) {
    if (t_gate) t_gate.reset();
    return list;
  }
  t_gate = gate;
  t_target = list;
  t_unlocked.version = list->version;
  return &t_unlocked;
}

bool calls_release() { return t_gate != nullptr; }

std::shared_ptr<CallGate> current_gate() { return t_gate; }

}  // namespace tarnwick
