// Object entries: create, copy, destroy, size, attributes and search.
#include <algorithm>
#include <cstring>

#include "mock_entries.h"
#include "mock_operations.h"
#include "mock_state.h"

namespace mock {

namespace {

// The pointer leads into `o`, so it holds only until that object's list is changed. copy_template
// merges repeated types, so in an object it built the first match is the only one.
const Attribute *find_attribute(const Object &o, CK_ATTRIBUTE_TYPE type) {
  for (const Attribute &a : o) {
    if (a.type == type) return &a;
  }
  return nullptr;
}

// The standard's answer for one record and a value the token holds.
CK_RV answer_value(CK_ATTRIBUTE &record, const Bytes &value) {
  // A null buffer is a length query: the caller learns the size, allocates, and asks again.
  if (record.pValue == nullptr) {
    record.ulValueLen = value.size();
    return CKR_OK;
  }
  // Nothing is copied in part, and the length field does not give the size needed. A 16-byte value
  // asked for with a 4-byte buffer leaves the buffer alone and sets the length to
  // CK_UNAVAILABLE_INFORMATION, so the caller has to query with a null pointer.
  if (record.ulValueLen < value.size()) {
    record.ulValueLen = CK_UNAVAILABLE_INFORMATION;
    return CKR_BUFFER_TOO_SMALL;
  }
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!value.empty()) std::memcpy(record.pValue, value.data(), value.size());
  record.ulValueLen = value.size();
  return CKR_OK;
}

// A scripted length takes precedence, then a scripted value on its own, then neither. With a
// 3-byte value, a length of 10 and an 8-byte buffer, 3 bytes are copied, the record reports 10,
// and the code is CKR_OK unless one was scripted.
CK_RV answer_scripted(CK_ATTRIBUTE &record, const AttributeScript &script) {
  CK_RV rv = script.rv.value_or(CKR_OK);
  if (script.length) {
    // A scripted length is reported as is, even when larger than the buffer;
    // what is written never goes past the buffer.
    if (record.pValue != nullptr && script.value) {
      // ulValueLen still holds the caller's buffer size here; it has to be read before the
      // scripted length replaces it.
      CK_ULONG n = std::min<CK_ULONG>(record.ulValueLen, script.value->size());
      if (n != 0) std::memcpy(record.pValue, script.value->data(), n);
    }
    record.ulValueLen = *script.length;
    return rv;
  }
  if (script.value) {
    CK_RV own = answer_value(record, *script.value);
    // A scripted failure hides the code from answer_value, but the record has already been filled
    // in by then.
    return rv != CKR_OK ? rv : own;
  }
  // Reached when the script has neither length nor value, so even a CKR_OK can come with an
  // unavailable length.
  record.ulValueLen = CK_UNAVAILABLE_INFORMATION;
  return rv;
}

}  // namespace

void log_template_count(Call &call, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  log_template(call.log(), "pTemplate", pTemplate, ulCount);
  call.log().num("ulCount", ulCount);
}

// Shared prologue of the entries that read or write an object's attributes;
// CKR_OK when the call may go on.
CK_RV check_template_call(Call &call, CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
  // The order decides which code a call with several faults gets: not initialised, then bad
  // session, then bad arguments. CKR_OK is zero, so the condition holds only for a failure. A null
  // template with a count of 0 passes.
  if (CK_RV rv = call.ready()) return rv;
  if (session_of(call.st(), hSession) == nullptr) return CKR_SESSION_HANDLE_INVALID;
  if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
  return CKR_OK;
}

namespace {

// Attributes the object has beyond the wanted ones are ignored, and an empty `wanted` matches
// every object. Values must be equal byte for byte, so an attribute copied without a value matches
// only an empty one.
bool matches(const Object &o, const Object &wanted) {
  for (const Attribute &w : wanted) {
    const Attribute *have = find_attribute(o, w.type);
    if (have == nullptr || have->value != w.value) return false;
  }
  return true;
}

}  // namespace

