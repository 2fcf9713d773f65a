// The test provider's function list and its one PKCS #11 export. The entries
// live in one file per family (see mock_entries.h); the control interface
// for tests is in mock_control.h.
#include "mock_control.h"
#include "mock_entries.h"

namespace mock {

namespace {

CK_FUNCTION_LIST list = {
    {2, 40},
#define TARNWICK_MOCK_LIST_ENTRY(name, params, args) mock_##name,
    TARNWICK_PKCS11_FUNCTIONS(TARNWICK_MOCK_LIST_ENTRY)
#undef TARNWICK_MOCK_LIST_ENTRY
};

}  // namespace

CK_FUNCTION_LIST *function_list() { return &list; }

}  // namespace mock

extern "C" TARNWICK_MOCK_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  return mock::mock_C_GetFunctionList(ppFunctionList);
}
