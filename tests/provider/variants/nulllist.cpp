// C_GetFunctionList reports success but hands out no list.
#include "../mock_constants.h"
#include "../mock_control.h"

extern "C" TARNWICK_MOCK_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  if (ppFunctionList != nullptr) *ppFunctionList = nullptr;
  return CKR_OK;
}