CK_RV mock_C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                          CK_OBJECT_HANDLE_PTR phObject) {
  Call call(E_C_CreateObject);
  call.log().num("hSession", hSession);
  log_template_count(call, pTemplate, ulCount);
  log_ulong_ptr(call.log(), "phObject", phObject);
  // Any scripted code, CKR_OK included, returns before an object is stored. handle_result writes
  // to phObject only for a failure, and only if a test set handle_on_error.
  if (auto rv = call.scripted()) return call.done(handle_result(call, *rv, phObject));
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  CK_RV rv = CKR_OK;
  if (session_of(s, hSession) == nullptr) {
    rv = CKR_SESSION_HANDLE_INVALID;
  } else if (phObject == nullptr || (pTemplate == nullptr && ulCount != 0)) {
    rv = CKR_ARGUMENTS_BAD;
  }
  if (rv != CKR_OK) return call.done(handle_result(call, rv, phObject));
  // The handle is taken after the checks, so a failed call does not use up a scripted one. If a
  // scripted handle already names an object, the assignment below replaces that object.
  CK_OBJECT_HANDLE h = new_object_handle(s);
  s.objects[h] = copy_template(pTemplate, ulCount);
  *phObject = h;
  return call.done(CKR_OK);
}

CK_RV mock_C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  Call call(E_C_DestroyObject);
  call.log().num("hSession", hSession).num("hObject", hObject);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  if (session_of(s, hSession) == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  // erase returns how many entries it removed, so 0 means the handle was unknown. Handles already
  // gathered in a session's `found` list stay there.
  if (s.objects.erase(hObject) == 0) return call.done(CKR_OBJECT_HANDLE_INVALID);
  return call.done(CKR_OK);
}

CK_RV mock_C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                           CK_ULONG_PTR pulSize) {
  Call call(E_C_GetObjectSize);
  call.log().num("hSession", hSession).num("hObject", hObject);
  log_ulong_ptr(call.log(), "pulSize", pulSize);
  if (auto rv = call.scripted()) return call.done(length_result(call, *rv, pulSize));
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  if (session_of(s, hSession) == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  if (pulSize == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  // A scripted size is answered before the lookup, so hObject need not name an object.
  if (s.object_size) {
    *pulSize = *s.object_size;
    return call.done(CKR_OK);
  }
  auto found = s.objects.find(hObject);
  if (found == s.objects.end()) return call.done(CKR_OBJECT_HANDLE_INVALID);
  CK_ULONG size = 0;
  // Only value bytes count, not the types: values of 3 and 256 bytes give 259.
  for (const Attribute &a : found->second) size += a.value.size();
  *pulSize = size;
  return call.done(CKR_OK);
}

CK_RV mock_C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                               CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  Call call(E_C_GetAttributeValue);
  call.log().num("hSession", hSession).num("hObject", hObject);
  log_template_count(call, pTemplate, ulCount);
  if (auto rv = call.scripted()) return call.done(*rv);
  // This must come before the loop, which indexes pTemplate without checking it again.
  if (CK_RV rv = check_template_call(call, hSession, pTemplate, ulCount)) return call.done(rv);
  State &s = call.st();
  auto found = s.objects.find(hObject);
  const Object *object = found != s.objects.end() ? &found->second : nullptr;
  // Scripted answers stand for any object, so tests need not create one.
  if (object == nullptr && s.attributes.empty()) return call.done(CKR_OBJECT_HANDLE_INVALID);
  CK_RV result = CKR_OK;
  // Each record is answered even after an earlier one failed, and the first failure becomes the
  // result. Records that give CKR_OK, CKR_ATTRIBUTE_TYPE_INVALID and CKR_BUFFER_TOO_SMALL in turn
  // make the call return CKR_ATTRIBUTE_TYPE_INVALID, with all three lengths updated.
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    CK_ATTRIBUTE &record = pTemplate[i];
    CK_RV rv;
    auto script = s.attributes.find(record.type);
    const Attribute *held = object != nullptr ? find_attribute(*object, record.type) : nullptr;
    // The script is looked up by type and wins over the value the object holds; types without a
    // script still fall through to the object.
    if (script != s.attributes.end()) {
      rv = answer_scripted(record, script->second);
    } else if (held != nullptr) {
      rv = answer_value(record, held->value);
    } else {
      record.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
    }
    if (result == CKR_OK) result = rv;
  }
  return call.done(result);
}

