// Handle boxes: one CK_ULONG each, readable and writable by provider calls.
// The unsigned long * type accepts every box kind as the address of its value.
%include "cpointer.i"

%pointer_class(unsigned long, CK_SESSION_HANDLE)
%pointer_class(unsigned long, CK_OBJECT_HANDLE)
