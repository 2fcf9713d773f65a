// Bulk data: byte and handle lists out to the script in one step.
%{
#include <vector>
%}

// A list given by address, named in messages as the main module names it.
%define %tarnwick_list_source(TYPE, SHOWN)
%typemap(in, noblock=1) TYPE *list (void *argp = 0, int res = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, SHOWN, $symname, $argnum);
  }
  if (!argp) {
    %argument_nullref(SHOWN, $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
}
%enddef

%tarnwick_list_source(std::vector< unsigned char >, "std::vector< unsigned char > *")
%tarnwick_list_source(std::vector< unsigned long >, "std::vector< unsigned long > *")

%inline %{
// The bytes of a byte list as one bytes object: one copy of its storage.
PyObject *ckbytelist_bytes(std::vector< unsigned char > *list) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(list->data()),
                                   static_cast<Py_ssize_t>(list->size()));
}

// The handles of a handle list as a list of ints.
PyObject *ckulonglist_list(std::vector< unsigned long > *list) {
  PyObject *result = PyList_New(static_cast<Py_ssize_t>(list->size()));
  if (!result) return nullptr;
  for (std::size_t i = 0; i < list->size(); ++i) {
    PyObject *item = PyLong_FromUnsignedLong((*list)[i]);
    if (!item) {
      Py_DECREF(result);
      return nullptr;
    }
    PyList_SET_ITEM(result, static_cast<Py_ssize_t>(i), item);
  }
  return result;
}
%}

%typemap(pytype_out) PyObject *ckbytelist_bytes "bytes"
%typemap(pytype_out) PyObject *ckulonglist_list "list[int]"
