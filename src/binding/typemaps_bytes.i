// Byte lists taken by value or by constant reference. A bytes, bytearray or
// plain byte memoryview is copied with one memcpy of its buffer instead of
// one script int per byte; every other object goes through SWIG's sequence
// conversion, and the typecheck used for overload dispatch stays SWIG's.
// Both ways give the called function the same bytes and fail the same way:
// every byte of such a buffer is an int 0..255, so its conversion always
// succeeds.

%fragment("tarnwick_byte_buffer", "header") {
#include <cstring>
#include <new>
#include <vector>

namespace tarnwick_binding {

// 1: out holds the bytes of obj; 0: obj is no such buffer (no exception
// set); -1: the copy could not be allocated (MemoryError set). Only the
// exact types count: a subclass may give items that differ from its buffer.
inline int byte_buffer(PyObject *obj, std::vector<unsigned char> &out) {
  const char *data = 0;
  Py_ssize_t size = 0;
  Py_buffer view;
  bool have_view = false;
  if (PyBytes_CheckExact(obj)) {
    data = PyBytes_AS_STRING(obj);
    size = PyBytes_GET_SIZE(obj);
  } else if (PyByteArray_CheckExact(obj)) {
    data = PyByteArray_AS_STRING(obj);
    size = PyByteArray_GET_SIZE(obj);
  } else if (PyMemoryView_Check(obj)) {
    // A released or non-contiguous view refuses the request; the sequence
    // conversion then reports it as it always does.
    if (PyObject_GetBuffer(obj, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) != 0) {
      PyErr_Clear();
      return 0;
    }
    have_view = true;
    if (view.ndim != 1 || view.itemsize != 1 || (view.format && std::strcmp(view.format, "B") != 0)) {
      PyBuffer_Release(&view);
      return 0;
    }
    data = static_cast<const char *>(view.buf);
    size = view.len;
  } else {
    return 0;
  }
  int result = 1;
  try {
    out.assign(reinterpret_cast<const unsigned char *>(data),
               reinterpret_cast<const unsigned char *>(data) + size);
  } catch (const std::bad_alloc &) {
    PyErr_SetString(PyExc_MemoryError, "out of memory");
    result = -1;
  } catch (const std::length_error &) {
    PyErr_SetString(PyExc_MemoryError, "out of memory");
    result = -1;
  }
  if (have_view) PyBuffer_Release(&view);
  return result;
}

}  // namespace tarnwick_binding
}

%define %tarnwick_bytes_by_value(Name...)
%typemap(in, fragment="tarnwick_byte_buffer") std::vector< unsigned char > Name {
  int fast = tarnwick_binding::byte_buffer($input, $1);
  if (fast < 0) SWIG_fail;
  if (fast == 0) {
    std::vector< unsigned char > *ptr = (std::vector< unsigned char > *)0;
    int res = swig::asptr($input, &ptr);
    if (!SWIG_IsOK(res) || !ptr) {
      %argument_fail((ptr ? res : SWIG_TypeError), "$type", $symname, $argnum);
    }
    $1 = *ptr;
    if (SWIG_IsNewObj(res)) %delete(ptr);
  }
}
%enddef

%define %tarnwick_bytes_by_const_ref(Name...)
%typemap(in, fragment="tarnwick_byte_buffer") std::vector< unsigned char > const &Name
    (int res = SWIG_OLDOBJ, std::vector< unsigned char > bytes) {
  int fast = tarnwick_binding::byte_buffer($input, bytes);
  if (fast < 0) SWIG_fail;
  if (fast > 0) {
    $1 = &bytes;
  } else {
    std::vector< unsigned char > *ptr = (std::vector< unsigned char > *)0;
    res = swig::asptr($input, &ptr);
    if (!SWIG_IsOK(res)) { %argument_fail(res, "$type", $symname, $argnum); }
    if (!ptr) { %argument_nullref("$type", $symname, $argnum); }
    $1 = ptr;
  }
}
%typemap(freearg, noblock=1) std::vector< unsigned char > const &Name {
  if (SWIG_IsNewObj(res$argnum)) %delete($1);
}
%enddef

// Inside ckbytelist (the copy constructor and slice assignment): named, so
// that they win over the typemaps the class declares for itself.
%tarnwick_bytes_by_const_ref(other)
%tarnwick_bytes_by_const_ref(v)

// Everywhere else, once the class has declared its own typemaps.
%define %tarnwick_bytes_after_template()
%tarnwick_bytes_by_value()
%tarnwick_bytes_by_const_ref()
%enddef
