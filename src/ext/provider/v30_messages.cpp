// The message-based functions: one init per key, then one call (or a Begin
// and Next parts) per message, each with its own parameter record.
#include <cstring>

#include "output_rules.h"
#include "pkcs11_v30_constants.h"
#include "provider_calls.h"
#include "v30_calls.h"
#include "v30_functions.h"

namespace tarnwick_ext {

namespace {

// What the provider may write through a message's parameter (the record,
// the IV or nonce it generates, the tag or MAC it computes), saved before
// the call so that a failing call can leave it as it was. The ranges are
// those the record's own length fields give, which the provider uses too.
class ParameterGuard {
 public:
  explicit ParameterGuard(const MessageParameter &parameter) {
    save(parameter.address, parameter.length);
    switch (parameter.kind) {
      case MessageParameter::GCM: {
        const auto *r = static_cast<const CK_GCM_MESSAGE_PARAMS *>(parameter.address);
        save(r->pIv, r->ulIvLen);
        save(r->pTag, r->ulTagBits / 8 + (r->ulTagBits % 8 != 0));
        break;
      }
      case MessageParameter::CCM: {
        const auto *r = static_cast<const CK_CCM_MESSAGE_PARAMS *>(parameter.address);
        save(r->pNonce, r->ulNonceLen);
        save(r->pMAC, r->ulMACLen);
        break;
      }
      case MessageParameter::CHACHA20_POLY1305: {
        const auto *r = static_cast<const CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS *>(parameter.address);
        save(r->pNonce, r->ulNonceLen);
        save(r->pTag, kPoly1305TagBytes);
        break;
      }
      case MessageParameter::NONE:
      case MessageParameter::BYTES:
        break;
    }
  }

  // The provider's code, with the parameter put back unless it is CKR_OK.
  CK_RV settle(CK_RV rv) {
    if (rv == CKR_OK) return rv;
    // Backwards: the record comes last, in case its ranges overlap.
    std::size_t end = bytes_.size();
    for (std::size_t i = count_; i-- > 0;) {
      end -= ranges_[i].length;
      if (ranges_[i].length) std::memcpy(ranges_[i].at, bytes_.data() + end, ranges_[i].length);
    }
    return rv;
  }

 private:
  static constexpr CK_ULONG kPoly1305TagBytes = 16;
  // Longer fields than this are nobody's IV, nonce or tag; they are passed
  // on as they are, without a copy.
  static constexpr CK_ULONG kMaxSavedBytes = 1UL << 16;

  void save(void *at, CK_ULONG length) {
    if (!at || length == 0 || length > kMaxSavedBytes) return;
    const auto *first = static_cast<const unsigned char *>(at);
    bytes_.insert(bytes_.end(), first, first + length);
    ranges_[count_++] = Range{at, length};
  }

