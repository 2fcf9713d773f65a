// The message-based functions of PKCS #11 3.0.
%{
#include "v30_functions.h"
%}

%rename(CPKCS11Lib_C_MessageEncryptInit) tarnwick_ext::C_MessageEncryptInit;
%rename(CPKCS11Lib_C_EncryptMessage) tarnwick_ext::C_EncryptMessage;
%rename(CPKCS11Lib_C_EncryptMessageBegin) tarnwick_ext::C_EncryptMessageBegin;
%rename(CPKCS11Lib_C_EncryptMessageNext) tarnwick_ext::C_EncryptMessageNext;
%rename(CPKCS11Lib_C_MessageEncryptFinal) tarnwick_ext::C_MessageEncryptFinal;
%rename(CPKCS11Lib_C_MessageDecryptInit) tarnwick_ext::C_MessageDecryptInit;
%rename(CPKCS11Lib_C_DecryptMessage) tarnwick_ext::C_DecryptMessage;
%rename(CPKCS11Lib_C_DecryptMessageBegin) tarnwick_ext::C_DecryptMessageBegin;
%rename(CPKCS11Lib_C_DecryptMessageNext) tarnwick_ext::C_DecryptMessageNext;
%rename(CPKCS11Lib_C_MessageDecryptFinal) tarnwick_ext::C_MessageDecryptFinal;
%rename(CPKCS11Lib_C_MessageSignInit) tarnwick_ext::C_MessageSignInit;
%rename(CPKCS11Lib_C_SignMessage) tarnwick_ext::C_SignMessage;
%rename(CPKCS11Lib_C_SignMessageBegin) tarnwick_ext::C_SignMessageBegin;
%rename(CPKCS11Lib_C_SignMessageNext) tarnwick_ext::C_SignMessageNext;
%rename(CPKCS11Lib_C_MessageSignFinal) tarnwick_ext::C_MessageSignFinal;
%rename(CPKCS11Lib_C_MessageVerifyInit) tarnwick_ext::C_MessageVerifyInit;
%rename(CPKCS11Lib_C_VerifyMessage) tarnwick_ext::C_VerifyMessage;
%rename(CPKCS11Lib_C_VerifyMessageBegin) tarnwick_ext::C_VerifyMessageBegin;
%rename(CPKCS11Lib_C_VerifyMessageNext) tarnwick_ext::C_VerifyMessageNext;
%rename(CPKCS11Lib_C_MessageVerifyFinal) tarnwick_ext::C_MessageVerifyFinal;

// The parameter of one message: None, a byte list (its elements and size),
// or a message parameter record (its address and size). Like the records'
// pointer members it is borrowed: the provider reads it, and writes the IV,
// nonce, tag or MAC it produces into the byte lists the record borrows, so
// a record whose lists moved or were destroyed is refused as a mechanism is.
%typemap(in, fragment="tarnwick_borrowed") tarnwick_ext::MessageParameter parameter {
  $1.address = 0;
  $1.length = 0;
  $1.kind = tarnwick_ext::MessageParameter::NONE;
  if ($input != Py_None) {
    std::vector<unsigned char> *list = 0;
    if (SWIG_IsOK(SWIG_ConvertPtr($input, reinterpret_cast<void **>(&list), $descriptor(std::vector< unsigned char > *), 0)) && list) {
      $1.address = list->empty() ? 0 : list->data();
      $1.length = static_cast<unsigned long>(list->size());
      $1.kind = tarnwick_ext::MessageParameter::BYTES;
    } else {
      struct Record { swig_type_info *type; unsigned long size; tarnwick_ext::MessageParameter::Kind kind; };
      const Record records[] = {
          {$descriptor(CK_GCM_MESSAGE_PARAMS *), sizeof(CK_GCM_MESSAGE_PARAMS), tarnwick_ext::MessageParameter::GCM},
          {$descriptor(CK_CCM_MESSAGE_PARAMS *), sizeof(CK_CCM_MESSAGE_PARAMS), tarnwick_ext::MessageParameter::CCM},
          {$descriptor(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS *), sizeof(CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS),
           tarnwick_ext::MessageParameter::CHACHA20_POLY1305}};
      bool found = false;
      for (const Record &record : records) {
        void *address = 0;
        if (SWIG_IsOK(SWIG_ConvertPtr($input, &address, record.type, 0)) && address) {
          $1.address = address;
          $1.length = record.size;
          $1.kind = record.kind;
          found = true;
          break;
        }
      }
      if (!found) {
        %argument_fail(SWIG_TypeError, "void *", $symname, $argnum);
      }
      if (!tarnwick_binding::borrowed_intact($input, $1.address, $descriptor(std::vector< unsigned char > *))) SWIG_fail;
    }
  }
}

