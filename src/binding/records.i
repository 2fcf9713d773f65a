// The information records, the mechanism record and the parameter records,
// laid out as the provider reads and writes them.

%include "typemaps_text.i"
%include "typemaps_mechanism.i"

// Information records are filled by the provider only: getters, no setters.
%immutable CK_VERSION::major;
%immutable CK_VERSION::minor;
%immutable CK_INFO::cryptokiVersion;
%immutable CK_INFO::manufacturerID;
%immutable CK_INFO::flags;
%immutable CK_INFO::libraryDescription;
%immutable CK_INFO::libraryVersion;
%immutable CK_SLOT_INFO::flags;
%immutable CK_SLOT_INFO::hardwareVersion;
%immutable CK_SLOT_INFO::firmwareVersion;
%immutable CK_TOKEN_INFO::flags;
%immutable CK_TOKEN_INFO::ulMaxSessionCount;
%immutable CK_TOKEN_INFO::ulSessionCount;
%immutable CK_TOKEN_INFO::ulMaxRwSessionCount;
%immutable CK_TOKEN_INFO::ulRwSessionCount;
%immutable CK_TOKEN_INFO::ulMaxPinLen;
%immutable CK_TOKEN_INFO::ulMinPinLen;
%immutable CK_TOKEN_INFO::ulTotalPublicMemory;
%immutable CK_TOKEN_INFO::ulFreePublicMemory;
%immutable CK_TOKEN_INFO::ulTotalPrivateMemory;
%immutable CK_TOKEN_INFO::ulFreePrivateMemory;
%immutable CK_TOKEN_INFO::hardwareVersion;
%immutable CK_TOKEN_INFO::firmwareVersion;
%immutable CK_SESSION_INFO::slotID;
%immutable CK_SESSION_INFO::state;
%immutable CK_SESSION_INFO::flags;
%immutable CK_SESSION_INFO::ulDeviceError;
%immutable CK_MECHANISM_INFO::ulMinKeySize;
%immutable CK_MECHANISM_INFO::ulMaxKeySize;
%immutable CK_MECHANISM_INFO::flags;

// A nested version is a view into its record: it keeps the record alive and
// fails once the record was destroyed.
%typemap(out, noblock=1, fragment="tarnwick_views") CK_VERSION *cryptokiVersion, CK_VERSION *libraryVersion,
                                                    CK_VERSION *hardwareVersion, CK_VERSION *firmwareVersion {
  $result = SWIG_NewPointerObj(SWIG_as_voidptr($1), $descriptor, 0);
  tarnwick_binding::make_view($result, $self, arg1, tarnwick_binding::record_view_gone);
}

// Fixed-width text fields are read through the text methods only.
%ignore CK_SLOT_INFO::slotDescription;
%ignore CK_SLOT_INFO::manufacturerID;
%ignore CK_TOKEN_INFO::label;
%ignore CK_TOKEN_INFO::manufacturerID;
%ignore CK_TOKEN_INFO::model;
%ignore CK_TOKEN_INFO::serialNumber;
%ignore CK_TOKEN_INFO::utcTime;
%ignore CK_DATE::year;
%ignore CK_DATE::month;
%ignore CK_DATE::day;

%extend CK_INFO {
  std::string GetManufacturerID() { return tarnwick::fixed_text($self->manufacturerID); }
  std::string GetLibraryDescription() { return tarnwick::fixed_text($self->libraryDescription); }
  std::string GetLibraryVersion() { return tarnwick::version_text($self->libraryVersion, "%d.%d"); }
}

%extend CK_SLOT_INFO {
  std::string GetManufacturerID() { return tarnwick::fixed_text($self->manufacturerID); }
  std::string GetSlotDescription() { return tarnwick::fixed_text($self->slotDescription); }
  std::string GetHardwareVersion() { return tarnwick::version_text($self->hardwareVersion, "%d.%02d"); }
  std::string GetFirmwareVersion() { return tarnwick::version_text($self->firmwareVersion, "%d.%02d"); }
}

%extend CK_TOKEN_INFO {
  std::string GetLabel() { return tarnwick::fixed_text($self->label); }
  std::string GetManufacturerID() { return tarnwick::fixed_text($self->manufacturerID); }
  std::string GetModel() { return tarnwick::fixed_text($self->model); }
  std::string GetSerialNumber() { return tarnwick::fixed_text($self->serialNumber); }
  std::string GetFirmwareVersion() { return tarnwick::version_text($self->firmwareVersion, "%d.%02d"); }
  std::string GetUtcTime() { return tarnwick::fixed_text($self->utcTime); }
}

%extend CK_DATE {
  std::string GetYear() { return tarnwick::terminated_text($self->year); }
  std::string GetMonth() { return tarnwick::terminated_text($self->month); }
  std::string GetDay() { return tarnwick::terminated_text($self->day); }
}

%{
#include "record_memory.h"
%}

// Constructors: every byte zero, then the two defaults other than zero.
%define %tarnwick_zeroed_constructor(RECORD)
%extend RECORD {
  RECORD() { return tarnwick::new_zeroed<RECORD>(); }
}
%enddef

%tarnwick_zeroed_constructor(CK_VERSION)
%tarnwick_zeroed_constructor(CK_INFO)
%tarnwick_zeroed_constructor(CK_SLOT_INFO)
%tarnwick_zeroed_constructor(CK_TOKEN_INFO)
%tarnwick_zeroed_constructor(CK_SESSION_INFO)
%tarnwick_zeroed_constructor(CK_DATE)
%tarnwick_zeroed_constructor(CK_MECHANISM_INFO)
%tarnwick_zeroed_constructor(CK_MECHANISM)
%tarnwick_zeroed_constructor(CK_GCM_PARAMS)
%tarnwick_zeroed_constructor(CK_RSA_PKCS_OAEP_PARAMS)
%tarnwick_zeroed_constructor(CK_RSA_PKCS_PSS_PARAMS)
%tarnwick_zeroed_constructor(CK_KEY_DERIVATION_STRING_DATA)
%tarnwick_zeroed_constructor(CK_EDDSA_PARAMS)

%extend CK_AES_CTR_PARAMS {
  CK_AES_CTR_PARAMS() {
    CK_AES_CTR_PARAMS *p = tarnwick::new_zeroed<CK_AES_CTR_PARAMS>();
    p->ulCounterBits = 128;  // the whole 16-byte counter block
    return p;
  }
}
%extend CK_ECDH1_DERIVE_PARAMS {
  CK_ECDH1_DERIVE_PARAMS() {
    CK_ECDH1_DERIVE_PARAMS *p = tarnwick::new_zeroed<CK_ECDH1_DERIVE_PARAMS>();
    p->kdf = CKD_NULL;
    return p;
  }
}

%include "pkcs11_types.h"
