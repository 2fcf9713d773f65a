// A provider whose file exists but whose dependency cannot be found: Load
// fails with error 126 as for a missing file. Once the dependency is found,
// C_GetFunctionList fails with the dependency's code.
#include "../../provider/mock_constants.h"
#include "../../provider/mock_control.h"

extern "C" __declspec(dllimport) CK_RV tarnwick_dependency_code(void);

extern "C" TARNWICK_MOCK_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR) {
  return tarnwick_dependency_code();
}
