// The interfaces a provider offers (C_GetInterfaceList, C_GetInterface),
// moving an object onto one of them, login by user name and session
// cancelling. Flat functions named as the main module names its methods.
%{
#include "v30_functions.h"
%}

%rename(CPKCS11Lib_C_GetInterfaceList) tarnwick_ext::C_GetInterfaceList;
%rename(CPKCS11Lib_C_GetInterface) tarnwick_ext::C_GetInterface;
%rename(CPKCS11Lib_UseInterface) tarnwick_ext::UseInterface;
%rename(CPKCS11Lib_C_LoginUser) tarnwick_ext::C_LoginUser;
%rename(CPKCS11Lib_C_SessionCancel) tarnwick_ext::C_SessionCancel;

// The interface list: a script list, whose items are replaced by new
// CK_INTERFACE records when the call succeeds and left alone otherwise.
%typemap(in) std::vector<CK_INTERFACE> &interfaces (std::vector<CK_INTERFACE> found, PyObject *target = 0) {
  if (!PyList_Check($input)) {
    %argument_fail(SWIG_TypeError, "list", $symname, $argnum);
  }
  target = $input;
  $1 = &found;
}
%typemap(argout) std::vector<CK_INTERFACE> &interfaces {
  if (result == CKR_OK) {
    PyObject *items = PyList_New(static_cast<Py_ssize_t>(found$argnum.size()));
    if (!items) SWIG_fail;
    for (std::size_t i = 0; i < found$argnum.size(); ++i) {
      PyObject *item = SWIG_NewPointerObj(new CK_INTERFACE(found$argnum[i]), $descriptor(CK_INTERFACE *), SWIG_POINTER_OWN);
      if (!item) {
        Py_DECREF(items);
        SWIG_fail;
      }
      PyList_SET_ITEM(items, static_cast<Py_ssize_t>(i), item);
    }
    const int failed = PyList_SetSlice(target$argnum, 0, PY_SSIZE_T_MAX, items);
    Py_DECREF(items);
    if (failed) SWIG_fail;
  }
}

// The interface to move onto must be there.
%typemap(check) CK_INTERFACE *pChosen %{
  if (!$1) {
    SWIG_exception_fail(SWIG_ValueError, "invalid null reference " "in method '" "$symname" "', argument " "$argnum" " of type '" "$1_type" "'");
  }
%}

%pythoncode %{
def _library_methods(*names):
    """Methods of the proxy class that call the flat functions CPKCS11Lib_<name>."""
    def method(name):
        flat = getattr(_TarnwickExt, "CPKCS11Lib_" + name)

        def call(self, *args):
            return flat(self, *args)
        call.__name__ = call.__qualname__ = name
        call.__doc__ = flat.__doc__
        return call
    return {name: method(name) for name in names}


_InterfaceCalls = type("_InterfaceCalls", (), _library_methods(
    "C_GetInterfaceList", "C_GetInterface", "UseInterface", "C_LoginUser", "C_SessionCancel"))
%}
