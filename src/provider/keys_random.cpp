// Key generation, wrapping, unwrapping, derivation and random numbers.
#include "CPKCS11Lib.h"
#include "attribute_template.h"
#include "output_rules.h"
#include "pkcs11_constants.h"
#include "provider_calls.h"

using tarnwick::AttributeTemplate;
using tarnwick::ByteInput;

// The provider writes handles into locals that start with the boxes'
// values; the boxes are written from them after every call that reached it.

CK_RV CPKCS11Lib::C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                                std::vector<CK_ATTRIBUTE_SMART> Template, CK_OBJECT_HANDLE &outhKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // If the box holds 7 and the provider fails without writing a handle, 7 is written back and the
  // box looks untouched.
  CK_OBJECT_HANDLE key = outhKey;
  // This must be a named local that outlives the provider call, because the records point into its
  // buffers. An allocation failure here comes before the provider is reached, so no key exists
  // yet. An empty Template becomes a null array with count 0.
  AttributeTemplate attributes(Template);
  CK_RV rv = p11->C_GenerateKey(hSession, pMechanism, attributes.data(), attributes.count(), &key);
  // This runs whatever rv says, so a caller has to check the return code before using the handle.
  outhKey = key;
  return rv;
}

CK_RV CPKCS11Lib::C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                                    std::vector<CK_ATTRIBUTE_SMART> PublicKeyTemplate,
                                    std::vector<CK_ATTRIBUTE_SMART> PrivateKeyTemplate,
                                    CK_OBJECT_HANDLE &outhPublicKey,
                                    CK_OBJECT_HANDLE &outhPrivateKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  CK_OBJECT_HANDLE publicKey = outhPublicKey;
  CK_OBJECT_HANDLE privateKey = outhPrivateKey;
  // Each template owns its own scratch storage, and both stay alive until the method returns,
  // after the provider has finished with them.
  AttributeTemplate publicAttributes(PublicKeyTemplate);
  AttributeTemplate privateAttributes(PrivateKeyTemplate);
  CK_RV rv = p11->C_GenerateKeyPair(hSession, pMechanism, publicAttributes.data(),
                                    publicAttributes.count(), privateAttributes.data(),
                                    privateAttributes.count(), &publicKey, &privateKey);
  outhPublicKey = publicKey;
  // The private handle is written last, so it is the one that remains if both references name the
  // same variable.
  outhPrivateKey = privateKey;
  return rv;
}

CK_RV CPKCS11Lib::C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                            CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey,
                            std::vector<unsigned char> &WrappedKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // The size WrappedKey has on entry is the room offered for the wrapped key, so the caller must
  // size the list first.
  return tarnwick::list_sized_output(WrappedKey, [&](CK_BYTE *out, CK_ULONG *len) {
    return p11->C_WrapKey(hSession, pMechanism, hWrappingKey, hKey, out, len);
  });
}

CK_RV CPKCS11Lib::C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                              CK_OBJECT_HANDLE hUnwrappingKey, ByteInput WrappedKey,
                              std::vector<CK_ATTRIBUTE_SMART> Template, CK_OBJECT_HANDLE &outhKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // An empty wrapped key is refused before the template is copied, and outhKey is left alone.
  if (WrappedKey.empty()) return CKR_ARGUMENTS_BAD;
  CK_OBJECT_HANDLE key = outhKey;
  AttributeTemplate attributes(Template);
  // The template describes the new key and is input only: read_back is not called, so the caller's
  // attribute list does not change.
  CK_RV rv = p11->C_UnwrapKey(hSession, pMechanism, hUnwrappingKey, WrappedKey.data(),
                              WrappedKey.size(), attributes.data(), attributes.count(), &key);
  outhKey = key;
  return rv;
}

CK_RV CPKCS11Lib::C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
                              CK_OBJECT_HANDLE hBaseKey, std::vector<CK_ATTRIBUTE_SMART> Template,
                              CK_OBJECT_HANDLE &outhKey) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  CK_OBJECT_HANDLE key = outhKey;
  // Built after the binding test, so attribute values are not copied when there is no provider to
  // receive them.
  AttributeTemplate attributes(Template);
  CK_RV rv = p11->C_DeriveKey(hSession, pMechanism, hBaseKey, attributes.data(), attributes.count(),
                              &key);
  outhKey = key;
  return rv;
}

CK_RV CPKCS11Lib::C_SeedRandom(CK_SESSION_HANDLE hSession, ByteInput Seed) {
  CK_FUNCTION_LIST *p11 = functions();
  // With no length test after this one, the provider alone decides what an empty seed means.
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Unlike the other inputs, an empty seed is passed on: null and 0.
  return p11->C_SeedRandom(hSession, Seed.data(), Seed.size());
}

CK_RV CPKCS11Lib::C_GenerateRandom(CK_SESSION_HANDLE hSession,
                                   std::vector<unsigned char> &RandomData) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // The list's length is the number of bytes asked for (0 still asks, with a
  // null buffer), and the provider reports no length: the list-sized rule
  // with the length left alone.
  return tarnwick::list_sized_output(RandomData, [&](CK_BYTE *buffer, CK_ULONG *length) {
    // The length goes by value, since this entry takes a count and not a pointer. A list of 32
    // elements asks for 32 bytes, and *length still says 32 afterwards.
    return p11->C_GenerateRandom(hSession, buffer, *length);
  });
}
