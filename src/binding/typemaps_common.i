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

// The conversion flag of a destructor's object.
constexpr int destroying(const char *symbol) { return starts_with(symbol, "delete_") ? TARNWICK_POINTER_DESTROY : 0; }

}  // namespace tarnwick_binding
%}

%include "calls_in_flight.i"
%tarnwick_calls_in_flight()

// The object of every method. A destructor given a view (an object it does
// not own, such as a nested version record or a list element) must not
// release memory that belongs to another object: it then releases nothing.
// A destructor that releases the object also clears the script object's
// address, so that a later use meets the null-object error below instead of
// released memory; while a wrapper that may use the object runs, a keeper
// releases it later (calls_in_flight.i).
%typemap(in, noblock=1) SWIGTYPE *self (void *argp = 0, int res = 0, int own = 0, bool given = false),
                        SWIGTYPE const *self (void *argp = 0, int res = 0, int own = 0, bool given = false) {
  given = $input != Py_None;
  if (($disown) && tarnwick_binding::kept_for_calls_in_flight($input, $descriptor)) {
    res = SWIG_OK;
  } else {
    res = SWIG_Python_ConvertPtrAndOwn($input, &argp, $descriptor,
                                       $disown | %convertptr_flags | tarnwick_binding::destroying("$symname"), &own);
  }
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
  if (($disown) && !(own & SWIG_POINTER_OWN)) $1 = 0;
}

// None as the object of a method, getter or setter would reach the native
// code as a null object, and so would an object that was destroyed (only a
// destructor lets that pass, as a no-op).
%typemap(check) SWIGTYPE *self, SWIGTYPE const *self %{
  if (!$1 && (!tarnwick_binding::takes_absent_object("$symname") ||
              (given$argnum && !tarnwick_binding::starts_with("$symname", "delete_")))) {
    SWIG_exception_fail(SWIG_ValueError, "invalid null reference " "in method '" "$symname" "', argument " "$argnum" " of type '" "$1_type" "'");
  }
  // A view was checked when it was converted; a script's callback run by a
  // later argument's conversion may have moved its element since.
  if ($1 && tarnwick_in_flight.others_began() && tarnwick_binding::view_gone(swig_obj[$argnum - 1])) SWIG_fail;
%}

// A provider code reaches the script as its signed 32-bit value; a code
// wider than 32 bits is kept whole and non-negative, since truncating it
// could turn a failure into CKR_OK.
%typemap(out) CK_RV %{
  $result = $1 > 0xFFFFFFFFUL ? PyLong_FromUnsignedLong($1) : PyLong_FromLong(tarnwick::rv_as_signed($1));
%}

// Load's result: -1, -4 or a provider code by the rule above. A wide code
// cannot pass whole through the signed result (~0 would read as -1), so the
// binding keeps it aside.
%typemap(out) long Load %{
  $result = arg1->wide_load_code() ? PyLong_FromUnsignedLong(arg1->wide_load_code()) : PyLong_FromLong($1);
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

// Views: script objects that address memory another object owns (a list
// element, a record nested in a record, a box seen as another type). A view
// keeps the object it lives in alive, and every conversion of the view first
// asks its check whether that memory is still there; the check names what
// happened when it is not.
%fragment("tarnwick_views", "header") %{
#include <cstdint>
#include <vector>

namespace tarnwick_binding {

typedef const char *(*view_check)(PyObject *owner, void *ptr);

// The script object of obj's chain that addresses ptr.
inline SwigPyObject *swig_object_at(PyObject *obj, const void *ptr) {
  for (SwigPyObject *s = obj ? SWIG_Python_GetSwigThis(obj) : 0; s; s = reinterpret_cast<SwigPyObject *>(s->next)) {
    if (s->ptr == ptr) return s;
  }
  return 0;
}

// Makes result, a new view of memory inside the native object that
// owner_obj addresses at owner_ptr, live in that object. A view of a view
// lives in the first view's owner, under its check.
inline void make_view(PyObject *result, PyObject *owner_obj, const void *owner_ptr, view_check check) {
  SwigPyObject *view = tarnwick_extended(result ? SWIG_Python_GetSwigThis(result) : 0);
  SwigPyObject *owner = tarnwick_extended(swig_object_at(owner_obj, owner_ptr));
  if (!view || !owner || view->tarnwick_owner) return;
  PyObject *keeper = reinterpret_cast<PyObject *>(owner);
  if (owner->tarnwick_check) {
    keeper = owner->tarnwick_owner;
    check = owner->tarnwick_check;
  }
  Py_INCREF(keeper);
  view->tarnwick_owner = keeper;
  view->tarnwick_check = check;
}

inline bool owner_destroyed(PyObject *owner) { return !reinterpret_cast<SwigPyObject *>(owner)->ptr; }

inline const char *record_view_gone(PyObject *owner, void *) {
  return owner_destroyed(owner) ? "nested record: the record it belongs to was destroyed" : 0;
}

inline const char *box_view_gone(PyObject *owner, void *) {
  return owner_destroyed(owner) ? "box view: the box it addresses was destroyed" : 0;
}

// An element view is usable while its address is an element of its list's
// current storage.
template <class T>
const char *element_view_gone(PyObject *owner, void *ptr) {
  const std::vector<T> *list = static_cast<const std::vector<T> *>(reinterpret_cast<SwigPyObject *>(owner)->ptr);
  if (!list) return "ckattrlist element: its list was destroyed";
  // As integers: the address may belong to storage that no longer exists.
  const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(ptr);
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(list->data());
  if (first && p >= first && (p - first) % sizeof(T) == 0) {
    const std::size_t index = static_cast<std::size_t>((p - first) / sizeof(T));
    if (index < list->size()) return 0;
    if (index < list->capacity()) return "ckattrlist element: it was removed from its list";
  }
  return "ckattrlist element: its list moved its storage (it grew or was reassigned), so the element is no longer at this address";
}

}  // namespace tarnwick_binding
%}
%fragment("tarnwick_views");
