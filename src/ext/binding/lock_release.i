// The per-object switch that releases the interpreter lock during provider
// calls, and the hooks this module's copy of the core releases it with.
%{
#include "v240_lock_release.h"
%}

%tarnwick_install_lock_hooks()

// Flat functions over a CPKCS11Lib are named as the main module names its
// methods' flat functions.
%rename(CPKCS11Lib_SetInterpreterLockRelease) tarnwick_ext::SetInterpreterLockRelease;
%rename(CPKCS11Lib_GetInterpreterLockRelease) tarnwick_ext::GetInterpreterLockRelease;

%include "v240_lock_release.h"

%pythoncode %{
class _LockRelease:
    """With the switch on, every provider call for this object (through
    either module, also by the objects Duplicate links to it) runs with the
    interpreter lock released; other threads run meanwhile."""

    def SetInterpreterLockRelease(self, on):
        return _TarnwickExt.CPKCS11Lib_SetInterpreterLockRelease(self, on)

    def GetInterpreterLockRelease(self):
        return _TarnwickExt.CPKCS11Lib_GetInterpreterLockRelease(self)
%}
