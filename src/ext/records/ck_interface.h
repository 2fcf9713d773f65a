// CK_INTERFACE as scripts see it: one interface a provider offers, copied
// out of the provider's record when it is read, with the version of its
// function list, so that it stays readable after the provider's memory is
// gone. The function list itself stays the provider's and is only handed
// back to it.
#ifndef TARNWICK_CK_INTERFACE_H
#define TARNWICK_CK_INTERFACE_H

#include "pkcs11_types.h"

typedef struct CK_INTERFACE {
  // A module-owned copy kept for the life of the process (providers offer
  // a handful of names); null in a record that nothing has filled.
  const char *pInterfaceName;
  CK_VERSION version;
  CK_FLAGS flags;
  void *pFunctionList;
} CK_INTERFACE;

#endif  // TARNWICK_CK_INTERFACE_H
