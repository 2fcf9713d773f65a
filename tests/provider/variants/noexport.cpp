// A library that loads but exports no C_GetFunctionList.
#include "../mock_control.h"

extern "C" TARNWICK_MOCK_EXPORT int tarnwick_noexport_marker(void) { return 0; }
