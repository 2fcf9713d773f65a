// The per-object switch that releases the interpreter lock during provider
// calls, and the hooks this module's copy of the core releases it with.
%{
#include "v240_lock_release.h"
%}

%tarnwick_install_lock_hooks()

%include "v240_lock_release.h"

%pythoncode %{
class _LockRelease:
    """With the switch on, every provider call for this object (through
    either module, also by the objects Duplicate links to it) runs with the
    interpreter lock released; other threads run meanwhile."""

    def SetInterpreterLockRelease(self, on):
        return _TarnwickExt.SetInterpreterLockRelease(self, on)

    def GetInterpreterLockRelease(self):
        return _TarnwickExt.GetInterpreterLockRelease(self)
%}
