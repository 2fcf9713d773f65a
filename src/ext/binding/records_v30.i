// The PKCS #11 3.0 parameter records, laid out as the provider reads them,
// with the field, getter, setter and borrowing rules of the main module's
// mechanism records; and CK_INTERFACE, the copy of an interface a provider
// offers.
%{
#include "ck_interface.h"
#include "pkcs11_v30.h"
#include "record_memory.h"
%}

#define CK_GENERATOR_FUNCTION unsigned long

// Pointer members borrow a ckbytelist's element storage, as in the main
// module's records (pIv and pAAD keep its typemaps).
%tarnwick_borrowed_pointer(unsigned char *, pTag, "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type")
%tarnwick_borrowed_pointer(unsigned char *, pNonce, "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type")
%tarnwick_borrowed_pointer(unsigned char *, pMAC, "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type")
%tarnwick_borrowed_pointer(unsigned char *, pBlockCounter, "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type")
%tarnwick_borrowed_pointer(unsigned char *, pSalt, "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type")
%tarnwick_borrowed_pointer(unsigned char *, pInfo, "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type")

%typemap(pytype) unsigned char *pTag, unsigned char *pNonce, unsigned char *pMAC, unsigned char *pBlockCounter,
                 unsigned char *pSalt, unsigned char *pInfo "ckbytelist | None"

%tarnwick_zeroed_constructor(CK_GCM_MESSAGE_PARAMS)
%tarnwick_zeroed_constructor(CK_CCM_MESSAGE_PARAMS)
%tarnwick_zeroed_constructor(CK_CHACHA20_PARAMS)
%tarnwick_zeroed_constructor(CK_SALSA20_CHACHA20_POLY1305_PARAMS)
%tarnwick_zeroed_constructor(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS)
%tarnwick_zeroed_constructor(CK_HKDF_PARAMS)
%tarnwick_zeroed_constructor(CK_INTERFACE)

%include "pkcs11_v30.h"

// An interface record is filled from the provider only. Its version is a
// view, as the information records' versions are: it keeps the record alive
// and fails once the record was destroyed.
%immutable CK_INTERFACE::pInterfaceName;
%immutable CK_INTERFACE::version;
%immutable CK_INTERFACE::flags;
%immutable CK_INTERFACE::pFunctionList;
%typemap(out, noblock=1, fragment="tarnwick_views") CK_VERSION *version {
  $result = SWIG_NewPointerObj(SWIG_as_voidptr($1), $descriptor, 0);
  tarnwick_binding::make_view($result, $self, arg1, tarnwick_binding::record_view_gone);
}

%include "ck_interface.h"

// The parameter block of a mechanism for the 3.0 records, which the main
// module's pParameter setter does not know: the record's (or byte list's)
// address and its size, or null and 0 for None. The record is borrowed as
// the setter borrows it: the mechanism holds it until set again.
%typemap(in, fragment="tarnwick_borrowed") (void *pRecord, unsigned long ulRecordLen) {
  $1 = 0;
  $2 = 0;
  if ($input != Py_None) {
    std::vector<unsigned char> *list = 0;
    if (SWIG_IsOK(SWIG_ConvertPtr($input, reinterpret_cast<void **>(&list), $descriptor(std::vector< unsigned char > *), 0)) && list) {
      $1 = list->data();
      $2 = static_cast<unsigned long>(list->size());
    } else {
      struct Block { swig_type_info *type; unsigned long size; };
      const Block blocks[] = {
          {$descriptor(CK_GCM_MESSAGE_PARAMS *), sizeof(CK_GCM_MESSAGE_PARAMS)},
          {$descriptor(CK_CCM_MESSAGE_PARAMS *), sizeof(CK_CCM_MESSAGE_PARAMS)},
          {$descriptor(CK_CHACHA20_PARAMS *), sizeof(CK_CHACHA20_PARAMS)},
          {$descriptor(CK_SALSA20_CHACHA20_POLY1305_PARAMS *), sizeof(CK_SALSA20_CHACHA20_POLY1305_PARAMS)},
          {$descriptor(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS *), sizeof(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS)},
          {$descriptor(CK_HKDF_PARAMS *), sizeof(CK_HKDF_PARAMS)}};
      bool found = false;
      for (const Block &block : blocks) {
        if (SWIG_IsOK(SWIG_ConvertPtr($input, &$1, block.type, 0))) {
          $2 = block.size;
          found = true;
          break;
        }
      }
      if (!found) SWIG_exception_fail(SWIG_TypeError, "unsupported CK_MECHANISM Parameter type.");
    }
  }
  if (arg1 && !tarnwick_binding::hold_borrowed(swig_obj[0], arg1, "pParameter", $input, $1)) SWIG_fail;
}

%typemap(pytype) (void *pRecord, unsigned long ulRecordLen)
  "ckbytelist | CK_GCM_MESSAGE_PARAMS | CK_CCM_MESSAGE_PARAMS | CK_CHACHA20_PARAMS | CK_SALSA20_CHACHA20_POLY1305_PARAMS | CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS | CK_HKDF_PARAMS | None"

%inline %{
// Sets pParameter and ulParameterLen of a mechanism to a 3.0 record.
void CK_MECHANISM_SetParameter(CK_MECHANISM *self, void *pRecord, unsigned long ulRecordLen) {
  self->pParameter = pRecord;
  self->ulParameterLen = ulRecordLen;
}
%}
