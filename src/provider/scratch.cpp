#include "scratch.h"

#include <algorithm>

#include "provider_calls.h"

namespace tarnwick {

namespace {

// A few copies are alive at once in one call: two inputs, an output buffer,
// two templates, a converted constant reference.
constexpr std::size_t kSlots = 6;
// Below this, any kept storage serves; above it, storage serves requests of
// at least half its size, so that a small copy does not hold on to megabytes
// while a large one allocates afresh.
constexpr std::size_t kSmallBytes = 4096;

struct Pool {
  std::vector<unsigned char> kept[kSlots];
  std::size_t kept_bytes = 0;
};

// Per thread: calls on other threads (the interpreter lock may be released
// around a provider call) never share storage.
Pool &pool() {
  thread_local Pool p;
  return p;
}

bool serves(std::size_t capacity, std::size_t n) {
  return capacity >= n && capacity <= std::max(kSmallBytes, 2 * n);
}

}  // namespace

void take_scratch(std::vector<unsigned char> &v, std::size_t n) {
  if (n == 0) return;
  Pool &p = pool();
  std::vector<unsigned char> *best = nullptr;
  for (auto &k : p.kept) {
    if (k.capacity() != 0 && serves(k.capacity(), n) && (!best || k.capacity() < best->capacity())) best = &k;
  }
  if (best) {
    p.kept_bytes -= best->capacity();
    v.swap(*best);
    return;
  }
  v.reserve(std::max(n, std::size_t(256)));
}

void give_back_scratch(std::vector<unsigned char> &v) noexcept {
  wipe(v.data(), v.size());
  v.clear();
  const std::size_t capacity = v.capacity();
  if (capacity == 0) return;
  Pool &p = pool();
  // Room: an empty slot, else the slot of the smallest storage kept, if it is
  // smaller than this one.
  std::vector<unsigned char> *slot = nullptr;
  for (auto &k : p.kept) {
    if (!slot || k.capacity() < slot->capacity()) slot = &k;
  }
  std::size_t freed = slot->capacity();
  if (capacity <= kScratchKeptBytes && freed < capacity && p.kept_bytes - freed + capacity <= kScratchKeptBytes) {
    p.kept_bytes = p.kept_bytes - freed + capacity;
    slot->swap(v);
  }
  // Whatever is left in v (this storage, or the smaller one it displaced)
  // holds zeros only, and is released.
  std::vector<unsigned char>().swap(v);
}

}  // namespace tarnwick