CK_RV mock_C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                               CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  Call call(E_C_SetAttributeValue);
  call.log().num("hSession", hSession).num("hObject", hObject);
  log_template_count(call, pTemplate, ulCount);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = check_template_call(call, hSession, pTemplate, ulCount)) return call.done(rv);
  State &s = call.st();
  auto found = s.objects.find(hObject);
  if (found == s.objects.end()) return call.done(CKR_OBJECT_HANDLE_INVALID);
  // All checks are done by now, so a refused call changes nothing. copy_template has merged
  // repeated types with the last value winning; types the object has are overwritten in place, new
  // ones are appended, and the rest are left alone.
  for (const Attribute &a : copy_template(pTemplate, ulCount)) {
    auto same = std::find_if(found->second.begin(), found->second.end(),
                             [&](const Attribute &x) { return x.type == a.type; });
    if (same != found->second.end()) {
      same->value = a.value;
    } else {
      found->second.push_back(a);
    }
  }
  return call.done(CKR_OK);
}

CK_RV mock_C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                             CK_ULONG ulCount) {
  Call call(E_C_FindObjectsInit);
  call.log().num("hSession", hSession);
  log_template_count(call, pTemplate, ulCount);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  Session *session = session_of(s, hSession);
  if (session == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  if (pTemplate == nullptr && ulCount != 0) return call.done(CKR_ARGUMENTS_BAD);
  // A second search is refused before `found` is cleared, so the running one keeps its remaining
  // handles.
  if (session->active[OP_FIND]) return call.done(CKR_OPERATION_ACTIVE);
  session->found.clear();
  // A scripted list replaces the search even when it is empty. The template is then not consulted,
  // and the handles need not name stored objects.
  if (s.find_handles) {
    session->found.assign(s.find_handles->begin(), s.find_handles->end());
  } else {
    Object wanted = copy_template(pTemplate, ulCount);
    // The matches are fixed now: objects created later do not join this search. The map is walked
    // in ascending handle order, which is the order C_FindObjects hands them out.
    for (const auto &entry : s.objects) {
      if (matches(entry.second, wanted)) session->found.push_back(entry.first);
    }
  }
  session->active[OP_FIND] = true;
  return call.done(CKR_OK);
}

CK_RV mock_C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                         CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
  Call call(E_C_FindObjects);
  call.log().num("hSession", hSession);
  log_pointer(call.log(), "phObject", phObject);
  call.log().num("ulMaxObjectCount", ulMaxObjectCount);
  log_ulong_ptr(call.log(), "pulObjectCount", pulObjectCount);
  if (auto rv = call.scripted()) return call.done(length_result(call, *rv, pulObjectCount));
  if (CK_RV rv = call.ready()) return call.done(rv);
  State &s = call.st();
  Session *session = session_of(s, hSession);
  if (session == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  if (phObject == nullptr || pulObjectCount == nullptr) return call.done(CKR_ARGUMENTS_BAD);
  if (!session->active[OP_FIND]) return call.done(CKR_OPERATION_NOT_INITIALIZED);
  auto &found = session->found;
  // Each call takes handles from the front and removes them. Five matches read with a maximum of 2
  // come back as 2, 2, 1 and then 0, still with CKR_OK; the operation stays active until
  // C_FindObjectsFinal.
  CK_ULONG written = std::min<CK_ULONG>(found.size(), ulMaxObjectCount);
  std::copy(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(written), phObject);
  if (s.find_overreports) {
    // A lying provider: reports everything it has, writes only what fits.
    *pulObjectCount = found.size();
    // The handles that did not fit are dropped too, so the next call reports 0.
    found.clear();
  } else {
    *pulObjectCount = written;
    found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(written));
  }
  return call.done(CKR_OK);
}

CK_RV mock_C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  Call call(E_C_FindObjectsFinal);
  call.log().num("hSession", hSession);
  if (auto rv = call.scripted()) return call.done(*rv);
  if (CK_RV rv = call.ready()) return call.done(rv);
  Session *session = session_of(call.st(), hSession);
  if (session == nullptr) return call.done(CKR_SESSION_HANDLE_INVALID);
  if (!session->active[OP_FIND]) return call.done(CKR_OPERATION_NOT_INITIALIZED);
  // Clearing the flag lets the session start another search; handles not yet fetched are
  // discarded.
  session->active[OP_FIND] = false;
  session->found.clear();
  return call.done(CKR_OK);
}

}  // namespace mock
