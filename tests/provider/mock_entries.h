// The provider's entries, one per function-list slot, defined one family per
// file: mock_general.cpp, mock_sessions.cpp, mock_objects.cpp,
// mock_crypto.cpp, mock_keys.cpp.
#ifndef TARNWICK_MOCK_ENTRIES_H
#define TARNWICK_MOCK_ENTRIES_H

#include "../../src/ext/pkcs11/pkcs11_v30.h"
#include "../../src/pkcs11/pkcs11_types.h"

namespace mock {

#define TARNWICK_MOCK_DECLARE(name, params, args) CK_RV mock_##name params;
TARNWICK_PKCS11_FUNCTIONS(TARNWICK_MOCK_DECLARE)
TARNWICK_PKCS11_V30_FUNCTIONS(TARNWICK_MOCK_DECLARE)
#undef TARNWICK_MOCK_DECLARE

CK_FUNCTION_LIST *function_list();
CK_FUNCTION_LIST_3_0 *function_list_3_0();

}  // namespace mock

#endif  // TARNWICK_MOCK_ENTRIES_H
