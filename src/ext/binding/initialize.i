// Load and C_Initialize with the caller's C_Initialize flags and reserved
// string.
%{
#include <cstring>
#include <string>

#include "v240_initialize.h"
%}

// The reserved string: None for a null pointer, a str (as UTF-8) or bytes,
// handed over NUL-terminated from a copy that lives for the call. An embedded
// NUL would silently cut the string short, so it is refused.
%typemap(in, noblock=1) const char *pReserved (std::string text) {
  if ($input == Py_None) {
    $1 = 0;
  } else {
    const char *data = 0;
    Py_ssize_t size = 0;
    if (PyUnicode_Check($input)) {
      data = PyUnicode_AsUTF8AndSize($input, &size);
      if (!data) {
        PyErr_Clear();
        %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
      }
    } else if (PyBytes_Check($input)) {
      data = PyBytes_AS_STRING($input);
      size = PyBytes_GET_SIZE($input);
    } else {
      %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
    }
    if (std::memchr(data, '\0', static_cast<std::size_t>(size))) {
      %argument_fail(SWIG_ValueError, "$type", $symname, $argnum);
    }
    text.assign(data, static_cast<std::size_t>(size));
    $1 = &text[0];
  }
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING) const char *pReserved {
  $1 = $input == Py_None || PyUnicode_Check($input) || PyBytes_Check($input);
}
%typemap(pytype) const char *pReserved "str | bytes | None"

// Flat functions over a CPKCS11Lib are named as the main module names its
// methods' flat functions.
%rename(CPKCS11Lib_Load) tarnwick_ext::Load;
%rename(CPKCS11Lib_C_Initialize) tarnwick_ext::C_Initialize;

%include "v240_initialize.h"

%pythoncode %{
class _InitializeCalls:
    """Load and C_Initialize with the caller's C_Initialize arguments. With
    the defaults they do what the main module's Load and C_Initialize do."""

    def Load(self, szLib, flags=Tarnwick.CKF_OS_LOCKING_OK, pReserved=None):
        return _TarnwickExt.CPKCS11Lib_Load(self, szLib, flags, pReserved)

    def C_Initialize(self, flags=Tarnwick.CKF_OS_LOCKING_OK, pReserved=None):
        return _TarnwickExt.CPKCS11Lib_C_Initialize(self, flags, pReserved)
%}
