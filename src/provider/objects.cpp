// Object management: create, destroy, size, attributes, search.
#include "CPKCS11Lib.h"
#include "attribute_template.h"
#include "pkcs11_constants.h"

using tarnwick::AttributeTemplate;

// The handle goes through a local copy, so the provider never gets the address of outhObject.
// Without a function list the method returns early and outhObject keeps its value.
CK_RV CPKCS11Lib::C_CreateObject(CK_SESSION_HANDLE hSession, std::vector<CK_ATTRIBUTE_SMART> Template,
                                 CK_OBJECT_HANDLE &outhObject) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  AttributeTemplate attributes(Template);
  CK_OBJECT_HANDLE handle = outhObject;
  CK_RV rv = p11->C_CreateObject(hSession, attributes.data(), attributes.count(), &handle);
  outhObject = handle;  // also on failure: a provider that wrote nothing leaves the old value
  return rv;
}

CK_RV CPKCS11Lib::C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_DestroyObject(hSession, hObject);
}

CK_RV CPKCS11Lib::C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                  unsigned long *pulSize) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Into a copy, as for every box (see C_WaitForSlotEvent).
  CK_ULONG size = pulSize ? *pulSize : 0;
  // A null pulSize is passed on as null, leaving the provider to answer it. Otherwise the size is
  // copied back whatever the code, so a call that wrote nothing leaves the old value.
  CK_RV rv = p11->C_GetObjectSize(hSession, hObject, pulSize ? &size : nullptr);
  if (pulSize) *pulSize = size;
  return rv;
}

// Template is both request and result: the attributes are built from it, and read_back then gets
// the same list, hence the reference.
CK_RV CPKCS11Lib::C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                      std::vector<CK_ATTRIBUTE_SMART> &Template) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  AttributeTemplate attributes(Template);
  CK_RV rv = p11->C_GetAttributeValue(hSession, hObject, attributes.data(), attributes.count());
  // The lengths the provider left decide every entry, whatever the code.
  attributes.read_back(Template);
  return rv;
}

CK_RV CPKCS11Lib::C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                      std::vector<CK_ATTRIBUTE_SMART> Template) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  AttributeTemplate attributes(Template);
  return p11->C_SetAttributeValue(hSession, hObject, attributes.data(), attributes.count());
}

// Starts a search whose handles C_FindObjects then fetches in batches; C_FindObjectsFinal ends it.
CK_RV CPKCS11Lib::C_FindObjectsInit(CK_SESSION_HANDLE hSession,
                                    std::vector<CK_ATTRIBUTE_SMART> &Template) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  AttributeTemplate attributes(Template);
  return p11->C_FindObjectsInit(hSession, attributes.data(), attributes.count());
}

CK_RV CPKCS11Lib::C_FindObjects(CK_SESSION_HANDLE hSession, std::vector<unsigned long> &objectsList) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // The list's length is how many handles the script asks for.
  const CK_ULONG wanted = static_cast<CK_ULONG>(objectsList.size());
  // Refused before the provider is called. A batch that found nothing leaves the list empty, so
  // the caller must size it again before asking for more.
  if (wanted == 0) return CKR_ARGUMENTS_BAD;
  std::vector<CK_OBJECT_HANDLE> buffer(wanted);
  // Emptied before the call, so a failed search returns no handles instead of the caller's old
  // elements.
  objectsList.clear();
  CK_ULONG found = 0;
  CK_RV rv = p11->C_FindObjects(hSession, buffer.data(), wanted, &found);
  if (rv == CKR_OK) {
    // Keeps the copy inside the buffer: with 10 wanted and 12 claimed, 10 handles are taken; with
    // 3 found, the list ends with 3.
    if (found > wanted) found = wanted;
    objectsList.assign(buffer.begin(), buffer.begin() + found);
  }
  return rv;
}

CK_RV CPKCS11Lib::C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  CK_FUNCTION_LIST *p11 = functions();
  if (!p11) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return p11->C_FindObjectsFinal(hSession);
}
