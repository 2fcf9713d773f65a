// How the core releases the interpreter lock for the objects whose switch is
// on (see lock_release.h): two hooks installed when the module starts. Each
// module holds its own copy of the core and installs them into it.
%fragment("tarnwick_lock_hooks", "header") %{
#include "lock_release.h"

namespace tarnwick_binding {
inline void *release_interpreter_lock() { return PyEval_SaveThread(); }
inline void reacquire_interpreter_lock(void *state) {
  PyEval_RestoreThread(static_cast<PyThreadState *>(state));
}
}  // namespace tarnwick_binding
%}

%define %tarnwick_install_lock_hooks()
%fragment("tarnwick_lock_hooks");
%init %{
  tarnwick::install_lock_hooks(tarnwick_binding::release_interpreter_lock,
                               tarnwick_binding::reacquire_interpreter_lock);
%}
%enddef

%tarnwick_install_lock_hooks()
