// What the imported typemaps call, emitted into this module as well.
%fragment("tarnwick_common_helpers");
%tarnwick_calls_in_flight()
%fragment("tarnwick_shadow_instance");

// The library object of the companion's flat functions: None would reach the
// native code as a null object. The main module's check of a binding's
// source, as it is.
%typemap(check) CPKCS11Lib *lib = CPKCS11Lib *ref;
%fragment("tarnwick_views");
// Sequence items that cannot be fetched are refused, as in the main module.
%fragment("tarnwick_item_guard_unsigned char");
%fragment("tarnwick_item_guard_unsigned long");
%fragment("tarnwick_borrowed");
