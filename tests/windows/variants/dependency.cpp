// A DLL that the provider below needs; the build puts it where the loader
// does not look.
#include "../../provider/mock_constants.h"
#include "../../provider/mock_control.h"

extern "C" TARNWICK_MOCK_EXPORT CK_RV tarnwick_dependency_code(void) { return CKR_GENERAL_ERROR; }
