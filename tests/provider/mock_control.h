// Control interface of the test provider libtarnwick_mock.so.
//
// Tests drive it through ctypes: ctypes.CDLL of the library's path reaches the
// same loaded instance that the module under test opened, so what a test
// scripts here is what the module's calls meet. tests/mockp11.py wraps every
// function in a method of the same sentence (MockProvider.entry_returns, ...).
//
// Every setting lasts until mock_reset(), which restores the defaults below,
// clears the log and forgets the initialisation. Functions taking an entry
// name ("C_Login") return 0, or -1 when the name is not one of the 68 entries.
//
// Defaults: one slot, ID 1, with a token; C_OpenSession hands out 1, 2, 3...;
// objects get 100, 101, ...; any PIN is accepted; C_WaitForSlotEvent has no
// events and answers CKR_NO_EVENT whatever the flags (it never blocks).
// Default outputs: encrypt/decrypt XOR each byte with 0x5A, digest 32 bytes
// (four seeded FNV-1a hashes of the input), signature 64 bytes (the digest,
// then the digest inverted), final parts empty, wrapped key 16 bytes (both
// handles, 8 bytes little-endian), random bytes from a counter; verification
// succeeds.
//
// A scripted return code short-circuits its entry: the call is logged and the
// code returned without any other effect, except the failure writes asked for
// with mock_writes_handle_on_error / mock_writes_length_on_error.
#ifndef TARNWICK_MOCK_CONTROL_H
#define TARNWICK_MOCK_CONTROL_H

#include "../../src/pkcs11/pkcs11_types.h"

#if defined(_WIN32)
#define TARNWICK_MOCK_EXPORT __declspec(dllexport)
#else
#define TARNWICK_MOCK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Everything back to the defaults.
TARNWICK_MOCK_EXPORT void mock_reset(void);

// The call log: a JSON array of one object per entry call, oldest first.
// The text stays valid until the next call of mock_log_json.
TARNWICK_MOCK_EXPORT const char *mock_log_json(void);
TARNWICK_MOCK_EXPORT void mock_clear_log(void);

// Return codes. entry_returns lasts; entry_returns_once queues codes for the
// next calls, one per call, before any lasting code.
TARNWICK_MOCK_EXPORT int mock_entry_returns(const char *entry, CK_RV rv);
TARNWICK_MOCK_EXPORT int mock_entry_returns_once(const char *entry, CK_RV rv);
// behaves_normally also drops the output scripted for the entry.
TARNWICK_MOCK_EXPORT int mock_entry_behaves_normally(const char *entry);

// Slots. token_present selects which of the two lists C_GetSlotList reports;
// a slot in the token-present list also counts as existing.
TARNWICK_MOCK_EXPORT void mock_slot_list_reports(CK_BBOOL token_present, const CK_SLOT_ID *ids,
                                                 CK_ULONG count);
// After the next count query of C_GetSlotList the slot joins both lists, so
// the caller's second call meets one slot more than it was told.
TARNWICK_MOCK_EXPORT void mock_slot_list_adds_slot_after_count_query(CK_SLOT_ID id);
TARNWICK_MOCK_EXPORT void mock_slot_event_happens(CK_SLOT_ID id);

// Mechanisms.
TARNWICK_MOCK_EXPORT void mock_mechanism_list_reports(const CK_MECHANISM_TYPE *types,
                                                      CK_ULONG count);
TARNWICK_MOCK_EXPORT void mock_mechanism_info_reports(CK_MECHANISM_TYPE type, CK_ULONG min_key_size,
                                                      CK_ULONG max_key_size, CK_FLAGS flags);

// Information records as raw bytes in the platform's layout: "CK_INFO",
// "CK_SLOT_INFO", "CK_TOKEN_INFO" or "CK_SESSION_INFO". Returns 0, -1 for an
// unknown record, -2 when len is not the record's size.
TARNWICK_MOCK_EXPORT int mock_record_reports(const char *record, const void *bytes, CK_ULONG len);

// Handles. Scripted object handles are used, in order, by every entry that
// creates an object (C_GenerateKeyPair takes the public key's first).
TARNWICK_MOCK_EXPORT void mock_next_object_handle_is(CK_OBJECT_HANDLE handle);
TARNWICK_MOCK_EXPORT void mock_next_session_handle_is(CK_SESSION_HANDLE handle);
// When an entry with a handle output fails, write `handle` into it anyway
// (C_GenerateKeyPair: handle for the public key, handle + 1 for the private).
TARNWICK_MOCK_EXPORT void mock_writes_handle_on_error(CK_OBJECT_HANDLE handle);
TARNWICK_MOCK_EXPORT void mock_leaves_handle_on_error(void);
// When an entry with a length or count output fails, write `len` into it.
TARNWICK_MOCK_EXPORT void mock_writes_length_on_error(CK_ULONG len);
TARNWICK_MOCK_EXPORT void mock_leaves_length_on_error(void);
// When C_Encrypt, C_Digest, ... fail, scribble 0xEE over their output buffer.
TARNWICK_MOCK_EXPORT void mock_writes_output_on_error(CK_BBOOL yes);

