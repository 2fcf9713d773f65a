// CPKCS11Lib, one method per PKCS #11 function.
%include "typemaps_slot_event.i"

// The source of a binding must exist.
%typemap(check) CPKCS11Lib *ref %{
  if (!$1) {
    SWIG_exception_fail(SWIG_ValueError, "invalid null reference " "in method '" "$symname" "', argument " "$argnum" " of type '" "$1_type" "'");
  }
%}

// PINs: the conversion moves its copy into the argument instead of copying
// it again, and the argument is wiped before it is released, so no PIN bytes
// stay behind in freed memory.
%typemap(in) std::vector<unsigned char> pin, std::vector<unsigned char> OldPin,
             std::vector<unsigned char> NewPin {
  std::vector<unsigned char> *ptr = 0;
  int res = swig::asptr($input, &ptr);
  if (!SWIG_IsOK(res) || !ptr) {
    SWIG_exception_fail(SWIG_ArgError(ptr ? res : SWIG_TypeError), "in method '" "$symname" "', argument " "$argnum" " of type '" "$type" "'");
  }
  if (SWIG_IsNewObj(res)) {
    $1.swap(*ptr);
    delete ptr;
  } else {
    $1 = *ptr;
  }
}
%typemap(freearg) std::vector<unsigned char> pin, std::vector<unsigned char> OldPin,
                  std::vector<unsigned char> NewPin %{
  tarnwick::wipe_secret($1);
%}

%include "CPKCS11Lib.h"
