// The scratch area: the storage behind the private copies one provider call
// makes (its inputs, the list-sized output buffer, the template values).
//
// Allocating and releasing megabytes per call costs page faults on every
// call, so each thread keeps the storage of its last large copies, up to
// kScratchKeptBytes in all, and the next call reuses it. Whatever a copy
// held is wiped when it is given back, so kept storage holds zeros only; a
// call that needed more than the cap releases the excess.
#ifndef TARNWICK_SCRATCH_H
#define TARNWICK_SCRATCH_H

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "pkcs11_types.h"
#include "provider_calls.h"

namespace tarnwick {

// The most byte storage a thread keeps between calls.
constexpr std::size_t kScratchKeptBytes = std::size_t(4) << 20;

// Storage up to this size is not kept (the allocator serves it without page
// faults); a larger request gets kept storage of at most twice its size.
constexpr std::size_t kScratchSmallBytes = 4096;

// The kept storage's side of the two below.
void take_kept_scratch(std::vector<unsigned char> &v, std::size_t n);
void keep_scratch(std::vector<unsigned char> &v) noexcept;

// Gives v (empty, no storage) room for at least n bytes: kept storage of a
// fitting size when there is some, else a new allocation (std::bad_alloc
// when that fails). v stays empty; for n 0 it stays without storage.
inline void take_scratch(std::vector<unsigned char> &v, std::size_t n) {
  if (n > kScratchSmallBytes) {
    take_kept_scratch(v, n);
  } else if (n != 0) {
    v.reserve(n);
  }
}

// Wipes v's bytes and keeps its storage for a later call, or releases it
// when it is small, too large or the thread keeps enough already. v is
// empty and without storage afterwards. Only v's first size() bytes may
// hold data.
inline void give_back_scratch(std::vector<unsigned char> &v) noexcept {
  wipe(v.data(), v.size());
  v.clear();
  if (v.capacity() > kScratchSmallBytes) keep_scratch(v);
  std::vector<unsigned char>().swap(v);
}

// Scratch storage for the length of one call.
class ScratchBytes {
 public:
  // Room for n bytes; starts empty.
  explicit ScratchBytes(std::size_t n) { take_scratch(bytes_, n); }
  ~ScratchBytes() { give_back_scratch(bytes_); }
  ScratchBytes(const ScratchBytes &) = delete;
  ScratchBytes &operator=(const ScratchBytes &) = delete;

  std::vector<unsigned char> &bytes() noexcept { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

// Input bytes of one provider call, as the methods take them. It takes over
// the storage of the binding's converted argument, which is already a
// private copy of the script's bytes, instead of copying them again (the
// generated wrapper passes its local by name, so this constructor takes an
// lvalue and leaves it empty). The bytes are wiped and the storage goes back
// to the scratch area when the call is done, on every path.
//
// C++ callers pass a temporary or a braced list; an lvalue they pass is
// emptied as well.
class ByteInput {
 public:
  ByteInput(std::vector<unsigned char> &converted) noexcept { bytes_.swap(converted); }
  ByteInput(std::vector<unsigned char> &&bytes) noexcept { bytes_.swap(bytes); }
  ByteInput(std::initializer_list<unsigned char> bytes) : bytes_(bytes) {}
  ByteInput(ByteInput &&other) noexcept { bytes_.swap(other.bytes_); }
  ~ByteInput() { give_back_scratch(bytes_); }
  ByteInput(const ByteInput &) = delete;
  ByteInput &operator=(const ByteInput &) = delete;
  ByteInput &operator=(ByteInput &&) = delete;

  bool empty() const noexcept { return bytes_.empty(); }
  CK_ULONG size() const noexcept { return static_cast<CK_ULONG>(bytes_.size()); }
  // Null when empty: how empty inputs reach the provider.
  CK_BYTE *data() noexcept { return bytes_.empty() ? nullptr : bytes_.data(); }
  const std::vector<unsigned char> &bytes() const noexcept { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace tarnwick

#endif  // TARNWICK_SCRATCH_H
