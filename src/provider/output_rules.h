// The two ways provider output reaches a script's output list.
//
// Both take the provider call as any callable
// CK_RV(CK_BYTE *buffer, CK_ULONG *length) with the input, if any, bound by
// the caller; they are templates so that binding it costs no allocation.
// The companion module's calls use them as they are.
#ifndef TARNWICK_OUTPUT_RULES_H
#define TARNWICK_OUTPUT_RULES_H

#include <algorithm>
#include <new>
#include <vector>

#include "pkcs11_constants.h"
#include "pkcs11_types.h"
#include "provider_calls.h"
#include "lock_release.h"
#include "scratch.h"

namespace tarnwick {

// Makes room for size elements in the list, keeping its first bytes and
// zero-filling the rest. Storage that has to move is wiped once its bytes
// are copied, instead of going back to the allocator with them.
void resize_wiping(std::vector<unsigned char> &list, std::size_t size);

// Shortens the list to size elements, wiping the bytes it drops.
inline void shrink_wiping(std::vector<unsigned char> &list, std::size_t size) noexcept {
  if (size >= list.size()) return;
  wipe(list.data() + size, list.size() - size);
  list.resize(size);
}

// List-sized: the list's length is the buffer's size and an empty list is a
// length query answered with that many zero bytes. The provider writes into
// a private copy of the list's bytes, so that on any code but CKR_OK the
// list is left exactly as it was; on CKR_OK the list takes over the copy's
// storage (at most twice the size of its bytes: no copy back), and its old
// storage is wiped.
template <class Call>
CK_RV list_sized_output(std::vector<unsigned char> &out, Call &&call) {
  CK_ULONG length = static_cast<CK_ULONG>(out.size());
  if (out.empty()) {
    CK_RV rv = call(nullptr, &length);
    if (rv != CKR_OK) return rv;
    out.assign(length, 0);
    return CKR_OK;
  }
  ScratchBytes buffer(out.size());
  std::vector<unsigned char> &copy = buffer.bytes();
  copy.assign(out.begin(), out.end());
  CK_RV rv = call(copy.data(), &length);
  if (rv != CKR_OK) return rv;
  // A provider may claim more than the buffer holds; never read past it.
  const std::size_t delivered = std::min<CK_ULONG>(length, copy.size());
  shrink_wiping(copy, delivered);
  out.swap(copy);
  // The list's old storage is scratch now; bytes a script dropped from the
  // list's end may still lie beyond its length, and are wiped with the rest.
  copy.resize(copy.capacity());
  return CKR_OK;
}

// The single-part form (C_Encrypt, C_Sign, C_SignRecover, the dual-function
// updates, ...): input in, list-sized output out. Inputs arrive as private
// copies (ByteInput), so the same list may serve as input and output list;
// an empty input is refused before the provider is called.
using DataEntry = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);
inline CK_RV single_part(DataEntry entry, CK_SESSION_HANDLE hSession, ByteInput &in,
                         std::vector<unsigned char> &out) {
  if (in.empty()) return CKR_ARGUMENTS_BAD;
  return list_sized_output(out, [&](CK_BYTE *buffer, CK_ULONG *length) {
    return entry(hSession, in.data(), in.size(), buffer, length);
  });
}

// Two calls: a length query, then the real call into the resized list.
// extra is the number of elements reserved beyond the reported length and
// not announced to the provider (1 for the final forms). The list ends with
// the length the second call left, never more than was announced.
template <class Call>
CK_RV two_call_output(std::vector<unsigned char> &out, CK_ULONG extra, Call &&call) {
  CK_ULONG length = 0;
  CK_RV rv = call(nullptr, &length);
  if (rv != CKR_OK) return rv;
  if (length > out.max_size() - extra) throw std::bad_alloc();
  // With the interpreter lock released other threads may reach the list, so
  // the provider then writes into scratch that becomes the list afterwards.
  const bool staged = calls_release();
  ScratchBytes buffer(staged ? length + extra : 0);
  std::vector<unsigned char> &target = staged ? buffer.bytes() : out;
  if (staged) target.assign(out.begin(), out.begin() + std::min<std::size_t>(out.size(), length + extra));
  resize_wiping(target, length + extra);
  // The provider must get a real buffer even for a zero length: a null one
  // would be read as another length query and the data would be lost.
  if (target.capacity() == 0) target.reserve(1);
  CK_ULONG written = length;
  rv = call(target.data(), &written);
  // Cap at what was announced, not at the storage: the extra element is ours,
  // and a provider claiming more than it was given has not written it.
  shrink_wiping(target, std::min(written, length));
  if (staged) {
    out.swap(target);
    target.resize(target.capacity());  // the list's old storage, wiped as scratch
  }
  return rv;
}

}  // namespace tarnwick

#endif  // TARNWICK_OUTPUT_RULES_H
