// The _Tarnwick module: the binding of CPKCS11Lib, CK_ATTRIBUTE_SMART, the
// PKCS #11 records, the handle boxes, the containers and the constants.
//
// The order of the includes below is the order of the module's method
// table: utilities, iterators and containers, boxes, records, CPKCS11Lib,
// CK_ATTRIBUTE_SMART, then the constant table.
%module Tarnwick

%{
#include "pkcs11_types.h"
#include "pkcs11_constants.h"
#include "ck_attribute_smart.h"
#include "CPKCS11Lib.h"
#include "record_text.h"
%}

%include "pkcs11_names.i"
%include "typemaps_common.i"
%include "lock_hooks.i"
%include "typemaps_pytype.i"
%include "cdata.i"
%include "containers.i"
%include "boxes.i"
%include "records.i"
%include "provider.i"
%include "attributes.i"
%include "constants.i"
