#include "output_rules.h"

#include <algorithm>
#include <new>

#include "pkcs11_constants.h"

namespace tarnwick {

CK_RV list_sized_output(std::vector<unsigned char> &out, const OutputCall &call) {
  // The provider writes into a private copy, so that a failing call leaves
  // the list untouched.
  std::vector<unsigned char> buffer(out);
  CK_ULONG length = static_cast<CK_ULONG>(buffer.size());
  CK_RV rv = call(buffer.empty() ? nullptr : buffer.data(), &length);
  if (rv != CKR_OK) return rv;
  if (buffer.empty()) {
    out.assign(length, 0);
  } else {
    // A provider may claim more than the buffer holds; never read past it.
    buffer.resize(std::min<CK_ULONG>(length, buffer.size()));
    out.swap(buffer);
  }
  return CKR_OK;
}

CK_RV two_call_output(std::vector<unsigned char> &out, CK_ULONG extra, const OutputCall &call) {
  CK_ULONG length = 0;
  CK_RV rv = call(nullptr, &length);
  if (rv != CKR_OK) return rv;
  if (length > out.max_size() - extra) throw std::bad_alloc();
  const CK_ULONG size = length + extra;
  out.resize(size);
  // The provider must get a real buffer even for a zero length: a null one
  // would be read as another length query and the data would be lost.
  if (out.capacity() == 0) out.reserve(1);
  CK_ULONG written = length;
  rv = call(out.data(), &written);
  // Cap at what was announced, not at the storage: the extra element is ours,
  // and a provider claiming more than it was given has not written it.
  out.resize(std::min(written, length));
  return rv;
}

}  // namespace tarnwick
