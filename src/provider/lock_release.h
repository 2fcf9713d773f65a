// Provider calls made with the interpreter lock released, for the objects
// whose switch is on.
//
// The core knows nothing of the interpreter: the binding installs two hooks
// that release the lock and take it back. An object with the switch on hands
// its methods a function list of stand-in entries (one per entry of the
// real list); each stand-in copies the records its call writes or reads
// (information records, versions, the mechanism record) into private copies,
// releases the lock, calls the provider, takes the lock back and writes the
// copies back. Everything else a provider call touches is private already:
// inputs, output buffers, templates, lengths and handles are the module's own
// copies. Mechanism and message parameters keep their borrowed addresses.
//
// The calls in flight through a binding are counted, so that Unload can wait
// for them before it releases the library.
#ifndef TARNWICK_LOCK_RELEASE_H
#define TARNWICK_LOCK_RELEASE_H

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>

#include "pkcs11_constants.h"
#include "pkcs11_types.h"

namespace tarnwick {

// The binding's hooks: release returns what reacquire needs to take the lock
// back. Without hooks nothing is released.
using ReleaseHook = void *(*)();
using ReacquireHook = void (*)(void *);
void install_lock_hooks(ReleaseHook release, ReacquireHook reacquire);

// The interpreter lock released for the life of the object (when `release`).
class Unlocked {
 public:
  explicit Unlocked(bool release = true);
  ~Unlocked();
  Unlocked(const Unlocked &) = delete;
  Unlocked &operator=(const Unlocked &) = delete;

 private:
  void *token_ = nullptr;
  bool released_ = false;
};

// The calls in flight through one binding, shared by the objects Duplicate
// links to it.
class CallGate {
 public:
  // False once the gate is closed: the call must not reach the provider.
  bool enter();
  void leave();
  // No call enters any more; waits, with the interpreter lock released, for
  // those in flight.
  void close_and_wait();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  unsigned long in_flight_ = 0;
  bool open_ = true;
};

// The list a method calls through: `list` itself, or the stand-ins that
// release the lock around each entry of it when `gate` is given (the
// object's switch is on). Null stays null. Also records, for this thread,
// whether the calls that follow release the lock (calls_release).
CK_FUNCTION_LIST *calls_through(CK_FUNCTION_LIST *list, const std::shared_ptr<CallGate> &gate);
bool calls_release();
// The gate of the calls that follow on this thread (null when they do not
// release the lock).
std::shared_ptr<CallGate> current_gate();

// A call argument as the provider gets it: as it is, or a private copy of
// the record it points at, written back after the call.
template <typename T>
struct Staged {
  T value;
  explicit Staged(T v) : value(v) {}
  T get() { return value; }
  void write_back() {}
};

template <typename Record, bool kWrittenBack = true>
struct StagedRecord {
  Record *target;
  Record copy{};
  explicit StagedRecord(Record *p) : target(p) {
    if (p) std::memcpy(static_cast<void *>(&copy), p, sizeof(Record));
  }
  Record *get() { return target ? &copy : nullptr; }
  void write_back() {
    if (kWrittenBack && target) std::memcpy(static_cast<void *>(target), &copy, sizeof(Record));
  }
};

#define TARNWICK_STAGED_RECORD(Record, written_back)                           \
  template <>                                                                  \
  struct Staged<Record *> : StagedRecord<Record, written_back> {               \
    using StagedRecord<Record, written_back>::StagedRecord;                    \
  };
TARNWICK_STAGED_RECORD(CK_INFO, true)
TARNWICK_STAGED_RECORD(CK_SLOT_INFO, true)
TARNWICK_STAGED_RECORD(CK_TOKEN_INFO, true)
TARNWICK_STAGED_RECORD(CK_SESSION_INFO, true)
TARNWICK_STAGED_RECORD(CK_MECHANISM_INFO, true)
// Read only (the mechanism, C_GetInterface's version): not written back, so
// that a change another thread made meanwhile stays. A mechanism's parameter
// stays where the script put it.
TARNWICK_STAGED_RECORD(CK_VERSION, false)
TARNWICK_STAGED_RECORD(CK_MECHANISM, false)
#undef TARNWICK_STAGED_RECORD

// One provider call with the lock released and the records staged; through
// a closed gate it answers CKR_CRYPTOKI_NOT_INITIALIZED, as a released
// binding does.
template <typename... P, typename... A>
CK_RV call_unlocked(CK_RV (*entry)(P...), A... args) {
  std::shared_ptr<CallGate> gate = current_gate();
  if (gate && !gate->enter()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  std::tuple<Staged<P>...> staged{Staged<P>(args)...};
  CK_RV rv;
  {
    Unlocked unlocked;
    rv = std::apply([&](auto &...s) { return entry(s.get()...); }, staged);
    if (gate) gate->leave();
  }
  std::apply([](auto &...s) { (s.write_back(), ...); }, staged);
  return rv;
}

// A call outside the function list and its gate (Load's C_GetFunctionList),
// with the lock released when `release`; its arguments are the caller's own.
template <typename... P, typename... A>
CK_RV call_provider_if(bool release, CK_RV (*entry)(P...), A... args) {
  Unlocked unlocked(release);
  return entry(args...);
}

// A provider call outside the function list (the 3.0 entries, the
// interface exports): with the lock released when the calls of this thread
// release it.
template <typename... P, typename... A>
CK_RV call_provider(CK_RV (*entry)(P...), A... args) {
  if (calls_release()) return call_unlocked(entry, args...);
  return entry(args...);
}

}  // namespace tarnwick

#endif  // TARNWICK_LOCK_RELEASE_H
