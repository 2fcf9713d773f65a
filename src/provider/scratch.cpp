#include "scratch.h"

namespace tarnwick {

namespace {

// A few copies are alive at once in one call: two inputs, an output buffer,
// two templates, a converted constant reference.
constexpr std::size_t kSlots = 6;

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

// Small copies come from the allocator, which serves them from its caches
// without page faults; only larger storage is kept (scratch.h). Kept storage
// serves requests of at least half its size, so that a copy does not hold on
// to megabytes while a large one allocates afresh.
bool serves(std::size_t capacity, std::size_t n) { return capacity >= n && capacity <= 2 * n; }

}  // namespace

void take_kept_scratch(std::vector<unsigned char> &v, std::size_t n) {
  Pool &p = pool();
  std::vector<unsigned char> *best = nullptr;
  for (auto &k : p.kept) {
    if (serves(k.capacity(), n) && (!best || k.capacity() < best->capacity())) best = &k;
  }
  if (best) {
    p.kept_bytes -= best->capacity();
    v.swap(*best);
    return;
  }
  v.reserve(n);
}

void keep_scratch(std::vector<unsigned char> &v) noexcept {
  const std::size_t capacity = v.capacity();
  if (capacity > kScratchKeptBytes) return;
  Pool &p = pool();
  // Room: an empty slot, else the slot of the smallest storage kept, if it is
  // smaller than this one. What v holds afterwards (nothing, or the smaller
  // storage it displaced) holds zeros only.
  std::vector<unsigned char> *slot = &p.kept[0];
  for (auto &k : p.kept) {
    if (k.capacity() < slot->capacity()) slot = &k;
  }
  const std::size_t freed = slot->capacity();
  if (freed < capacity && p.kept_bytes - freed + capacity <= kScratchKeptBytes) {
    p.kept_bytes = p.kept_bytes - freed + capacity;
    slot->swap(v);
  }
}

}  // namespace tarnwick
