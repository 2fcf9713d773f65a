// The two ways provider output reaches a script's output list.
#ifndef TARNWICK_OUTPUT_RULES_H
#define TARNWICK_OUTPUT_RULES_H

#include <functional>
#include <vector>

#include "pkcs11_types.h"

namespace tarnwick {

// One provider call writing into (buffer, &length); the input, if any, is
// bound by the caller.
using OutputCall = std::function<CK_RV(CK_BYTE *buffer, CK_ULONG *length)>;

// List-sized: the list's length is the buffer's size and an empty list is a
// length query answered with that many zero bytes. On any code but CKR_OK
// the list is left as it was.
CK_RV list_sized_output(std::vector<unsigned char> &out, const OutputCall &call);

// Two calls: a length query, then the real call into the resized list.
// extra is the number of elements reserved beyond the reported length and
// not announced to the provider (1 for the final forms). The list ends with
// the length the second call left, never more than was announced.
CK_RV two_call_output(std::vector<unsigned char> &out, CK_ULONG extra, const OutputCall &call);

}  // namespace tarnwick

#endif  // TARNWICK_OUTPUT_RULES_H
