// C_WaitForSlotEvent's slot: an int (a temporary holds it), a box or raw
// unsigned long * (its own value is lent), or None (no slot value). The
// script gets back [code, slot].
%typemap(in) unsigned long *pSlot (unsigned long value = 0, int kind = 0, void *address = 0) {
  if ($input == Py_None) {
    kind = 0;
    $1 = 0;
  } else if (SWIG_IsOK(SWIG_ConvertPtr($input, &address, $descriptor(unsigned long *), 0))) {
    kind = 1;
    $1 = static_cast<unsigned long *>(address);
  } else {
    int res = SWIG_AsVal_unsigned_SS_long($input, &value);
    if (!SWIG_IsOK(res)) {
      SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum" " of type '" "unsigned long" "'");
    }
    kind = 2;
    $1 = &value;
  }
}
%typemap(argout, fragment="tarnwick_views") unsigned long *pSlot {
  PyObject *slot;
  if (kind$argnum == 2) {
    slot = SWIG_From_unsigned_SS_long(value$argnum);
  } else if (kind$argnum == 1) {
    slot = SWIG_NewPointerObj(address$argnum, $descriptor(unsigned long *), 0);
    tarnwick_binding::make_view(slot, $input, address$argnum, tarnwick_binding::box_view_gone);
  } else {
    Py_INCREF(Py_None);
    slot = Py_None;
  }
  PyObject *pair = slot && $result ? PyList_New(2) : 0;
  if (!pair) {
    Py_XDECREF(slot);
    Py_XDECREF($result);
    SWIG_fail;
  }
  PyList_SET_ITEM(pair, 0, $result);
  PyList_SET_ITEM(pair, 1, slot);
  $result = pair;
}
%fragment("SWIG_AsVal_unsigned_SS_long");
%fragment("SWIG_From_unsigned_SS_long");
