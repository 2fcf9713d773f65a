// Setters of the mechanism and parameter records. Pointer members borrow the
// element storage of a ckbytelist (or the memory of a record or box) without
// copying it and without touching any length field; the counter block is
// the one member that copies. The record holds the object it borrows from
// until the member is set again or the record is destroyed, so that the
// address it stores stays valid however the script drops its references.

%fragment("tarnwick_borrowed", "header", fragment="tarnwick_views") %{
#include <string>

#include "record_lengths.h"

namespace tarnwick_binding {
// The record that record_obj addresses at record holds value, with the
// address its member named field was given, or stops holding one when value
// is None. False with an exception set when the room for it could not be
// made.
inline bool hold_borrowed(PyObject *record_obj, const void *record, const char *field, PyObject *value,
                          const void *address) {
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
  PyObject *entry = Py_BuildValue("(OK)", value, static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  const int stored = entry ? PyDict_SetItemString(holder->tarnwick_held, field, entry) : -1;
  Py_XDECREF(entry);
  return stored == 0;
}

// A record's type name as messages write it ("CK_GCM_PARAMS"), not as a
// pointer type: where it starts, and its length.
inline std::size_t record_type_name(swig_type_info *type, const char **name) {
  *name = SWIG_TypePrettyName(type);
  std::size_t length = std::strlen(*name);
  if (length > 2 && std::strcmp(*name + length - 2, " *") == 0) length -= 2;
  return length;
}

// The layout of the records of a type, or null for a type without one.
// Types are few and live as long as the process, so each is looked up once
// (the interpreter lock guards the table).
inline const tarnwick::RecordLayout *record_layout(swig_type_info *type) {
  static swig_type_info *types[32];
  static const tarnwick::RecordLayout *layouts[32];
  static int known = 0;
  for (int i = 0; i < known; ++i) {
    if (types[i] == type) return layouts[i];
  }
  const char *name;
  const std::size_t length = record_type_name(type, &name);
  const tarnwick::RecordLayout *layout = tarnwick::record_layout(name, length);
  if (known < 32) {
    types[known] = type;
    layouts[known++] = layout;
  }
  return layout;
}

// What each pointer member of a record addresses, in bytes: known[m] is
// false where that is unknown here (a member not set through this binding).
enum { kMaxPointerMembers = 4 };
struct MemberSizes {
  unsigned long long available[kMaxPointerMembers] = {};
  bool known[kMaxPointerMembers] = {};
};

// Every length member of the first members pointer members of the record
// at record is no more than the bytes its pointer member addresses (none when
// the member is null). A provider takes the lengths on trust and would read
// or write past what the script gave.
inline bool lengths_fit(const tarnwick::RecordLayout &layout, std::size_t members, const void *record,
                        const MemberSizes &sizes) {
  for (std::size_t m = 0; m < members; ++m) {
    if (!sizes.known[m]) continue;
    const tarnwick::PointerMember &member = layout.members[m];
    const unsigned long long available = sizes.available[m];
    for (const tarnwick::LengthMember &length : member.lengths) {
      if (!length.name) break;
      const unsigned long long value = tarnwick::length_member(record, length);
      if (tarnwick::bytes_used(value, length.extent) <= available) continue;
      if (length.extent == tarnwick::Extent::kFixed) {
        PyErr_Format(PyExc_ValueError, "%s.%s: it holds %llu bytes, fewer than the %llu the provider uses",
                     layout.type, member.name, available, value);
      } else {
        const bool bits = length.extent == tarnwick::Extent::kBits;
        PyErr_Format(PyExc_ValueError, "%s.%s is %llu, more than the %llu %s of %s; the provider would go past their end",
                     layout.type, length.name, value, bits ? available * 8 : available, bits ? "bits" : "bytes",
                     member.name);
      }
      return false;
    }
  }
  return true;
}

// Before a provider reads a record: every address its pointer members were
// given still lies where the object they borrow from keeps its memory, and
// every length member fits what its member addresses, in this record and in
// the records it points to. Otherwise the provider would read (or write)
// released memory or past the end of a list; ValueError names the member
// instead. The record's own object is holder (the head of the object's
// chain, whose address is the record's).
inline bool held_intact(SwigPyObject *holder, const void *record, swig_type_info *byte_list_type, int depth) {
  if (!holder || depth > 4) return true;
  const tarnwick::RecordLayout *layout = record_layout(holder->ty);
  const std::size_t members = layout ? (layout->count < kMaxPointerMembers ? layout->count : kMaxPointerMembers) : 0;
  MemberSizes sizes;
  for (std::size_t m = 0; m < members; ++m) sizes.known[m] = !tarnwick::pointer_member(record, layout->members[m].offset);
  if (holder->tarnwick_held) {
    PyObject *field, *entry;
    Py_ssize_t at = 0;
    while (PyDict_Next(holder->tarnwick_held, &at, &field, &entry)) {
      PyObject *value = PyTuple_GET_ITEM(entry, 0);
      const void *given = reinterpret_cast<const void *>(static_cast<std::uintptr_t>(PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(entry, 1))));
      // Where the held object keeps its memory now (a byte list's elements,
      // or the native object itself; null once destroyed), and its size.
      SwigPyObject *inner = SWIG_Python_GetSwigThis(value);
      const bool alive = inner && inner->ptr;
      const bool list = alive && inner->ty == byte_list_type;
      const std::vector<unsigned char> *elements = list ? static_cast<std::vector<unsigned char> *>(inner->ptr) : 0;
      const tarnwick::RecordLayout *inner_layout = alive && !list ? record_layout(inner->ty) : 0;
      const void *now = list ? elements->data() : alive ? inner->ptr : 0;
      if (given && now != given) {
        const char *name;
        const std::size_t length = record_type_name(holder->ty, &name);
        const std::string record_name(name, length);
        PyErr_Format(PyExc_ValueError, "%s.%U: the object it was set to was destroyed or moved its storage; set it again",
                     record_name.c_str(), field);
        return false;
      }
      for (std::size_t m = 0; m < members; ++m) {
        if (PyUnicode_CompareWithASCIIString(field, layout->members[m].name) == 0) {
          sizes.known[m] = list || inner_layout;
          sizes.available[m] = list ? elements->size() : inner_layout ? inner_layout->size : 0;
          break;
        }
      }
      if (alive && !list && !held_intact(tarnwick_extended(inner), inner->ptr, byte_list_type, depth + 1)) return false;
    }
  }
  return !layout || lengths_fit(*layout, members, record, sizes);
}

inline bool borrowed_intact(PyObject *record_obj, const void *record, swig_type_info *byte_list_type) {
  return held_intact(tarnwick_extended(swig_object_at(record_obj, record)), record, byte_list_type, 0);
}
}  // namespace tarnwick_binding
%}

// A mechanism handed to a provider: the stock conversion, then the check.
%typemap(in, noblock=1) CK_MECHANISM *pMechanism (void *argp = 0, int res = 0, PyObject *given = 0) {
  res = SWIG_ConvertPtr($input, &argp, $descriptor, %convertptr_flags);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = %reinterpret_cast(argp, $ltype);
  given = $input;
}
%typemap(check, fragment="tarnwick_borrowed") CK_MECHANISM *pMechanism %{
  if ($1 && !tarnwick_binding::borrowed_intact(given$argnum, $1, $descriptor(std::vector< unsigned char > *))) SWIG_fail;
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
  if (arg1 && !tarnwick_binding::hold_borrowed(swig_obj[0], arg1, "$1_name", $input, address)) SWIG_fail;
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
  if (arg1 && !tarnwick_binding::hold_borrowed(swig_obj[0], arg1, "pParameter", $input, address)) SWIG_fail;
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