  struct Range {
    void *at;
    CK_ULONG length;
  };
  Range ranges_[3] = {};
  std::size_t count_ = 0;
  std::vector<unsigned char> bytes_;
};

// The two-call rule into a private list that replaces the script's only on
// CKR_OK: a failed call leaves the script's list as it was. What the private
// list holds at the end (a failed call's output, or the script's old
// storage, with any bytes a script dropped from its end) is wiped before it
// is released.
template <class Call>
CK_RV two_call_result(std::vector<unsigned char> &out, Call &&call) {
  std::vector<unsigned char> result;
  CK_RV rv = tarnwick::two_call_output(result, 0, call);
  if (rv == CKR_OK) out.swap(result);
  tarnwick::wipe_storage(result);
  return rv;
}

using InitEntry = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM *, CK_OBJECT_HANDLE);
using SessionEntry = CK_RV (*)(CK_SESSION_HANDLE);
using BeginEntry = CK_RV (*)(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG);
using ParameterEntry = CK_RV (*)(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG);
// C_EncryptMessage and C_DecryptMessage.
using MessageEntry = CK_RV (*)(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                               CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);
// C_EncryptMessageNext and C_DecryptMessageNext.
using NextEntry = CK_RV (*)(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                            CK_ULONG_PTR, CK_FLAGS);

// The 3.0 list's entry `member`, or null with the prologue's code.
template <typename Entry>
Entry entry_of(CPKCS11Lib *self, Entry CK_FUNCTION_LIST_3_0::*member, CK_RV &rv) {
  CK_FUNCTION_LIST_3_0 *p11 = functions_3_0(*self, rv);
  return p11 ? p11->*member : nullptr;
}

CK_RV init(CPKCS11Lib *self, InitEntry CK_FUNCTION_LIST_3_0::*member, CK_SESSION_HANDLE hSession,
           CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey) {
  CK_RV rv;
  InitEntry entry = entry_of(self, member, rv);
  return entry ? call_provider(entry, hSession, pMechanism, hKey) : rv;
}

CK_RV session_only(CPKCS11Lib *self, SessionEntry CK_FUNCTION_LIST_3_0::*member, CK_SESSION_HANDLE hSession) {
  CK_RV rv;
  SessionEntry entry = entry_of(self, member, rv);
  return entry ? call_provider(entry, hSession) : rv;
}

CK_RV begin(CPKCS11Lib *self, BeginEntry CK_FUNCTION_LIST_3_0::*member, CK_SESSION_HANDLE hSession,
            const MessageParameter &parameter, ByteInput &associatedData) {
  CK_RV rv;
  BeginEntry entry = entry_of(self, member, rv);
  if (!entry) return rv;
  ParameterGuard guard(parameter);
  return guard.settle(call_provider(entry, hSession, parameter.address, parameter.length,
                                    associatedData.data(), associatedData.size()));
}

CK_RV parameter_only(CPKCS11Lib *self, ParameterEntry CK_FUNCTION_LIST_3_0::*member,
                     CK_SESSION_HANDLE hSession, const MessageParameter &parameter) {
  CK_RV rv;
  ParameterEntry entry = entry_of(self, member, rv);
  if (!entry) return rv;
  ParameterGuard guard(parameter);
  return guard.settle(call_provider(entry, hSession, parameter.address, parameter.length));
}

// One whole message: the output by the two-call rule, since an
// authenticated message may have no output bytes at all and still needs its
// real call (the tag).
CK_RV message(CPKCS11Lib *self, MessageEntry CK_FUNCTION_LIST_3_0::*member, CK_SESSION_HANDLE hSession,
              const MessageParameter &parameter, ByteInput &associatedData,
              ByteInput &in, std::vector<unsigned char> &out) {
  CK_RV rv;
  MessageEntry entry = entry_of(self, member, rv);
  if (!entry) return rv;
  ParameterGuard guard(parameter);
  return guard.settle(two_call_result(out, [&](CK_BYTE *buffer, CK_ULONG *length) {
    return call_provider(entry, hSession, parameter.address, parameter.length,
                         associatedData.data(), associatedData.size(),
                         in.data(), in.size(), buffer, length);
  }));
}

// One part of a message, like the update forms: two calls.
CK_RV next_part(CPKCS11Lib *self, NextEntry CK_FUNCTION_LIST_3_0::*member, CK_SESSION_HANDLE hSession,
                const MessageParameter &parameter, ByteInput &in,
                std::vector<unsigned char> &out, CK_FLAGS flags) {
  CK_RV rv;
  NextEntry entry = entry_of(self, member, rv);
  if (!entry) return rv;
  ParameterGuard guard(parameter);
  return guard.settle(two_call_result(out, [&](CK_BYTE *buffer, CK_ULONG *length) {
    return call_provider(entry, hSession, parameter.address, parameter.length, in.data(),
                         in.size(), buffer, length, flags);
  }));
}

}  // namespace

CK_RV C_MessageEncryptInit(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                           CK_OBJECT_HANDLE hKey) {
  return init(self, &CK_FUNCTION_LIST_3_0::C_MessageEncryptInit, hSession, pMechanism, hKey);
}

CK_RV C_EncryptMessage(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                       ByteInput associatedData, ByteInput plaintext,
                       std::vector<unsigned char> &outCiphertext) {
  return message(self, &CK_FUNCTION_LIST_3_0::C_EncryptMessage, hSession, parameter, associatedData, plaintext,
                 outCiphertext);
}

CK_RV C_EncryptMessageBegin(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                            ByteInput associatedData) {
  return begin(self, &CK_FUNCTION_LIST_3_0::C_EncryptMessageBegin, hSession, parameter, associatedData);
}

CK_RV C_EncryptMessageNext(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                           ByteInput plaintextPart,
                           std::vector<unsigned char> &outCiphertextPart, CK_FLAGS flags) {
  return next_part(self, &CK_FUNCTION_LIST_3_0::C_EncryptMessageNext, hSession, parameter, plaintextPart,
                   outCiphertextPart, flags);
}

CK_RV C_MessageEncryptFinal(CPKCS11Lib *self, CK_SESSION_HANDLE hSession) {
  return session_only(self, &CK_FUNCTION_LIST_3_0::C_MessageEncryptFinal, hSession);
}

CK_RV C_MessageDecryptInit(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                           CK_OBJECT_HANDLE hKey) {
  return init(self, &CK_FUNCTION_LIST_3_0::C_MessageDecryptInit, hSession, pMechanism, hKey);
}

CK_RV C_DecryptMessage(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                       ByteInput associatedData, ByteInput ciphertext,
                       std::vector<unsigned char> &outPlaintext) {
  return message(self, &CK_FUNCTION_LIST_3_0::C_DecryptMessage, hSession, parameter, associatedData, ciphertext,
                 outPlaintext);
}

