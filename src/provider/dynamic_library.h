// The loader layer: the Windows library calls' contract on every platform.
//
// On Windows these are LoadLibraryA, GetProcAddress and FreeLibrary with the
// system's error text; elsewhere dlopen, dlsym and dlclose, reporting the
// Windows code of the same meaning (126: the library could not be loaded,
// 127: the export is missing, 0 otherwise) with dlerror()'s text.
#ifndef TARNWICK_DYNAMIC_LIBRARY_H
#define TARNWICK_DYNAMIC_LIBRARY_H

namespace tarnwick {
namespace loader {

using LibraryHandle = void *;

// Null on failure.
LibraryHandle load_library(const char *path);
// Null when the export is missing.
void *find_symbol(LibraryHandle library, const char *name);
// False on failure.
bool free_library(LibraryHandle library);

// Writes "<call> failed with error <code>: <system text>\n" for the last
// failed call of this thread to the process's own standard output.
void print_last_error(const char *call);

}  // namespace loader
}  // namespace tarnwick

#endif  // TARNWICK_DYNAMIC_LIBRARY_H
