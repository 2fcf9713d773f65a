// The Python types each argument kind accepts and each result kind gives,
// where the conversion is one of ours or says more than the C type does.
// Nothing in the module reads these: the stub generator (generate_stubs.py)
// resolves them like SWIG resolves an 'in' or 'out' typemap, by type and
// parameter name. A new typemap that changes what an argument accepts (or
// what a call returns) declares its pytype beside it; anything without one is
// typed from its C type.
//
//   %typemap(pytype) TYPE NAME "T"          the parameter accepts T
//   %typemap(pytype_out) TYPE FUNCTION "T"  the function returns T
//   %typemap(pytype_argout) TYPE NAME "T"   with this parameter, the function
//                                           returns T ($result: what it
//                                           returned without it)

// Byte lists by value or constant reference: a buffer is copied at once, any
// other sequence of ints item by item. PINs take the same.
%typemap(pytype) std::vector< unsigned char >, std::vector< unsigned char > const &
  "bytes | bytearray | memoryview | Sequence[int] | ckbytelist"

// C_WaitForSlotEvent's slot, and its [code, slot] result.
%typemap(pytype) unsigned long *pSlot "int | CK_SESSION_HANDLE | CK_OBJECT_HANDLE | CK_EXTRACT_PARAMS | _SwigPyObject | None"
%typemap(pytype_argout) unsigned long *pSlot "list[$result | _SwigPyObject | None]"

// Pointer members of the mechanism records borrow a byte list's elements.
%typemap(pytype) unsigned char *pIv, unsigned char *pAAD, unsigned char *pSharedData,
                 unsigned char *pPublicData, unsigned char *pData, unsigned char *pContextData,
                 void *pSourceData "ckbytelist | None"
%typemap(pytype) void *pParameter
  "ckbytelist | CK_RSA_PKCS_OAEP_PARAMS | CK_RSA_PKCS_PSS_PARAMS | CK_GCM_PARAMS | CK_ECDH1_DERIVE_PARAMS | CK_AES_CTR_PARAMS | CK_KEY_DERIVATION_STRING_DATA | CK_EXTRACT_PARAMS | CK_EDDSA_PARAMS | CK_OBJECT_HANDLE | None"
%typemap(pytype) unsigned char cb[16] "ckbytelist"

// The raw memory functions: text in, text out (SWIG 4.1's conversion of a
// char buffer).
%typemap(pytype) void const *indata "str"
%typemap(pytype_out) SWIGCDATA "str"