CK_RV C_DecryptMessageBegin(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                            ByteInput associatedData) {
  return begin(self, &CK_FUNCTION_LIST_3_0::C_DecryptMessageBegin, hSession, parameter, associatedData);
}

CK_RV C_DecryptMessageNext(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                           ByteInput ciphertextPart,
                           std::vector<unsigned char> &outPlaintextPart, CK_FLAGS flags) {
  return next_part(self, &CK_FUNCTION_LIST_3_0::C_DecryptMessageNext, hSession, parameter, ciphertextPart,
                   outPlaintextPart, flags);
}

CK_RV C_MessageDecryptFinal(CPKCS11Lib *self, CK_SESSION_HANDLE hSession) {
  return session_only(self, &CK_FUNCTION_LIST_3_0::C_MessageDecryptFinal, hSession);
}

CK_RV C_MessageSignInit(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                        CK_OBJECT_HANDLE hKey) {
  return init(self, &CK_FUNCTION_LIST_3_0::C_MessageSignInit, hSession, pMechanism, hKey);
}

// Signatures have a size the script can know: the list-sized rule, as for
// C_Sign.
CK_RV C_SignMessage(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                    ByteInput data, std::vector<unsigned char> &outSignature) {
  CK_RV rv;
  CK_C_SignMessage entry = entry_of(self, &CK_FUNCTION_LIST_3_0::C_SignMessage, rv);
  if (!entry) return rv;
  ParameterGuard guard(parameter);
  return guard.settle(tarnwick::list_sized_output(outSignature, [&](CK_BYTE *buffer, CK_ULONG *length) {
    return call_provider(entry, hSession, parameter.address, parameter.length, data.data(),
                         data.size(), buffer, length);
  }));
}

CK_RV C_SignMessageBegin(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter) {
  return parameter_only(self, &CK_FUNCTION_LIST_3_0::C_SignMessageBegin, hSession, parameter);
}

CK_RV C_SignMessageNext(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                        ByteInput dataPart, std::vector<unsigned char> *outSignature) {
  CK_RV rv;
  CK_C_SignMessageNext entry = entry_of(self, &CK_FUNCTION_LIST_3_0::C_SignMessageNext, rv);
  if (!entry) return rv;
  ParameterGuard guard(parameter);
  if (!outSignature) {
    return guard.settle(call_provider(entry, hSession, parameter.address, parameter.length,
                                      dataPart.data(), dataPart.size(), nullptr, nullptr));
  }
  return guard.settle(tarnwick::list_sized_output(*outSignature, [&](CK_BYTE *buffer, CK_ULONG *length) {
    return call_provider(entry, hSession, parameter.address, parameter.length, dataPart.data(),
                         dataPart.size(), buffer, length);
  }));
}

CK_RV C_MessageSignFinal(CPKCS11Lib *self, CK_SESSION_HANDLE hSession) {
  return session_only(self, &CK_FUNCTION_LIST_3_0::C_MessageSignFinal, hSession);
}

CK_RV C_MessageVerifyInit(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                          CK_OBJECT_HANDLE hKey) {
  return init(self, &CK_FUNCTION_LIST_3_0::C_MessageVerifyInit, hSession, pMechanism, hKey);
}

CK_RV C_VerifyMessage(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                      ByteInput data, ByteInput signature) {
  CK_RV rv;
  CK_C_VerifyMessage entry = entry_of(self, &CK_FUNCTION_LIST_3_0::C_VerifyMessage, rv);
  if (!entry) return rv;
  ParameterGuard guard(parameter);
  return guard.settle(call_provider(entry, hSession, parameter.address, parameter.length,
                                    data.data(), data.size(),
                                    signature.data(), signature.size()));
}

CK_RV C_VerifyMessageBegin(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter) {
  return parameter_only(self, &CK_FUNCTION_LIST_3_0::C_VerifyMessageBegin, hSession, parameter);
}

CK_RV C_VerifyMessageNext(CPKCS11Lib *self, CK_SESSION_HANDLE hSession, MessageParameter parameter,
                          ByteInput dataPart, ByteInput signature) {
  CK_RV rv;
  CK_C_VerifyMessageNext entry = entry_of(self, &CK_FUNCTION_LIST_3_0::C_VerifyMessageNext, rv);
  if (!entry) return rv;
  ParameterGuard guard(parameter);
  return guard.settle(call_provider(entry, hSession, parameter.address, parameter.length,
                                    dataPart.data(), dataPart.size(),
                                    signature.data(), signature.size()));
}

CK_RV C_MessageVerifyFinal(CPKCS11Lib *self, CK_SESSION_HANDLE hSession) {
  return session_only(self, &CK_FUNCTION_LIST_3_0::C_MessageVerifyFinal, hSession);
}

}  // namespace tarnwick_ext
