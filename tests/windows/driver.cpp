// Runs the native layer on Windows against the test provider DLLs that lie
// beside this program: every path of Load with its diagnostic line, the
// record layouts, one round trip through each family of calls, Unload, and
// the companion's Load and 3.0 interfaces.
// Prints one line per check and "N passed, N failed"; the exit code is the
// number of failed checks.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../provider/mock_control.h"
#include "CPKCS11Lib.h"
#include "ck_attribute_smart.h"
#include "pkcs11_constants.h"
#include "pkcs11_types.h"
#include "record_text.h"
#include "v240_initialize.h"
#include "v30_functions.h"

#ifndef _WIN32
#error "the driver runs on Windows"
#endif

namespace {

// Only check() changes these two counters, and main returns failed as the exit code, so a verdict
// reached any other way would not reach the caller of the program.
int passed = 0;
int failed = 0;

// Each line is flushed at once, so the results so far survive if a later call into a provider DLL
// brings the process down. Don't call this inside a function given to captured_output: the line
// would land in the captured text.
void check(bool ok, const std::string &what) {
  (ok ? passed : failed)++;
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
}

// The condition's own source text becomes the report line. The preprocessor splits macro arguments
// at commas inside braces but not inside parentheses, which is why a condition with a bare
// multi-element list, such as the vector comparisons in round_trip, wraps it in an extra pair.
#define CHECK(cond) check((cond), #cond)

// Two lower-case digits per byte in memory order, so a number shows its little-endian image:
// 0x89ABCDEF comes out as "efcdab89".
std::string hex(const void *data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    unsigned b = static_cast<const unsigned char *>(data)[i];
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Filled by main before the first check; path_of only joins strings, so it needs the trailing
// backslash to be there already.
std::string here;  // the directory of this program, with a trailing backslash

std::string path_of(const char *name) { return here + name; }

// What the program writes to its own standard output while f runs, as the
// C library wrote it (binary: the descriptor's text mode would only turn
// each "\n" into "\r\n" on its way to a console or file).
std::string captured_output(const std::function<void()> &f) {
  char dir[MAX_PATH], file[MAX_PATH];
  // With 0 as its number GetTempFileNameA creates the file itself, so the _open below needs no
  // create flag. On failure f is not run at all; the placeholder text then fails the caller's
  // comparison, whether that expects a diagnostic or silence.
  if (!GetTempPathA(MAX_PATH, dir) || !GetTempFileNameA(dir, "twk", 0, file)) return "<no temp file>";
  int fd = _open(file, _O_RDWR | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return "<no temp file>";
  // Text still buffered from before must leave through the real output; otherwise it would be
  // written to the temp file and counted as output of f.
  std::fflush(stdout);
  // Keeps the real standard output reachable while descriptor 1 points at the temp file, so that
  // it can be put back afterwards.
  int saved = _dup(1);
  _dup2(fd, 1);
  f();
  // Must come before descriptor 1 is restored: whatever f left in the buffer would otherwise go to
  // the real output and be absent from the result.
  std::fflush(stdout);
  _dup2(saved, 1);
  _close(saved);
  std::string out;
  // Descriptor 1 was a duplicate of fd and shared its file position, which now stands at the end
  // of what f wrote. Without the rewind the loop would read nothing.
  _lseek(fd, 0, SEEK_SET);
  char buffer[512];
  // _read gives 0 at the end of the file and -1 on an error; both end the loop.
  for (int n; (n = _read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  _close(fd);
  // The descriptor is closed first because Windows refuses to delete a file that the C library
  // still holds open.
  DeleteFileA(file);
  return out;
}

// The system's text for a code, as the loader layer asks for it.
std::string system_text(DWORD code) {
  // With the allocate flag FormatMessageA expects the address of a pointer in its buffer argument,
  // hence the cast below. The system allocates the text, and LocalFree has to release it.
  LPSTR text = nullptr;
  // Ignoring inserts matters for texts with a placeholder, such as the one for 193, which begins
  // with "%1": no arguments are passed, so the placeholder has to stay as it is.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<LPSTR>(&text), 0, nullptr);
  // A code the system has no text for gives 0 characters and so an empty string.
  std::string out = n && text ? text : "";
  if (text) LocalFree(text);
  return out;
}

// Builds the whole expected line for an exact comparison. The message comes from the system at run
// time, so the checks hold in any display language. System texts normally end in their own line
// break, and the "\n" here follows it.
std::string diagnostic(const char *call, DWORD code) {
  return std::string(call) + " failed with error " + std::to_string(code) + ": " + system_text(code) + "\n";
}

// Line breaks and other control bytes made visible, for the report.
std::string shown(const std::string &text) {
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up, as in accented system messages, are
  // not negative and taken for control bytes. A tab becomes \x09, while CR and LF get their short
  // forms.
  for (unsigned char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20) out += "\\x" + hex(&c, 1);
    else out += static_cast<char>(c);
  }
  return out;
}

// GetModuleHandleA takes no reference, so asking does not itself keep the library mapped.
bool is_loaded(const std::string &path) { return GetModuleHandleA(path.c_str()) != nullptr; }

// The test provider's control interface, reached in the instance the binding loaded.
struct Mock {
  // A borrowed handle: it is good only while a binding keeps the library loaded, and it must be
  // fetched again after the library has been released and loaded anew.
  HMODULE module = nullptr;
  template <class F>
  F *get(const char *name) const {
    // The type F comes from the declaration in the control header, but the name is a plain string
    // looked up at run time. Both must name the same export, since the compiler cannot compare
    // them.
    return reinterpret_cast<F *>(reinterpret_cast<void *>(GetProcAddress(module, name)));
  }
  void clear_log() const { get<decltype(mock_clear_log)>("mock_clear_log")(); }
  std::string log() const { return get<decltype(mock_log_json)>("mock_log_json")(); }
  // Calls of one entry in the log.
  int calls(const char *entry) const {
    // The closing quote belongs to the search text, so counting C_Encrypt does not also count
    // C_EncryptUpdate or C_EncryptInit.
    std::string text = log(), needle = std::string("\"name\":\"") + entry + "\"";
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  // A plain substring search in the JSON text: key order, the absence of spaces and the decimal
  // form of numbers all have to match what the provider writes.
  bool logged(const std::string &fragment) const { return log().find(fragment) != std::string::npos; }
};

// -- Layouts ------------------------------------------------------------------

struct Figure {
  // One measured figure beside its expected value for each pointer width. Both columns are
  // literals, so a 32-bit and a 64-bit build share one table.
  const char *what;
  size_t got, win32, win64;
};

#define SIZE(T, w32, w64) {"sizeof(" #T ")", sizeof(T), w32, w64}
#define AT(T, f, w32, w64) {"offsetof(" #T ", " #f ")", offsetof(T, f), w32, w64}

void check_layouts() {
  // The pointer width alone selects the column, because CK_ULONG is 4 bytes in both builds.
  const bool wide = sizeof(void *) == 8;
  CHECK(sizeof(CK_ULONG) == 4);  // LLP64 too
  CHECK(sizeof(void *) == (wide ? 8u : 4u));
  // The expected figures are those of records packed without padding. CK_ATTRIBUTE is 4 + 8 + 4 =
  // 16 bytes in 64-bit code, with its pointer at offset 4 rather than 8. The function list is a
  // 2-byte version followed by 68 pointers, so entry 18, C_Login, lies at 2 + 8 * 18 = 146, or at
  // 74 in 32-bit code.
  const Figure figures[] = {
      SIZE(CK_VERSION, 2, 2),
      SIZE(CK_INFO, 72, 72),
      AT(CK_INFO, manufacturerID, 2, 2),
      AT(CK_INFO, flags, 34, 34),
      AT(CK_INFO, libraryDescription, 38, 38),
      AT(CK_INFO, libraryVersion, 70, 70),
      SIZE(CK_SLOT_INFO, 104, 104),
      AT(CK_SLOT_INFO, flags, 96, 96),
      AT(CK_SLOT_INFO, hardwareVersion, 100, 100),
      AT(CK_SLOT_INFO, firmwareVersion, 102, 102),
      SIZE(CK_TOKEN_INFO, 160, 160),
      AT(CK_TOKEN_INFO, serialNumber, 80, 80),
      AT(CK_TOKEN_INFO, flags, 96, 96),
      AT(CK_TOKEN_INFO, ulMaxSessionCount, 100, 100),
      AT(CK_TOKEN_INFO, ulFreePrivateMemory, 136, 136),
      AT(CK_TOKEN_INFO, hardwareVersion, 140, 140),
      AT(CK_TOKEN_INFO, firmwareVersion, 142, 142),
      AT(CK_TOKEN_INFO, utcTime, 144, 144),
      SIZE(CK_SESSION_INFO, 16, 16),
      AT(CK_SESSION_INFO, ulDeviceError, 12, 12),
      SIZE(CK_DATE, 8, 8),
      SIZE(CK_MECHANISM_INFO, 12, 12),
      AT(CK_MECHANISM_INFO, flags, 8, 8),
      SIZE(CK_ATTRIBUTE, 12, 16),
      AT(CK_ATTRIBUTE, pValue, 4, 4),
      AT(CK_ATTRIBUTE, ulValueLen, 8, 12),
      SIZE(CK_MECHANISM, 12, 16),
      AT(CK_MECHANISM, pParameter, 4, 4),
      AT(CK_MECHANISM, ulParameterLen, 8, 12),
      SIZE(CK_GCM_PARAMS, 24, 32),
      AT(CK_GCM_PARAMS, ulIvLen, 4, 8),
      AT(CK_GCM_PARAMS, ulIvBits, 8, 12),
      AT(CK_GCM_PARAMS, pAAD, 12, 16),
      AT(CK_GCM_PARAMS, ulAADLen, 16, 24),
      AT(CK_GCM_PARAMS, ulTagBits, 20, 28),
      SIZE(CK_AES_CTR_PARAMS, 20, 20),
      AT(CK_AES_CTR_PARAMS, cb, 4, 4),
      SIZE(CK_RSA_PKCS_OAEP_PARAMS, 20, 24),
      AT(CK_RSA_PKCS_OAEP_PARAMS, pSourceData, 12, 12),
      AT(CK_RSA_PKCS_OAEP_PARAMS, ulSourceDataLen, 16, 20),
      SIZE(CK_RSA_PKCS_PSS_PARAMS, 12, 12),
      SIZE(CK_ECDH1_DERIVE_PARAMS, 20, 28),
      AT(CK_ECDH1_DERIVE_PARAMS, pSharedData, 8, 8),
      AT(CK_ECDH1_DERIVE_PARAMS, ulPublicDataLen, 12, 16),
      AT(CK_ECDH1_DERIVE_PARAMS, pPublicData, 16, 20),
      SIZE(CK_KEY_DERIVATION_STRING_DATA, 8, 12),
      SIZE(CK_EDDSA_PARAMS, 9, 13),
      AT(CK_EDDSA_PARAMS, ulContextDataLen, 1, 1),
      AT(CK_EDDSA_PARAMS, pContextData, 5, 5),
      SIZE(CK_C_INITIALIZE_ARGS, 24, 44),
      AT(CK_C_INITIALIZE_ARGS, flags, 16, 32),
      AT(CK_C_INITIALIZE_ARGS, pReserved, 20, 36),
      SIZE(CK_FUNCTION_LIST, 2 + 4 * 68, 2 + 8 * 68),
      AT(CK_FUNCTION_LIST, C_Initialize, 2, 2),
      AT(CK_FUNCTION_LIST, C_GetFunctionList, 2 + 4 * 3, 2 + 8 * 3),
      AT(CK_FUNCTION_LIST, C_Login, 2 + 4 * 18, 2 + 8 * 18),
      AT(CK_FUNCTION_LIST, C_EncryptInit, 2 + 4 * 29, 2 + 8 * 29),
      AT(CK_FUNCTION_LIST, C_GenerateKey, 2 + 4 * 58, 2 + 8 * 58),
      AT(CK_FUNCTION_LIST, C_WaitForSlotEvent, 2 + 4 * 67, 2 + 8 * 67),
  };
  for (const Figure &f : figures) {
    size_t want = wide ? f.win64 : f.win32;
    check(f.got == want, std::string(f.what) + " == " + std::to_string(want) + " (is " + std::to_string(f.got) + ")");
  }
}

// Figures that follow from the widths: the all-ones CK_ULONG, 4-byte number
// attributes, attribute-list images of sizeof(CK_ATTRIBUTE) per entry.
void check_widths() {
  CHECK(CK_UNAVAILABLE_INFORMATION == 0xFFFFFFFFUL);
  CK_ATTRIBUTE_SMART number;
  // The top bit is set on purpose for the sign check below: the 4 stored bytes read back through a
  // 32-bit signed long as -1985229329.
  number.SetNum(CKA_VALUE_LEN, 0x89ABCDEFUL);
  CHECK(number.GetLen() == 4);
  CHECK(hex(number.value().data(), number.value().size()) == "efcdab89");
  CHECK(number.GetNum() == static_cast<long>(0x89ABCDEFUL));  // the platform's signed long
  CK_ATTRIBUTE_SMART flag, list;
  flag.SetBool(CKA_ENCRYPT, true);
  list.SetList(CKA_WRAP_TEMPLATE, {flag, number});
  // Two entries make 24 bytes in 32-bit code and 32 bytes in 64-bit code.
  CHECK(list.GetLen() == static_cast<long>(2 * sizeof(CK_ATTRIBUTE)));
  CHECK(list.IsAttributeList());
}

// -- Load ---------------------------------------------------------------------

void check_load_paths() {
  // The same object goes through all the failing loads, so each step also shows that the failure
  // before it left nothing behind that disturbs the next Load.
  CPKCS11Lib lib;
  long rv = 0;
  std::string missing = path_of("missing.dll");
  std::string out = captured_output([&] { rv = lib.Load(missing.c_str()); });
  CHECK(rv == -1);
  check(out == diagnostic("LoadLibrary()", 126), "missing file: the 126 line, got: " + shown(out));

  // The cast gives both list elements one type; a bare nullptr beside a string literal would not
  // let the compiler deduce the list.
  for (const char *path : {static_cast<const char *>(nullptr), ""}) {
    out = captured_output([&] { rv = lib.Load(path); });
    check(rv == -1 && out == diagnostic("LoadLibrary()", 126),
          std::string("no path (") + (path ? "empty" : "null") + "): -1 and the 126 line, got: " + shown(out));
  }

  std::string text_file = path_of("not-a-library.dll");
  // The file has to exist for this case. Were it not created, the loader would report 126 instead
  // of 193 and the check would fail.
  if (FILE *f = std::fopen(text_file.c_str(), "wb")) {
    std::fputs("not a library\n", f);
    std::fclose(f);
  }
  out = captured_output([&] { rv = lib.Load(text_file.c_str()); });
  check(rv == -1 && out == diagnostic("LoadLibrary()", ERROR_BAD_EXE_FORMAT),
        "not a library: -1 and the 193 line, got: " + shown(out));
  DeleteFileA(text_file.c_str());

  std::string noexport = path_of("libtarnwick_noexport.dll");
  out = captured_output([&] { rv = lib.Load(noexport.c_str()); });
  // Here the library does map and only the lookup of C_GetFunctionList fails, hence a different
  // result and error 127. Load then has to release the library again, which is checked below.
  CHECK(rv == -4);
  check(out == diagnostic("GetProcAddress()", 127), "no export: the 127 line, got: " + shown(out));
  CHECK(!is_loaded(noexport));

  // Both libraries load and export the entry, so no system error occurs and no diagnostic is
  // printed. The first variant's own error code comes back unchanged; the second answers CKR_OK
  // with a null list, which Load turns into CKR_FUNCTION_FAILED.
  struct {
    const char *name;
    long result;
  } const failing[] = {{"libtarnwick_listfail.dll", static_cast<long>(CKR_GENERAL_ERROR)},
                       {"libtarnwick_nulllist.dll", static_cast<long>(CKR_FUNCTION_FAILED)}};
  for (const auto &variant : failing) {
    std::string path = path_of(variant.name);
    out = captured_output([&] { rv = lib.Load(path.c_str()); });
    check(rv == variant.result && out.empty() && !is_loaded(path),
          std::string(variant.name) + ": " + std::to_string(variant.result) + ", silent, released");
    // After a failed Load the object counts as unbound: calls answer with the not-initialised code
    // and Unload has nothing to release.
    CHECK(lib.C_GetInfo(nullptr) == CKR_CRYPTOKI_NOT_INITIALIZED);
    CHECK(!lib.Unload());
  }
}

// Error 126 also when the provider's file exists but a DLL it needs does not
// lie where the loader looks.
void check_missing_dependency() {
  CPKCS11Lib lib;
  long rv = 0;
  std::string path = path_of("libtarnwick_needs_dependency.dll");
  std::string out = captured_output([&] { rv = lib.Load(path.c_str()); });
  check(rv == -1 && out == diagnostic("LoadLibrary()", 126),
        "missing dependency: -1 and the 126 line, got: " + shown(out));
  // Adds the directory to the search path of the whole process, so it is reset right after this
  // one Load; otherwise later loads would search there as well.
  SetDllDirectoryA((here + "dependency").c_str());
  out = captured_output([&] { rv = lib.Load(path.c_str()); });
  SetDllDirectoryA(nullptr);
  // An error code from the provider, rather than -1, is the proof that the loader now got past the
  // missing DLL.
  check(rv == static_cast<long>(CKR_GENERAL_ERROR) && out.empty() && !is_loaded(path),
        "dependency found: the provider's own code, silent, released");
}

// -- Round trip through the families of calls -----------------------------------

CK_ATTRIBUTE_SMART attribute(CK_ATTRIBUTE_TYPE type) {
  // A type without a value: the form in which C_GetAttributeValue is asked for a length first.
  CK_ATTRIBUTE_SMART a;
  a.SetType(type);
  return a;
}

// Needs a provider whose handle counters are fresh, since the session must be 1 and the objects
// 100, 101, 102 and 103 in order of creation. A new call that creates an object in between would
// shift the later numbers.
void round_trip(CPKCS11Lib &lib, const Mock &mock) {
  // Queries, with a record the provider fills from bytes laid out at the literal offsets.
  CK_BYTE raw_info[72] = {};
  // The record is written byte by byte instead of through CK_INFO, so a wrong member offset shows
  // up as a wrong value. The four bytes of the flags all differ for the same reason.
  raw_info[0] = 2;
  raw_info[1] = 40;
  std::memcpy(raw_info + 2, "Raw maker", 9);
  const CK_ULONG info_flags = 0x01020304;
  std::memcpy(raw_info + 34, &info_flags, 4);
  std::memcpy(raw_info + 38, "Raw library", 11);
  raw_info[70] = 1;
  raw_info[71] = 5;
  CHECK(mock.get<decltype(mock_record_reports)>("mock_record_reports")("CK_INFO", raw_info, sizeof raw_info) == 0);
  CK_INFO info;
  CHECK(lib.C_GetInfo(&info) == CKR_OK);
  CHECK(info.flags == info_flags);
  CHECK(tarnwick::terminated_text(info.manufacturerID) == "Raw maker");
  CHECK(tarnwick::version_text(info.cryptokiVersion, "%d.%02d") == "2.40");
  // The minor number 5 is padded to two digits by %02d, giving "1.05"; the 40 above already has
  // two.
  CHECK(tarnwick::version_text(info.libraryVersion, "%d.%02d") == "1.05");

  std::vector<CK_SLOT_ID> slots;
  CHECK(lib.C_GetSlotList(CK_TRUE, slots) == CKR_OK && slots == std::vector<CK_SLOT_ID>{1});
  CK_TOKEN_INFO token;
  CHECK(lib.C_GetTokenInfo(1, &token) == CKR_OK);
  // fixed_text keeps the padding of the 32-byte field: 19 characters of text and 13 blanks.
  CHECK(tarnwick::fixed_text(token.label) == "Tarnwick mock token             ");
  std::vector<CK_MECHANISM_TYPE> mechanisms;
  CHECK(lib.C_GetMechanismList(1, mechanisms) == CKR_OK && !mechanisms.empty());
  CK_MECHANISM_INFO mechanism_info;
  CHECK(lib.C_GetMechanismInfo(1, CKM_AES_GCM, &mechanism_info) == CKR_OK);
  CHECK(mechanism_info.ulMinKeySize == 16 && mechanism_info.ulMaxKeySize == 32);

  // Sessions and PINs.
  CK_SESSION_HANDLE session = 0;
  CHECK(lib.C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, session) == CKR_OK && session == 1);
  CHECK(lib.C_Login(session, CKU_USER, {'1', '2', '3', '4'}) == CKR_OK);
  // The PIN is logged as hex of its characters, '1' being 0x31, and its length counts bytes
  // without a terminator.
  CHECK(mock.logged("\"pPin\":\"31323334\",\"ulPinLen\":4"));
  CK_SESSION_INFO session_info;
  CHECK(lib.C_GetSessionInfo(session, &session_info) == CKR_OK && session_info.slotID == 1);

  // Objects: a number attribute travels as 4 bytes, a nested template as
  // records of sizeof(CK_ATTRIBUTE).
  CK_ATTRIBUTE_SMART cls, label, wrap, inner;
  cls.SetNum(CKA_CLASS, CKO_SECRET_KEY);
  label.SetString(CKA_LABEL, "win");
  inner.SetBool(CKA_ENCRYPT, true);
  wrap.SetList(CKA_WRAP_TEMPLATE, {inner});
  CK_OBJECT_HANDLE object = 0;
  mock.clear_log();
  CHECK(lib.C_CreateObject(session, {cls, label, wrap}, object) == CKR_OK && object == 100);
  // CKA_CLASS is type 0 and CKO_SECRET_KEY is 4, stored little-endian in 4 bytes.
  CHECK(mock.logged("{\"type\":0,\"pValue_null\":false,\"ulValueLen\":4,\"value\":\"04000000\"}"));
  // The template holds one inner attribute, so its length is that of one record: 12 or 16 bytes.
  // The inner type 260 in the next check is CKA_ENCRYPT, 0x104.
  CHECK(mock.logged("\"ulValueLen\":" + std::to_string(sizeof(CK_ATTRIBUTE))));
  CHECK(mock.logged("\"nested\":[{\"type\":260,\"pValue_null\":false,\"ulValueLen\":1,\"value\":\"01\"}]"));
  CHECK(mock.logged("{\"type\":3,\"pValue_null\":false,\"ulValueLen\":3,\"value\":\"77696e\"}"));

  // The two-call attribute read, and an unavailable attribute.
  const CK_BYTE secret[] = {'h', 'e', 'l', 'l', 'o'};
  mock.get<decltype(mock_attribute_has_value)>("mock_attribute_has_value")(CKA_LABEL, secret, 5);
  mock.get<decltype(mock_attribute_reports_length)>("mock_attribute_reports_length")(
      CKA_VALUE, CK_UNAVAILABLE_INFORMATION);
  std::vector<CK_ATTRIBUTE_SMART> read = {attribute(CKA_LABEL), attribute(CKA_VALUE)};
  // Starts with three bytes in place, so that the check below shows them being dropped when the
  // provider reports the length as unavailable.
  read[1].SetBin(CKA_VALUE, {1, 2, 3});
  mock.clear_log();
  CHECK(lib.C_GetAttributeValue(session, object, read) == CKR_OK);
  // The first read only learns the length and leaves five zero bytes as a buffer. The second read,
  // with that buffer in place, brings "hello". Each read is one provider call, hence 2 in the log.
  CHECK(read[0].GetLen() == 5 && read[0].GetString() == std::string(5, '\0'));
  CHECK(read[1].GetLen() == 0 && read[1].GetType() == CKA_VALUE);
  CHECK(lib.C_GetAttributeValue(session, object, read) == CKR_OK && read[0].GetString() == "hello");
  CHECK(mock.calls("C_GetAttributeValue") == 2);
  // The size going in is the most handles to fetch, here 4; on return the vector is cut to the
  // number found.
  std::vector<CK_ULONG> found(4);
  CK_ATTRIBUTE_SMART search;
  search.SetNum(CKA_CLASS, CKO_SECRET_KEY);
  std::vector<CK_ATTRIBUTE_SMART> query = {search};
  CHECK(lib.C_FindObjectsInit(session, query) == CKR_OK);
  CHECK(lib.C_FindObjects(session, found) == CKR_OK && found == std::vector<CK_ULONG>{100});
  CHECK(lib.C_FindObjectsFinal(session) == CKR_OK);

  // Outputs: list-sized (a length query, then the real call) and two-call;
  // a mechanism parameter block laid out at the literal offsets.
  const bool wide = sizeof(void *) == 8;
  CK_BYTE iv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Large enough for the 64-bit block of 32 bytes; 32-bit code uses the first 24. The AAD pointer
  // and length are left zero, meaning no additional data. The block stores only the address of iv,
  // so iv has to live as long as the block is in use.
  CK_BYTE gcm[32] = {};
  CK_BYTE *iv_pointer = iv;
  const CK_ULONG iv_len = 12, iv_bits = 96, tag_bits = 128;
  std::memcpy(gcm, &iv_pointer, sizeof iv_pointer);
  std::memcpy(gcm + (wide ? 8 : 4), &iv_len, 4);
  std::memcpy(gcm + (wide ? 12 : 8), &iv_bits, 4);
  std::memcpy(gcm + (wide ? 28 : 20), &tag_bits, 4);
  CK_MECHANISM mechanism = {CKM_AES_GCM, gcm, wide ? 32UL : 24UL};
  mock.clear_log();
  CHECK(lib.C_EncryptInit(session, &mechanism, object) == CKR_OK);
  CHECK(mock.logged("\"pIv\":\"0102030405060708090a0b0c\",\"ulIvLen\":12,\"ulIvBits\":96,"));
  CHECK(mock.logged("\"ulTagBits\":128"));
  std::vector<unsigned char> out;
  // An empty output makes this a length query: it returns three zero bytes and leaves the
  // operation active. Passing that same vector again does the real work.
  CHECK(lib.C_Encrypt(session, {0x00, 0x01, 0xFF}, out) == CKR_OK && out == std::vector<unsigned char>(3, 0));
  CHECK(lib.C_Encrypt(session, {0x00, 0x01, 0xFF}, out) == CKR_OK);
  // The provider's cipher is an exclusive-or with 0x5A: 00 gives 5A, 01 gives 5B and FF gives A5.
  CHECK(out == (std::vector<unsigned char>{0x5A, 0x5B, 0xA5}));
  // The completed C_Encrypt ended the operation, so the multi-part calls need a new start.
  CHECK(lib.C_EncryptInit(session, &mechanism, object) == CKR_OK);
  mock.clear_log();
  // Unlike C_Encrypt, this call does the length query and the real call by itself, hence 2 entries
  // in the log. The three bytes left in out from before do not matter: the result is 0x10 and 0x20
  // under the same exclusive-or.
  CHECK(lib.C_EncryptUpdate(session, {0x10, 0x20}, out) == CKR_OK && out == (std::vector<unsigned char>{0x4A, 0x7A}));
  CHECK(mock.calls("C_EncryptUpdate") == 2);
  CHECK(lib.C_EncryptFinal(session, out) == CKR_OK && out.empty());
  CK_MECHANISM digest = {CKM_SHA256, nullptr, 0};
  CHECK(lib.C_DigestInit(session, &digest) == CKR_OK);
  // Sizing the output beforehand skips the length query, so a single C_Digest delivers the 32
  // bytes.
  out.assign(32, 0);
  CHECK(lib.C_Digest(session, {'a', 'b', 'c'}, out) == CKR_OK && out.size() == 32);

  // Keys and random numbers.
  CK_MECHANISM keygen = {CKM_AES_KEY_GEN, nullptr, 0};
  CK_ATTRIBUTE_SMART length;
  length.SetNum(CKA_VALUE_LEN, 32);
  CK_OBJECT_HANDLE key = 0, public_key = 0, private_key = 0;
  CHECK(lib.C_GenerateKey(session, &keygen, {length}, key) == CKR_OK && key == 101);
  CK_MECHANISM pair = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CHECK(lib.C_GenerateKeyPair(session, &pair, {}, {}, public_key, private_key) == CKR_OK);
  CHECK(public_key == 102 && private_key == 103);
  CK_MECHANISM wrapping = {CKM_AES_KEY_WRAP, nullptr, 0};
  std::vector<unsigned char> wrapped;
  // The same two steps as with C_Encrypt: the empty vector is sized to 16 first, then filled.
  CHECK(lib.C_WrapKey(session, &wrapping, key, object, wrapped) == CKR_OK && wrapped.size() == 16);
  CHECK(lib.C_WrapKey(session, &wrapping, key, object, wrapped) == CKR_OK && wrapped[0] == 101);
  CHECK(lib.C_SeedRandom(session, {9, 9}) == CKR_OK);
  // The vector's size is the number of bytes requested. Zeros going in make an untouched buffer
  // detectable.
  std::vector<unsigned char> random(16, 0);
  CHECK(lib.C_GenerateRandom(session, random) == CKR_OK && random != std::vector<unsigned char>(16, 0));

  CHECK(lib.C_Logout(session) == CKR_OK);
  CHECK(lib.C_CloseSession(session) == CKR_OK);
}

void check_provider(const std::string &path) {
  CPKCS11Lib lib;
  // A start value that is not an expected result, so a Load that never ran cannot pass for
  // success.
  long rv = -100;
  std::string out = captured_output([&] { rv = lib.Load(path.c_str()); });
  CHECK(rv == 0 && out.empty());

  Mock mock;
  mock.module = GetModuleHandleA(path.c_str());
  CHECK(mock.module != nullptr);
  if (!mock.module) return;
  // Load passes an argument block without mutex callbacks and with flags 2, CKF_OS_LOCKING_OK,
  // leaving the locking to the system's own primitives.
  CHECK(mock.logged("\"name\":\"C_Initialize\",\"pInitArgs_null\":false,\"pInitArgs\":{\"CreateMutex_null\":true,"
                    "\"DestroyMutex_null\":true,\"LockMutex_null\":true,\"UnlockMutex_null\":true,\"flags\":2,"
                    "\"pReserved_null\":true},\"rv\":0"));

  // Already initialised: 401 from the provider, 0 from Load.
  CPKCS11Lib second;
  CHECK(second.Load(path.c_str()) == 0);
  CHECK(mock.logged("\"name\":\"C_Initialize\"") && mock.logged("\"rv\":401"));
  CPKCS11Lib duplicate;
  duplicate.Duplicate(&second);
  // The two error codes tell who answered: CKR_ARGUMENTS_BAD comes from the provider, while an
  // unbound object would give CKR_CRYPTOKI_NOT_INITIALIZED.
  CHECK(duplicate.C_GetInfo(nullptr) == CKR_ARGUMENTS_BAD);  // reaches the provider

  round_trip(lib, mock);

  mock.clear_log();
  CHECK(lib.Unload());
  // The log can still be read after this Unload only because second keeps the library mapped.
  CHECK(mock.calls("C_Finalize") == 1 && mock.logged("\"pReserved_null\":true"));
  CHECK(lib.C_GetInfo(nullptr) == CKR_CRYPTOKI_NOT_INITIALIZED);
  CHECK(!lib.Unload());
  // The count is unchanged, so the repeated Unload did not reach the provider.
  CHECK(mock.calls("C_Finalize") == 1);
  // The second load holds its own reference: the library stays mapped.
  CHECK(is_loaded(path));
  // The order inside the condition matters: the last reference has to go before the library is
  // looked up. The duplicate still exists here, so it holds no reference of its own.
  CHECK(second.Unload() && !is_loaded(path));
  CHECK(duplicate.C_GetInfo(nullptr) == CKR_CRYPTOKI_NOT_INITIALIZED);  // never the released library

  // Destroying a bound object neither finalises nor releases: the library
  // stays loaded for the life of the process.
  {
    CPKCS11Lib dropped;
    CHECK(dropped.Load(path.c_str()) == 0);
    // The library was unmapped above and may now lie at another address, so the old handle cannot
    // be reused.
    mock.module = GetModuleHandleA(path.c_str());
    mock.clear_log();
  }
  CHECK(is_loaded(path) && mock.calls("C_Finalize") == 0);
  CPKCS11Lib fresh;
  // Starts as true so that the false checked below can only come from Unload.
  bool unloaded = true;
  out = captured_output([&] { unloaded = fresh.Unload(); });
  CHECK(!unloaded && out.empty());
}

// The companion's calls over the same kind of binding: Load with the
// caller's C_Initialize flags, the 3.0 interfaces, and a 3.0 entry reached
// through the 3.0 list.
void check_companion(const std::string &path) {
  // Runs on the library that check_provider left mapped and not finalised, so Load has to return 0
  // for an already initialised provider too.
  CPKCS11Lib lib;
  CHECK(tarnwick_ext::Load(&lib, path.c_str(), CKF_OS_LOCKING_OK, nullptr) == 0);
  Mock mock;
  mock.module = GetModuleHandleA(path.c_str());
  if (!mock.module) return;
  std::vector<CK_INTERFACE> interfaces;
  CHECK(tarnwick_ext::C_GetInterfaceList(&lib, interfaces) == CKR_OK);
  CK_INTERFACE *chosen = nullptr;
  // The null test comes first because an interface may have no name. With several matches the last
  // one wins. The pointer refers into the vector, which must therefore stay unchanged until
  // UseInterface has returned.
  for (CK_INTERFACE &i : interfaces)
    if (i.pInterfaceName && std::string(i.pInterfaceName) == "PKCS 11" && i.version.major == 3) chosen = &i;
  CHECK(chosen != nullptr);
  if (!chosen) return;
  // Has to precede C_SessionCancel, an entry that the 2.40 function list does not have.
  CHECK(tarnwick_ext::UseInterface(&lib, chosen) == CKR_OK);
  CK_SESSION_HANDLE session = 0;
  CHECK(lib.C_OpenSession(1, CKF_SERIAL_SESSION, session) == CKR_OK);
  mock.clear_log();
  CHECK(tarnwick_ext::C_SessionCancel(&lib, session, CKF_MESSAGE_ENCRYPT) == CKR_OK);
  // The expected text is built from the handle received, since the provider may have numbered
  // sessions before this one.
  CHECK(mock.logged("\"name\":\"C_SessionCancel\",\"hSession\":" + std::to_string(session) +
                    ",\"flags\":" + std::to_string(CKF_MESSAGE_ENCRYPT)));
  CHECK(lib.C_CloseSession(session) == CKR_OK);
  CHECK(lib.Unload());
}

}  // namespace

int main() {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  here.assign(self, n);
  // Cuts the program's name and keeps the separator: "C:\t\driver.exe" becomes "C:\t\".
  here.erase(here.find_last_of("\\/") + 1);
  std::printf("Tarnwick on %s Windows\n", sizeof(void *) == 8 ? "64-bit" : "32-bit");

  check_layouts();
  check_widths();
  check_load_paths();
  check_missing_dependency();
  // Needs the mock library not to be loaded yet, because it expects a first C_Initialize that
  // returns 0 and an unmapped library once both bindings are gone. It ends with the library still
  // loaded, so it cannot run twice in one process.
  check_provider(path_of("libtarnwick_mock.dll"));
  check_companion(path_of("libtarnwick_mock.dll"));

  std::printf("%d passed, %d failed\n", passed, failed);
  return failed;
}
