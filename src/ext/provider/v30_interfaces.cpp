// C_GetInterfaceList, C_GetInterface, and moving an object onto one of the
// interfaces its provider offers.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "v30_calls.h"
#include "v30_functions.h"

namespace tarnwick_ext {

namespace {

using ProvidedInterface = tarnwick::provided::CK_INTERFACE;

constexpr char kStandardInterface[] = "PKCS 11";
// A provider's name is read up to its terminator or this many bytes.
constexpr std::size_t kMaxNameBytes = 256;

// Names live as long as the process: a record may outlive its provider.
const char *kept_name(const CK_CHAR *name) {
  if (!name) return nullptr;
  static std::mutex guard;
  static std::set<std::string> names;
  const char *text = reinterpret_cast<const char *>(name);
  std::string copy(text, strnlen(text, kMaxNameBytes));
  std::lock_guard<std::mutex> hold(guard);
  return names.insert(std::move(copy)).first->c_str();
}

CK_INTERFACE script_record(const ProvidedInterface &provided) {
  CK_INTERFACE record;
  std::memset(&record, 0, sizeof record);
  record.pInterfaceName = kept_name(provided.pInterfaceName);
  record.flags = provided.flags;
  record.pFunctionList = provided.pFunctionList;
  // Every function list, whatever its version, starts with that version.
  if (provided.pFunctionList) record.version = *static_cast<const CK_VERSION *>(provided.pFunctionList);
  return record;
}

// The provider's interface entries are its library's exports; an object
// that holds a 3.0 list but no library finds them in the list.
template <typename Entry>
Entry interface_entry(const CPKCS11Lib &lib, const char *name, Entry CK_FUNCTION_LIST_3_0::*member) {
  if (tarnwick::loader::LibraryHandle library = tarnwick::LibraryAccess::library(lib)) {
    if (void *symbol = tarnwick::loader::find_symbol(library, name)) return reinterpret_cast<Entry>(symbol);
  }
  CK_FUNCTION_LIST_3_0 *list = tarnwick::LibraryAccess::functions_3_0(lib);
  return list ? list->*member : nullptr;
}

}  // namespace

CK_RV C_GetInterfaceList(CPKCS11Lib *self, std::vector<CK_INTERFACE> &interfaces) {
  if (!tarnwick::LibraryAccess::functions(*self)) return CKR_CRYPTOKI_NOT_INITIALIZED;
  CK_C_GetInterfaceList entry =
      interface_entry(*self, "C_GetInterfaceList", &CK_FUNCTION_LIST_3_0::C_GetInterfaceList);
  if (!entry) return CKR_FUNCTION_NOT_SUPPORTED;
  CK_ULONG count = 0;
  CK_RV rv = call_provider(entry, nullptr, &count);
  if (rv != CKR_OK) return rv;
  // Never a null buffer in the second call: it would be another count query.
  std::vector<ProvidedInterface> provided(std::max<CK_ULONG>(count, 1));
  count = static_cast<CK_ULONG>(provided.size());
  rv = call_provider(entry, provided.data(), &count);
  if (rv != CKR_OK) return rv;
  std::vector<CK_INTERFACE> records;
  records.reserve(std::min<CK_ULONG>(count, provided.size()));
  for (CK_ULONG i = 0; i < count && i < provided.size(); ++i) records.push_back(script_record(provided[i]));
  interfaces.swap(records);
  return CKR_OK;
}

CK_RV C_GetInterface(CPKCS11Lib *self, const char *pInterfaceName, CK_VERSION *pVersion,
                     CK_FLAGS flags, CK_INTERFACE *pInterface) {
  if (!tarnwick::LibraryAccess::functions(*self)) return CKR_CRYPTOKI_NOT_INITIALIZED;
  CK_C_GetInterface entry = interface_entry(*self, "C_GetInterface", &CK_FUNCTION_LIST_3_0::C_GetInterface);
  if (!entry) return CKR_FUNCTION_NOT_SUPPORTED;
  ProvidedInterface *found = nullptr;
  CK_UTF8CHAR *name = reinterpret_cast<CK_UTF8CHAR *>(const_cast<char *>(pInterfaceName));
  CK_RV rv = call_provider(entry, name, pVersion, pInterface ? &found : nullptr, flags);
  if (rv != CKR_OK || !pInterface) return rv;
  // Success without a record has still failed.
  if (!found) return CKR_FUNCTION_FAILED;
  *pInterface = script_record(*found);
  return CKR_OK;
}

CK_RV UseInterface(CPKCS11Lib *self, CK_INTERFACE *pChosen) {
  if (!tarnwick::LibraryAccess::functions(*self)) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Only a list the provider offers now, under the standard's name: a record
  // of another provider, or one read before its library was unloaded, points
  // at memory this binding cannot vouch for.
  std::vector<CK_INTERFACE> offered;
  CK_RV rv = C_GetInterfaceList(self, offered);
  if (rv != CKR_OK) return rv;
  for (const CK_INTERFACE &candidate : offered) {
    if (!candidate.pFunctionList || candidate.pFunctionList != pChosen->pFunctionList ||
        !candidate.pInterfaceName || std::strcmp(candidate.pInterfaceName, kStandardInterface) != 0) {
      continue;
    }
    if (candidate.version.major == 3) {
      auto *list = static_cast<CK_FUNCTION_LIST_3_0 *>(candidate.pFunctionList);
      tarnwick::LibraryAccess::use_list(*self, reinterpret_cast<CK_FUNCTION_LIST *>(list), list);
      return CKR_OK;
    }
    if (candidate.version.major == 2) {
      tarnwick::LibraryAccess::use_list(*self, static_cast<CK_FUNCTION_LIST *>(candidate.pFunctionList), nullptr);
      return CKR_OK;
    }
  }
  return CKR_ARGUMENTS_BAD;
}

}  // namespace tarnwick_ext
