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

#include "provider_calls.h"
#include "scratch.h"

namespace tarnwick_binding {

// The bytes behind obj when it is an exact bytes, bytearray or plain byte
// memoryview; a subclass may give items that differ from its buffer, so it
// does not count. A view taken here is released by the caller.
struct ByteBuffer {
  const char *data = 0;
  Py_ssize_t size = 0;
  Py_buffer view;
  bool have_view = false;
  ~ByteBuffer() {
    if (have_view) PyBuffer_Release(&view);
  }
};

inline bool find_byte_buffer(PyObject *obj, ByteBuffer &buffer) {
  if (PyBytes_CheckExact(obj)) {
    buffer.data = PyBytes_AS_STRING(obj);
    buffer.size = PyBytes_GET_SIZE(obj);
    return true;
  }
  if (PyByteArray_CheckExact(obj)) {
    buffer.data = PyByteArray_AS_STRING(obj);
    buffer.size = PyByteArray_GET_SIZE(obj);
    return true;
  }
  if (!PyMemoryView_Check(obj)) return false;
  // A released or non-contiguous view refuses the request; the sequence
  // conversion then reports it as it always does.
  if (PyObject_GetBuffer(obj, &buffer.view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) != 0) {
    PyErr_Clear();
    return false;
  }
  buffer.have_view = true;
  const Py_buffer &v = buffer.view;
  if (v.ndim != 1 || v.itemsize != 1 || (v.format && std::strcmp(v.format, "B") != 0)) return false;
  buffer.data = static_cast<const char *>(v.buf);
  buffer.size = v.len;
  return true;
}

// Overload dispatch: such a buffer always converts, so its items need no
// look; anything else is checked item by item as SWIG does.
inline bool is_byte_buffer(PyObject *obj) {
  ByteBuffer buffer;
  return find_byte_buffer(obj, buffer);
}

// Copies n bytes into out (empty, without storage), in scratch storage when
// scratch; 1, or -1 with MemoryError set when the room cannot be allocated.
inline int copy_bytes(const unsigned char *first, std::size_t n, std::vector<unsigned char> &out, bool scratch) {
  try {
    if (scratch) tarnwick::take_scratch(out, n);
    out.assign(first, first + n);
  } catch (const std::bad_alloc &) {
    PyErr_SetString(PyExc_MemoryError, "out of memory");
    return -1;
  } catch (const std::length_error &) {
    PyErr_SetString(PyExc_MemoryError, "out of memory");
    return -1;
  }
  return 1;
}

// 1: out holds the bytes of obj; 0: obj is no such buffer (no exception
// set); -1: the copy could not be allocated (MemoryError set). With scratch,
// out (empty, without storage) gets its room from the scratch area, and the
// caller gives it back with tarnwick::give_back_scratch.
inline int byte_buffer(PyObject *obj, std::vector<unsigned char> &out, bool scratch) {
  ByteBuffer buffer;
  if (!find_byte_buffer(obj, buffer)) return 0;
  return copy_bytes(reinterpret_cast<const unsigned char *>(buffer.data), static_cast<std::size_t>(buffer.size), out,
                    scratch);
}

}  // namespace tarnwick_binding
}

// By value: the converted argument is the call's private copy, in scratch
// storage, which the method takes over (tarnwick::ByteInput) or which is
// wiped and given back here after the call.
%define %tarnwick_bytes_by_value(Name...)
%typemap(in, fragment="tarnwick_byte_buffer") std::vector< unsigned char > Name {
  int fast = tarnwick_binding::byte_buffer($input, $1, true);
  if (fast < 0) SWIG_fail;
  if (fast == 0) {
    std::vector< unsigned char > *ptr = (std::vector< unsigned char > *)0;
    int res = swig::asptr($input, &ptr);
    if (!SWIG_IsOK(res) || !ptr) {
      %argument_fail((ptr ? res : SWIG_TypeError), "$type", $symname, $argnum);
    }
    if (SWIG_IsNewObj(res)) {
      $1.swap(*ptr);
      %delete(ptr);
    } else if (tarnwick_binding::copy_bytes(ptr->data(), ptr->size(), $1, true) < 0) {
      SWIG_fail;
    }
  }
}
%typemap(freearg, noblock=1) std::vector< unsigned char > Name {
  tarnwick::give_back_scratch($1);
}
%enddef

// By constant reference: a buffer is converted into a vector of ours (in
// scratch storage when SCRATCH), a byte list is used as it is, and a
// sequence is converted into a new list.
%define %tarnwick_bytes_const_ref_in(SCRATCH, Name...)
%typemap(in, fragment="tarnwick_byte_buffer") std::vector< unsigned char > const &Name
    (int res = SWIG_OLDOBJ, std::vector< unsigned char > bytes) {
  int fast = tarnwick_binding::byte_buffer($input, bytes, SCRATCH);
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
%typemap(typecheck, precedence=SWIG_TYPECHECK_VECTOR, fragment="tarnwick_byte_buffer") std::vector< unsigned char > const &Name {
  $1 = tarnwick_binding::is_byte_buffer($input) ||
       SWIG_CheckState(swig::asptr($input, (std::vector< unsigned char > **)(0)));
}
%enddef

// The copies are wiped after the call: the scratch storage is given back,
// a converted sequence released.
%define %tarnwick_bytes_by_const_ref(Name...)
%tarnwick_bytes_const_ref_in(true, Name)
%typemap(freearg, noblock=1) std::vector< unsigned char > const &Name {
  tarnwick::give_back_scratch(bytes$argnum);
  if (SWIG_IsNewObj(res$argnum)) {
    tarnwick::wipe_secret(*$1);
    %delete($1);
  }
}
%enddef

// The copy constructor: a buffer or sequence is converted into a new vector
// of exact size, which the new list takes over instead of copying it again.
// (The class declares its copy constructor as taking "vector const &".)
%tarnwick_bytes_const_ref_in(false, other)
%typemap(freearg, noblock=1) std::vector< unsigned char > const &other {
  if (SWIG_IsNewObj(res$argnum)) %delete($1);
}
%feature("action") std::vector< unsigned char >::vector(vector const &) %{
  if (arg1 == &bytes1 || SWIG_IsNewObj(res1)) {
    result = new std::vector< unsigned char >(std::move(*arg1));
  } else {
    result = new std::vector< unsigned char >(*arg1);
  }
%}

// Inside ckbytelist (slice assignment): named, so that it wins over the
// typemaps the class declares for itself.
%tarnwick_bytes_by_const_ref(v)

// Everywhere else, once the class has declared its own typemaps.
%define %tarnwick_bytes_after_template()
%tarnwick_bytes_by_value()
%tarnwick_bytes_by_const_ref()
%enddef
