// Handle boxes: one CK_ULONG each, readable and writable by provider calls.
// The unsigned long * type accepts every box kind as the address of its value.
%include "cpointer.i"

// cast and frompointer give views of a box's value: they keep the box alive,
// and fail once it was destroyed.
%typemap(out, noblock=1, fragment="tarnwick_views") unsigned long *cast {
  $result = SWIG_NewPointerObj(SWIG_as_voidptr($1), $descriptor, 0);
  tarnwick_binding::make_view($result, $self, arg1, tarnwick_binding::box_view_gone);
}
%typemap(out, noblock=1, fragment="tarnwick_views") CK_SESSION_HANDLE *CK_SESSION_HANDLE_frompointer,
                                                    CK_OBJECT_HANDLE *CK_OBJECT_HANDLE_frompointer,
                                                    CK_EXTRACT_PARAMS *CK_EXTRACT_PARAMS_frompointer {
  $result = SWIG_NewPointerObj(SWIG_as_voidptr($1), $descriptor, 0);
  tarnwick_binding::make_view($result, swig_obj[0], arg1, tarnwick_binding::box_view_gone);
}

%pointer_class(unsigned long, CK_SESSION_HANDLE)
%pointer_class(unsigned long, CK_OBJECT_HANDLE)
