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

%typemap(pytype) std::vector<CK_INTERFACE> &interfaces "list[Any]"

// The interface to move onto must be there: the same null check as a
// binding's source.
%typemap(check) CK_INTERFACE *pChosen = CPKCS11Lib *ref;

%pythoncode %{
class _InterfaceCalls:
    """The provider's interfaces, moving onto one, login by user name, session cancelling."""

    def C_GetInterfaceList(self, interfaces):
        return _TarnwickExt.CPKCS11Lib_C_GetInterfaceList(self, interfaces)

    def C_GetInterface(self, pInterfaceName, pVersion, flags, pInterface):
        return _TarnwickExt.CPKCS11Lib_C_GetInterface(self, pInterfaceName, pVersion, flags, pInterface)

    def UseInterface(self, pChosen):
        return _TarnwickExt.CPKCS11Lib_UseInterface(self, pChosen)

    def C_LoginUser(self, hSession, userType, pin, username):
        return _TarnwickExt.CPKCS11Lib_C_LoginUser(self, hSession, userType, pin, username)

    def C_SessionCancel(self, hSession, flags):
        return _TarnwickExt.CPKCS11Lib_C_SessionCancel(self, hSession, flags)
%}
