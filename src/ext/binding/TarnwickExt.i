// The _TarnwickExt module: what scripts need beyond _Tarnwick, over the same
// objects. It imports the main interface, so the proxies, typemaps and the
// runtime type table are shared rather than copied: a CPKCS11Lib, box,
// record or list made by one module is accepted by the other, and argument
// errors read the same.
//
// One file per family, like the main module.
%module TarnwickExt

%{
#include "pkcs11_types.h"
#include "pkcs11_constants.h"
#include "ck_attribute_smart.h"
#include "CPKCS11Lib.h"
#include "record_text.h"
%}

%import "Tarnwick.i"

// Imported interfaces lend their typemaps but not their code blocks: the
// helpers those typemaps call are brought in here.
%include "ext_prologue.i"

%include "bulk_data.i"
%include "constants_v30.i"
%include "initialize.i"
%include "interfaces.i"
%include "lock_release.i"
%include "message_crypto.i"
%include "records_v30.i"
%include "v240_calls.i"

// Last: the proxy class gathers the families' methods.
%include "library_class.i"
