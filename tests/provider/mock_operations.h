// The operation helpers the entry families share (defined in
// mock_crypto.cpp and mock_objects.cpp): the stand-in transforms, starting,
// finding and ending operations, and the log fields of their entries.
#ifndef TARNWICK_MOCK_OPERATIONS_H
#define TARNWICK_MOCK_OPERATIONS_H

#include "mock_state.h"

namespace mock {

// Input bytes as a copy; empty for null or a wild length.
Bytes bytes_of(const CK_BYTE *p, CK_ULONG len);
Bytes xored(const Bytes &in);
Bytes digest_of(const Bytes &in);
Bytes signature_of(const Bytes &in);

// Starts `op` on the session (CKR_OK) or says why not.
CK_RV begin(Call &call, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism, CK_OBJECT_HANDLE hKey,
            Operation op);
// The session with `op` active, or null with the code to return.
Session *active(Call &call, CK_SESSION_HANDLE hSession, Operation op, CK_RV &rv);
void end_operation(Session &session, Operation op);
// Ends `op` unless the call was a length query or met a buffer too small.
CK_RV conclude(Session &session, Operation op, CK_RV rv, const void *out);

// An output buffer and its length: pointer, address and the length on entry.
void log_output(Call &call, const char *buffer, const void *p, const char *length,
                CK_ULONG_PTR pul);
void log_transform(Call &call, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen,
                   CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, const char *names[4]);
void log_init(Call &call, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
              CK_OBJECT_HANDLE hKey);
void log_template_count(Call &call, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
// Ready, a valid session, and no null template with a count.
CK_RV check_template_call(Call &call, CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount);

// An init entry (C_EncryptInit, ...) and a single-part entry (C_Encrypt, ...)
// of operation `op`.
CK_RV init(Entry entry, Operation op, CK_SESSION_HANDLE hSession, CK_MECHANISM *pMechanism,
           CK_OBJECT_HANDLE hKey);
CK_RV single_part(Entry entry, Operation op, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn,
                  CK_ULONG ulInLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, const char *names[4],
                  Bytes (*transform)(const Bytes &));

}  // namespace mock

#endif  // TARNWICK_MOCK_OPERATIONS_H
