// Control of what the entries beyond the module's own calls meet: the
// C_Initialize arguments of providers that need a configuration.
#include <mutex>

#include "mock_control.h"
#include "mock_state.h"

extern "C" {

void mock_initialize_accepts_reserved(CK_BBOOL yes) {
  std::lock_guard<std::mutex> guard(mock::lock());
  mock::state().initialize_accepts_reserved = yes != 0;
}

}  // extern "C"
