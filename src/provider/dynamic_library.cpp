#include "dynamic_library.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tarnwick {
namespace loader {

#ifdef _WIN32

LibraryHandle load_library(const char *path) {
  // As on every platform, no path finds no library.
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Without SEM_FAILCRITICALERRORS the loader may stop the script on a
  // message box (a dependency lacking an entry point, say) instead of
  // failing; the failure is reported by the diagnostic line instead.
  DWORD previous = 0;
  BOOL quiet = SetThreadErrorMode(GetThreadErrorMode() | SEM_FAILCRITICALERRORS, &previous);
  HMODULE library = LoadLibraryA(path);
  DWORD code = GetLastError();
  if (quiet) SetThreadErrorMode(previous, nullptr);
  SetLastError(code);
  return library;
}

void *find_symbol(LibraryHandle library, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool free_library(LibraryHandle library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }

void print_last_error(const char *call) {
  DWORD code = GetLastError();
  LPSTR text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::printf("%s failed with error %d: %s\n", call, static_cast<int>(code), n && text ? text : "");
  std::fflush(stdout);
  if (text) LocalFree(text);
}

#else

namespace {

// What GetLastError and FormatMessageA would report for the last failure.
thread_local int last_code = 0;
thread_local std::string last_text;

void remember_failure(int code) {
  const char *text = dlerror();  // must be read right after the failing call
  last_code = code;
  last_text = text ? text : "";
  last_text += '\n';
}

}  // namespace

LibraryHandle load_library(const char *path) {
  // dlopen reads a null or empty path as the main program, whose global
  // scope may hold another library's C_GetFunctionList; LoadLibraryA fails.
  if (path == nullptr || *path == '\0') {
    last_code = 126;
    last_text = "no library path given\n";
    return nullptr;
  }
  dlerror();
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) remember_failure(126);
  return handle;
}

void *find_symbol(LibraryHandle library, const char *name) {
  dlerror();
  void *symbol = dlsym(library, name);
  if (!symbol) remember_failure(127);
  return symbol;
}

bool free_library(LibraryHandle library) {
  dlerror();
  if (dlclose(library) == 0) return true;
  remember_failure(0);
  return false;
}

void print_last_error(const char *call) {
  std::printf("%s failed with error %d: %s\n", call, last_code, last_text.c_str());
  std::fflush(stdout);
}

#endif

}  // namespace loader
}  // namespace tarnwick
