// CPKCS11Lib, one method per PKCS #11 function.
%include "typemaps_slot_event.i"

// The source of a binding must exist.
%typemap(check) CPKCS11Lib *ref %{
  if (!$1) {
    SWIG_exception_fail(SWIG_ValueError, "invalid null reference " "in method '" "$symname" "', argument " "$argnum" " of type '" "$1_type" "'");
  }
%}

%include "CPKCS11Lib.h"
