// Rules every module function shares: no operation on a null object,
// provider codes as signed 32-bit values, and C++ failures as exceptions.

// The helpers below are fragments so that the companion module, which
// imports these typemaps, emits them too.
%fragment("tarnwick_common_helpers", "header") %{
#include <new>
#include <stdexcept>

#include "provider_calls.h"

namespace tarnwick_binding {

constexpr bool starts_with(const char *s, const char *prefix) {
  return *prefix == '\0' || (*s == *prefix && starts_with(s + 1, prefix + 1));
}

constexpr unsigned length(const char *s) { return *s ? 1 + length(s + 1) : 0; }

constexpr bool ends_with(const char *s, const char *suffix) {
  return length(s) >= length(suffix) && starts_with(s + (length(s) - length(suffix)), suffix);
}

// Functions that take None as their object and do nothing with it:
// destructors, the box casts, and the setters of integer and pointer record
// fields, which store nothing into an absent record. The counter-block setter
// copies into the record and so needs one.
constexpr bool takes_absent_object(const char *symbol) {
  return starts_with(symbol, "delete_") || ends_with(symbol, "_cast") ||
         (ends_with(symbol, "_set") && !ends_with(symbol, "_cb_set"));
}

}  // namespace tarnwick_binding
%}

// The object of every method. A destructor given a view (an object it does
// not own, such as a nested version record or a list element) must not
// release memory that belongs to another object: it then releases nothing.
%typemap(in, noblock=1) SWIGTYPE *self (void *argp = 0, int res = 0, int own = 0),
                        SWIGTYPE const *self (void *argp = 0, int res = 0, int own = 0) {
  res = SWIG_Python_ConvertPtrAndOwn($input, &argp, $descriptor, $disown | %convertptr_flags, &own);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
  if (($disown) && !(own & SWIG_POINTER_OWN)) $1 = 0;
}

// None as the object of a method, getter or setter would reach the native
// code as a null object.
%typemap(check) SWIGTYPE *self, SWIGTYPE const *self %{
  if (!$1 && !tarnwick_binding::takes_absent_object("$symname")) {
    SWIG_exception_fail(SWIG_ValueError, "invalid null reference " "in method '" "$symname" "', argument " "$argnum" " of type '" "$1_type" "'");
  }
%}

// A provider code reaches the script as its signed 32-bit value; a code
// wider than 32 bits is kept whole and non-negative, since truncating it
// could turn a failure into CKR_OK.
%typemap(out) CK_RV %{
  $result = $1 > 0xFFFFFFFFUL ? PyLong_FromUnsignedLong($1) : PyLong_FromLong(tarnwick::rv_as_signed($1));
%}

// Load's result: -1, -4 or a provider code by the rule above. A wide code
// had to pass through the signed result; below the 32-bit range it can only
// be one of those, so it is made whole again.
%typemap(out) long Load %{
  $result = $1 < -2147483647L - 1 ? PyLong_FromUnsignedLong(static_cast<unsigned long>($1)) : PyLong_FromLong($1);
%}

// No C++ exception may leave a wrapper: running out of memory raises
// MemoryError and a refused value (a negative Reserve, say) ValueError.
// GUARD runs first; functions that need a check of their own pass it here,
// so that every wrapper keeps the same catches.
%define %tarnwick_guarded_action(GUARD...)
{
  GUARD
  try {
    $action
  } catch (const std::bad_alloc &) {
    SWIG_exception_fail(SWIG_MemoryError, "out of memory");
  } catch (const std::length_error &) {
    SWIG_exception_fail(SWIG_MemoryError, "out of memory");
  } catch (const std::invalid_argument &e) {
    SWIG_exception_fail(SWIG_ValueError, e.what());
  }
}
%enddef
%exception %tarnwick_guarded_action()

// The attachment entries (*_swiginit). The generated runtime releases the
// result of appending to an existing proxy chain without checking it, and
// appending a non-proxy object fails with no result: the TypeError must
// reach the script instead of the interpreter crashing on a null object.
%fragment("tarnwick_shadow_instance", "header") %{
SWIGINTERN PyObject *tarnwick_init_shadow_instance(PyObject *args) {
  PyObject *obj[2];
  if (!SWIG_Python_UnpackTuple(args, "swiginit", 2, 2, obj)) return NULL;
  SwigPyObject *sthis = SWIG_Python_GetSwigThis(obj[0]);
  if (sthis) {
    PyObject *appended = SwigPyObject_append(reinterpret_cast<PyObject *>(sthis), obj[1]);
    if (!appended) return NULL;
    Py_DECREF(appended);
  } else if (SWIG_Python_SetSwigThis(obj[0], obj[1]) != 0) {
    return NULL;
  }
  return SWIG_Py_Void();
}
#define SWIG_Python_InitShadowInstance tarnwick_init_shadow_instance
%}
%fragment("tarnwick_common_helpers");
%fragment("tarnwick_shadow_instance");

// memmove never writes through a null address.
%exception memmove {
  if (!arg1 && arg3) {
    SWIG_exception_fail(SWIG_ValueError, "invalid null reference " "in method 'memmove', argument 1 of type 'void *'");
  }
  if (arg3) {
    $action
  }
}