// Searches: each C_FindObjectsInit then yields these handles instead of the
// matching objects. When overreporting, one C_FindObjects call writes as many
// as fit and reports all that remain.
TARNWICK_MOCK_EXPORT void mock_find_reports(const CK_OBJECT_HANDLE *handles, CK_ULONG count);
TARNWICK_MOCK_EXPORT void mock_find_overreports_count(CK_BBOOL yes);

// Output of C_Encrypt, C_Digest, ..., C_WrapKey and (bytes only)
// C_GenerateRandom. A length query reports query_len; a call with a buffer
// reports real_len with CKR_OK whatever the buffer's size, writing at most
// the buffer (bytes past the output are 0xEE).
TARNWICK_MOCK_EXPORT int mock_output_is(const char *entry, const CK_BYTE *bytes, CK_ULONG len);
TARNWICK_MOCK_EXPORT int mock_length_query_reports(const char *entry, CK_ULONG len);
TARNWICK_MOCK_EXPORT int mock_real_call_reports_length(const char *entry, CK_ULONG len);

// Objects and attributes. Attribute answers stand for every object, also one
// that was never created. A reported length is written to ulValueLen as is,
// also one larger than the buffer; the value is copied only up to the buffer.
TARNWICK_MOCK_EXPORT void mock_object_size_is(CK_ULONG size);
TARNWICK_MOCK_EXPORT void mock_attribute_reports_length(CK_ATTRIBUTE_TYPE type, CK_ULONG len);
TARNWICK_MOCK_EXPORT void mock_attribute_has_value(CK_ATTRIBUTE_TYPE type, const CK_BYTE *bytes,
                                                   CK_ULONG len);
TARNWICK_MOCK_EXPORT void mock_attribute_fails_with(CK_ATTRIBUTE_TYPE type, CK_RV rv);

// PINs: once set, C_Login, C_InitToken (SO) and C_SetPIN check against it.
TARNWICK_MOCK_EXPORT void mock_pin_is(CK_USER_TYPE user, const CK_BYTE *pin, CK_ULONG len);

// C_Initialize accepts a non-null pReserved (read as a NUL-terminated
// string, as NSS's softoken does) instead of answering CKR_ARGUMENTS_BAD.
TARNWICK_MOCK_EXPORT void mock_initialize_accepts_reserved(CK_BBOOL yes);

// Interfaces (mock_v30.cpp). C_GetInterfaceList reports "PKCS 11" 3.0 (the
// CK_FUNCTION_LIST_3_0, with these flags; 0 by default), "PKCS 11" 2.40 (the
// list of C_GetFunctionList) and "Tarnwick Mock" 1.0 (a vendor list), in
// this order; C_GetInterface picks the first that matches.
TARNWICK_MOCK_EXPORT void mock_interface_flags_are(CK_FLAGS flags);

// Every call of the entry first waits this long, without holding the
// provider's lock, so that concurrent callers wait side by side as on a
// device (0: no wait).
TARNWICK_MOCK_EXPORT int mock_entry_takes_microseconds(const char *entry, CK_ULONG micros);
// Every call of the entry then waits, without the provider's lock, until
// mock_release_waiting() releases the calls waiting at that moment, or until
// timeout_ms passes (counted by mock_timed_out_waits).
TARNWICK_MOCK_EXPORT int mock_entry_waits_for_release(const char *entry, CK_ULONG timeout_ms);
TARNWICK_MOCK_EXPORT CK_ULONG mock_waiting_calls(void);
TARNWICK_MOCK_EXPORT void mock_release_waiting(void);
TARNWICK_MOCK_EXPORT CK_ULONG mock_timed_out_waits(void);

// Observations.
TARNWICK_MOCK_EXPORT int mock_is_initialised(void);
TARNWICK_MOCK_EXPORT CK_ULONG mock_open_session_count(void);
// Name of v2.x function-list entry `index` (0 is C_Initialize), null past
// the end (entry names for the other controls include the 3.0 entries).
TARNWICK_MOCK_EXPORT const char *mock_entry_name(CK_ULONG index);

#ifdef __cplusplus
}
#endif

#endif  // TARNWICK_MOCK_CONTROL_H
