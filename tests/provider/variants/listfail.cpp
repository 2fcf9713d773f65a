// C_GetFunctionList fails with CKR_GENERAL_ERROR and leaves the pointer alone.
#include "../mock_constants.h"
#include "../mock_control.h"

extern "C" TARNWICK_MOCK_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR) {
  return CKR_GENERAL_ERROR;
}
