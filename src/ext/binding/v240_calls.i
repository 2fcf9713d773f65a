// The PKCS #11 v2.40 functions the main module does not call, over the main
// module's CPKCS11Lib, boxes, records and lists, with its typemaps.
%{
#include "v240_calls.h"
%}

%include "v240_calls.h"

%pythoncode %{
class _V240Calls:
    """Operation state, object copies, signatures with recovery, the
    dual-function updates and the legacy parallel-function calls. Output
    lists follow the list-sized rule: their length is the buffer's size, and
    an empty list asks for the length."""

    def C_GetOperationState(self, hSession, outOperationState):
        return _TarnwickExt.C_GetOperationState(self, hSession, outOperationState)

    def C_SetOperationState(self, hSession, inOperationState, hEncryptionKey, hAuthenticationKey):
        return _TarnwickExt.C_SetOperationState(self, hSession, inOperationState, hEncryptionKey, hAuthenticationKey)

    def C_CopyObject(self, hSession, hObject, Template, outhNewObject):
        return _TarnwickExt.C_CopyObject(self, hSession, hObject, Template, outhNewObject)

    def C_SignRecoverInit(self, hSession, pMechanism, hKey):
        return _TarnwickExt.C_SignRecoverInit(self, hSession, pMechanism, hKey)

    def C_SignRecover(self, hSession, inData, outSignature):
        return _TarnwickExt.C_SignRecover(self, hSession, inData, outSignature)

    def C_VerifyRecoverInit(self, hSession, pMechanism, hKey):
        return _TarnwickExt.C_VerifyRecoverInit(self, hSession, pMechanism, hKey)

    def C_VerifyRecover(self, hSession, inSignature, outData):
        return _TarnwickExt.C_VerifyRecover(self, hSession, inSignature, outData)

    def C_DigestEncryptUpdate(self, hSession, inPart, outEncryptedPart):
        return _TarnwickExt.C_DigestEncryptUpdate(self, hSession, inPart, outEncryptedPart)

    def C_DecryptDigestUpdate(self, hSession, inEncryptedPart, outPart):
        return _TarnwickExt.C_DecryptDigestUpdate(self, hSession, inEncryptedPart, outPart)

    def C_SignEncryptUpdate(self, hSession, inPart, outEncryptedPart):
        return _TarnwickExt.C_SignEncryptUpdate(self, hSession, inPart, outEncryptedPart)

    def C_DecryptVerifyUpdate(self, hSession, inEncryptedPart, outPart):
        return _TarnwickExt.C_DecryptVerifyUpdate(self, hSession, inEncryptedPart, outPart)

    def C_GetFunctionStatus(self, hSession):
        return _TarnwickExt.C_GetFunctionStatus(self, hSession)

    def C_CancelFunction(self, hSession):
        return _TarnwickExt.C_CancelFunction(self, hSession)
%}
