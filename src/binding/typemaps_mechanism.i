// Setters of the mechanism and parameter records. Pointer members borrow the
// element storage of a ckbytelist (or the memory of a record or box) without
// copying it and without touching any length field; the counter block is
// the one member that copies. The record holds the object it borrows from
// until the member is set again or the record is destroyed, so that the
// address it stores stays valid however the script drops its references.

%fragment("tarnwick_borrowed", "header", fragment="tarnwick_views") %{
namespace tarnwick_binding {
// The record that record_obj addresses at record holds value for its member
// named field, or stops holding one when value is None. False with an
// exception set when the room for it could not be made.
inline bool hold_borrowed(PyObject *record_obj, const void *record, const char *field, PyObject *value) {
  SwigPyObject *holder = tarnwick_extended(swig_object_at(record_obj, record));
  if (holder && holder->tarnwick_check) holder = tarnwick_extended(reinterpret_cast<SwigPyObject *>(holder->tarnwick_owner));
  if (!holder) return true;
  if (value == Py_None) {
    if (holder->tarnwick_held && PyDict_GetItemString(holder->tarnwick_held, field)) {
      return PyDict_DelItemString(holder->tarnwick_held, field) == 0;
    }
    return true;
  }
  if (!holder->tarnwick_held && !(holder->tarnwick_held = PyDict_New())) return false;
  return PyDict_SetItemString(holder->tarnwick_held, field, value) == 0;
}
}  // namespace tarnwick_binding
%}

%fragment("tarnwick_byte_list_address", "header") %{
namespace tarnwick_binding {
// The address of a ckbytelist's first element (null for a list that never
// held elements), or false when obj is no ckbytelist.
inline bool byte_list_address(PyObject *obj, swig_type_info *byte_list_type, void **address) {
  std::vector<unsigned char> *list = 0;
  if (!SWIG_IsOK(SWIG_ConvertPtr(obj, reinterpret_cast<void **>(&list), byte_list_type, 0)) || !list)
    return false;
  *address = list->data();
  return true;
}
}  // namespace tarnwick_binding
%}

%define %tarnwick_borrowed_pointer(TYPE, NAMES, MESSAGE)
%typemap(in, fragment="tarnwick_byte_list_address,tarnwick_borrowed") TYPE NAMES {
  void *address = 0;
  if ($input != Py_None &&
      !tarnwick_binding::byte_list_address($input, $descriptor(std::vector< unsigned char > *), &address)) {
    SWIG_exception_fail(SWIG_TypeError, MESSAGE);
  }
  if (arg1 && !tarnwick_binding::hold_borrowed(swig_obj[0], arg1, "$1_name", $input)) SWIG_fail;
  $1 = static_cast< $1_ltype >(address);
}
%enddef

%tarnwick_borrowed_pointer(unsigned char *, pIv, "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type")
%tarnwick_borrowed_pointer(unsigned char *, pAAD, "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type")
%tarnwick_borrowed_pointer(unsigned char *, pSharedData, "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type")
%tarnwick_borrowed_pointer(unsigned char *, pPublicData, "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type")
%tarnwick_borrowed_pointer(unsigned char *, pData, "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type")
%tarnwick_borrowed_pointer(unsigned char *, pContextData, "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type")
%tarnwick_borrowed_pointer(void *, pSourceData, "void * members of CK_* mechanism params must be represented as ckbytelist type")

// The parameter block of a mechanism: the first accepted kind that the value
// converts to decides, in this fixed order.
%typemap(in, fragment="tarnwick_byte_list_address,tarnwick_borrowed") void *pParameter {
  void *address = 0;
  if ($input != Py_None &&
      !tarnwick_binding::byte_list_address($input, $descriptor(std::vector< unsigned char > *), &address)) {
    swig_type_info *const blocks[] = {
        $descriptor(CK_RSA_PKCS_OAEP_PARAMS *), $descriptor(CK_RSA_PKCS_PSS_PARAMS *),
        $descriptor(CK_GCM_PARAMS *),           $descriptor(CK_ECDH1_DERIVE_PARAMS *),
        $descriptor(CK_AES_CTR_PARAMS *),       $descriptor(CK_KEY_DERIVATION_STRING_DATA *),
        $descriptor(CK_EXTRACT_PARAMS *),       $descriptor(CK_EDDSA_PARAMS *),
        $descriptor(CK_OBJECT_HANDLE *)};
    bool found = false;
    for (swig_type_info *block : blocks) {
      if (SWIG_IsOK(SWIG_ConvertPtr($input, &address, block, 0))) {
        found = true;
        break;
      }
    }
    if (!found) SWIG_exception_fail(SWIG_TypeError, "unsupported CK_MECHANISM Parameter type.");
  }
  if (arg1 && !tarnwick_binding::hold_borrowed(swig_obj[0], arg1, "pParameter", $input)) SWIG_fail;
  $1 = address;
}

// The counter block is copied: exactly 16 bytes from a ckbytelist.
%typemap(in) unsigned char cb[16] (unsigned char block[16]) {
  std::vector<unsigned char> *list = 0;
  if (!SWIG_IsOK(SWIG_ConvertPtr($input, reinterpret_cast<void **>(&list),
                                 $descriptor(std::vector< unsigned char > *), 0)) || !list) {
    SWIG_exception_fail(SWIG_TypeError, "CK_BYTE arrays of CK_* mechanism params must be represented as ckbytelist type");
  }
  if (list->size() != sizeof block) SWIG_exception_fail(SWIG_ValueError, "Expected a ckbytelist with 16 elements");
  std::memcpy(block, list->data(), sizeof block);
  $1 = block;
}
%typemap(memberin) unsigned char cb[16] %{
  std::memcpy($1, $input, 16);
%}
