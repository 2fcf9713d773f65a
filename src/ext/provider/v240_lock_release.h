// The switch that has every provider call of both modules for an object run
// with the interpreter lock released. Off by default; the objects Duplicate
// links share it.
#ifndef TARNWICK_V240_LOCK_RELEASE_H
#define TARNWICK_V240_LOCK_RELEASE_H

#include "CPKCS11Lib.h"

namespace tarnwick_ext {

void SetInterpreterLockRelease(CPKCS11Lib *lib, bool on);
bool GetInterpreterLockRelease(CPKCS11Lib *lib);

}  // namespace tarnwick_ext

#endif  // TARNWICK_V240_LOCK_RELEASE_H
