/*
 * Passes the lock switch straight through to LibraryAccess and keeps no state here; lib must not
 * be null.
 */
#include "v240_lock_release.h"

#include "library_access.h"

namespace tarnwick_ext {

void SetInterpreterLockRelease(CPKCS11Lib *lib, bool on) { tarnwick::LibraryAccess::set_releases_lock(*lib, on); }

bool GetInterpreterLockRelease(CPKCS11Lib *lib) { return tarnwick::LibraryAccess::releases_lock(*lib); }

}  // namespace tarnwick_ext