%typemap(pytype) tarnwick_ext::MessageParameter parameter
  "ckbytelist | CK_GCM_MESSAGE_PARAMS | CK_CCM_MESSAGE_PARAMS | CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS | None"

// The parameter is converted by the typemap above, never made by scripts.
%ignore tarnwick_ext::MessageParameter;

%include "v30_functions.h"

%pythoncode %{
class _MessageCalls:
    """The message-based functions."""

    def C_MessageEncryptInit(self, hSession, pMechanism, hKey):
        return _TarnwickExt.CPKCS11Lib_C_MessageEncryptInit(self, hSession, pMechanism, hKey)

    def C_EncryptMessage(self, hSession, parameter, associatedData, plaintext, outCiphertext):
        return _TarnwickExt.CPKCS11Lib_C_EncryptMessage(self, hSession, parameter, associatedData, plaintext, outCiphertext)

    def C_EncryptMessageBegin(self, hSession, parameter, associatedData):
        return _TarnwickExt.CPKCS11Lib_C_EncryptMessageBegin(self, hSession, parameter, associatedData)

    def C_EncryptMessageNext(self, hSession, parameter, plaintextPart, outCiphertextPart, flags):
        return _TarnwickExt.CPKCS11Lib_C_EncryptMessageNext(self, hSession, parameter, plaintextPart, outCiphertextPart, flags)

    def C_MessageEncryptFinal(self, hSession):
        return _TarnwickExt.CPKCS11Lib_C_MessageEncryptFinal(self, hSession)

    def C_MessageDecryptInit(self, hSession, pMechanism, hKey):
        return _TarnwickExt.CPKCS11Lib_C_MessageDecryptInit(self, hSession, pMechanism, hKey)

    def C_DecryptMessage(self, hSession, parameter, associatedData, ciphertext, outPlaintext):
        return _TarnwickExt.CPKCS11Lib_C_DecryptMessage(self, hSession, parameter, associatedData, ciphertext, outPlaintext)

    def C_DecryptMessageBegin(self, hSession, parameter, associatedData):
        return _TarnwickExt.CPKCS11Lib_C_DecryptMessageBegin(self, hSession, parameter, associatedData)

    def C_DecryptMessageNext(self, hSession, parameter, ciphertextPart, outPlaintextPart, flags):
        return _TarnwickExt.CPKCS11Lib_C_DecryptMessageNext(self, hSession, parameter, ciphertextPart, outPlaintextPart, flags)

    def C_MessageDecryptFinal(self, hSession):
        return _TarnwickExt.CPKCS11Lib_C_MessageDecryptFinal(self, hSession)

    def C_MessageSignInit(self, hSession, pMechanism, hKey):
        return _TarnwickExt.CPKCS11Lib_C_MessageSignInit(self, hSession, pMechanism, hKey)

    def C_SignMessage(self, hSession, parameter, data, outSignature):
        return _TarnwickExt.CPKCS11Lib_C_SignMessage(self, hSession, parameter, data, outSignature)

    def C_SignMessageBegin(self, hSession, parameter):
        return _TarnwickExt.CPKCS11Lib_C_SignMessageBegin(self, hSession, parameter)

    def C_SignMessageNext(self, hSession, parameter, dataPart, outSignature):
        return _TarnwickExt.CPKCS11Lib_C_SignMessageNext(self, hSession, parameter, dataPart, outSignature)

    def C_MessageSignFinal(self, hSession):
        return _TarnwickExt.CPKCS11Lib_C_MessageSignFinal(self, hSession)

    def C_MessageVerifyInit(self, hSession, pMechanism, hKey):
        return _TarnwickExt.CPKCS11Lib_C_MessageVerifyInit(self, hSession, pMechanism, hKey)

    def C_VerifyMessage(self, hSession, parameter, data, signature):
        return _TarnwickExt.CPKCS11Lib_C_VerifyMessage(self, hSession, parameter, data, signature)

    def C_VerifyMessageBegin(self, hSession, parameter):
        return _TarnwickExt.CPKCS11Lib_C_VerifyMessageBegin(self, hSession, parameter)

    def C_VerifyMessageNext(self, hSession, parameter, dataPart, signature):
        return _TarnwickExt.CPKCS11Lib_C_VerifyMessageNext(self, hSession, parameter, dataPart, signature)

    def C_MessageVerifyFinal(self, hSession):
        return _TarnwickExt.CPKCS11Lib_C_MessageVerifyFinal(self, hSession)
%}
