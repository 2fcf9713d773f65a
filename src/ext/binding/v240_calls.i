// The PKCS #11 v2.40 functions the main module does not call, over the main
// module's CPKCS11Lib, boxes, records and lists, with its typemaps.
%{
#include "v240_calls.h"
%}

// Flat functions over a CPKCS11Lib are named as the main module names its
// methods' flat functions.
%rename(CPKCS11Lib_C_GetOperationState) tarnwick_ext::C_GetOperationState;
%rename(CPKCS11Lib_C_SetOperationState) tarnwick_ext::C_SetOperationState;
%rename(CPKCS11Lib_C_CopyObject) tarnwick_ext::C_CopyObject;
%rename(CPKCS11Lib_C_SignRecoverInit) tarnwick_ext::C_SignRecoverInit;
%rename(CPKCS11Lib_C_SignRecover) tarnwick_ext::C_SignRecover;
%rename(CPKCS11Lib_C_VerifyRecoverInit) tarnwick_ext::C_VerifyRecoverInit;
%rename(CPKCS11Lib_C_VerifyRecover) tarnwick_ext::C_VerifyRecover;
%rename(CPKCS11Lib_C_DigestEncryptUpdate) tarnwick_ext::C_DigestEncryptUpdate;
%rename(CPKCS11Lib_C_DecryptDigestUpdate) tarnwick_ext::C_DecryptDigestUpdate;
%rename(CPKCS11Lib_C_SignEncryptUpdate) tarnwick_ext::C_SignEncryptUpdate;
%rename(CPKCS11Lib_C_DecryptVerifyUpdate) tarnwick_ext::C_DecryptVerifyUpdate;
%rename(CPKCS11Lib_C_GetFunctionStatus) tarnwick_ext::C_GetFunctionStatus;
%rename(CPKCS11Lib_C_CancelFunction) tarnwick_ext::C_CancelFunction;

%include "v240_calls.h"

%pythoncode %{
class _V240Calls:
    """Operation state, object copies, signatures with recovery, the
    dual-function updates and the legacy parallel-function calls. Output
    lists follow the list-sized rule: their length is the buffer's size, and
    an empty list asks for the length."""

    def C_GetOperationState(self, hSession, outOperationState):
        return _TarnwickExt.CPKCS11Lib_C_GetOperationState(self, hSession, outOperationState)

    def C_SetOperationState(self, hSession, inOperationState, hEncryptionKey, hAuthenticationKey):
        return _TarnwickExt.CPKCS11Lib_C_SetOperationState(self, hSession, inOperationState, hEncryptionKey, hAuthenticationKey)

    def C_CopyObject(self, hSession, hObject, Template, outhNewObject):
        return _TarnwickExt.CPKCS11Lib_C_CopyObject(self, hSession, hObject, Template, outhNewObject)

    def C_SignRecoverInit(self, hSession, pMechanism, hKey):
        return _TarnwickExt.CPKCS11Lib_C_SignRecoverInit(self, hSession, pMechanism, hKey)

    def C_SignRecover(self, hSession, inData, outSignature):
        return _TarnwickExt.CPKCS11Lib_C_SignRecover(self, hSession, inData, outSignature)

    def C_VerifyRecoverInit(self, hSession, pMechanism, hKey):
        return _TarnwickExt.CPKCS11Lib_C_VerifyRecoverInit(self, hSession, pMechanism, hKey)

    def C_VerifyRecover(self, hSession, inSignature, outData):
        return _TarnwickExt.CPKCS11Lib_C_VerifyRecover(self, hSession, inSignature, outData)

    def C_DigestEncryptUpdate(self, hSession, inPart, outEncryptedPart):
        return _TarnwickExt.CPKCS11Lib_C_DigestEncryptUpdate(self, hSession, inPart, outEncryptedPart)

    def C_DecryptDigestUpdate(self, hSession, inEncryptedPart, outPart):
        return _TarnwickExt.CPKCS11Lib_C_DecryptDigestUpdate(self, hSession, inEncryptedPart, outPart)

    def C_SignEncryptUpdate(self, hSession, inPart, outEncryptedPart):
        return _TarnwickExt.CPKCS11Lib_C_SignEncryptUpdate(self, hSession, inPart, outEncryptedPart)

    def C_DecryptVerifyUpdate(self, hSession, inEncryptedPart, outPart):
        return _TarnwickExt.CPKCS11Lib_C_DecryptVerifyUpdate(self, hSession, inEncryptedPart, outPart)

    def C_GetFunctionStatus(self, hSession):
        return _TarnwickExt.CPKCS11Lib_C_GetFunctionStatus(self, hSession)

    def C_CancelFunction(self, hSession):
        return _TarnwickExt.CPKCS11Lib_C_CancelFunction(self, hSession)
%}
