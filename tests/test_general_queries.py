"""Initialisation, library, slot, token and mechanism information and slot
events, against the test provider: what the module passes and what it makes
of the answers."""
import ctypes
import sys

import pytest

import _Tarnwick as tw
import mockp11
from lib_fixtures import *  # noqa: F401,F403

CKR_ARGUMENTS_BAD = 7
CKR_NO_EVENT = 8
CKR_BUFFER_TOO_SMALL = 0x150
CKR_CRYPTOKI_NOT_INITIALIZED = 400
CKR_CRYPTOKI_ALREADY_INITIALIZED = 401


def pattern(size, seed):
    return bytes((seed + 7 * i) % 256 for i in range(size))


# -- Initialisation -------------------------------------------------------------

def test_initialize_after_load_answers_401_and_finalize_lets_the_provider_answer(bound, mock_provider):
    assert tw.CPKCS11Lib_C_Initialize(bound) == CKR_CRYPTOKI_ALREADY_INITIALIZED
    assert mock_provider.last_call("C_Initialize")["pInitArgs"]["flags"] == tw.CKF_OS_LOCKING_OK
    assert tw.CPKCS11Lib_C_Finalize(bound) == 0
    assert mock_provider.last_call("C_Finalize")["pReserved_null"] is True
    # Still bound: the provider itself says it is not initialised.
    assert tw.CPKCS11Lib_C_GetInfo(bound, None) == CKR_CRYPTOKI_NOT_INITIALIZED
    assert mock_provider.last_call("C_GetInfo")["rv"] == CKR_CRYPTOKI_NOT_INITIALIZED
    assert tw.CPKCS11Lib_C_Initialize(bound) == 0
    assert mock_provider.is_initialised


# -- The slot list ----------------------------------------------------------------

@pytest.mark.parametrize("slots", [[], [7, 3, 5]], ids=["none", "three"])
@pytest.mark.parametrize("present", [0, 1, True])
def test_slot_list_asks_for_the_count_then_fills_the_list_in_provider_order(
        bound, mock_provider, made, slots, present):
    mock_provider.slot_list_reports(slots)
    slot_list = made("ckulonglist", [99, 98, 97, 96])
    assert tw.CPKCS11Lib_C_GetSlotList(bound, present, slot_list) == 0
    assert items(slot_list, "ckulonglist") == slots
    count_query, fill = mock_provider.calls("C_GetSlotList")
    assert count_query["pSlotList_null"] is True and count_query["tokenPresent"] == int(present)
    # Also for no slots the second call gets a real buffer: a null one would
    # be a second count query.
    assert fill["pSlotList_null"] is False and fill["pulCount"] == len(slots)
    assert fill["tokenPresent"] == int(present)


def test_slot_list_reports_the_list_the_flag_selects(bound, mock_provider, made):
    mock_provider.slot_list_reports([1, 2, 3], token_present=False)
    mock_provider.slot_list_reports([2], token_present=True)
    slot_list = made("ckulonglist")
    assert tw.CPKCS11Lib_C_GetSlotList(bound, 0, slot_list) == 0
    assert items(slot_list, "ckulonglist") == [1, 2, 3]
    assert tw.CPKCS11Lib_C_GetSlotList(bound, 1, slot_list) == 0
    assert items(slot_list, "ckulonglist") == [2]


def test_a_slot_added_between_the_two_calls_gives_buffer_too_small_and_an_empty_list(bound, mock_provider, made):
    mock_provider.slot_list_reports([1, 2])
    mock_provider.slot_list_adds_slot_after_count_query(9)
    slot_list = made("ckulonglist", [5])
    assert tw.CPKCS11Lib_C_GetSlotList(bound, 0, slot_list) == CKR_BUFFER_TOO_SMALL
    assert items(slot_list, "ckulonglist") == []
    assert len(mock_provider.calls("C_GetSlotList")) == 2  # no retry


def test_a_failing_count_query_ends_the_slot_list_with_an_empty_list(bound, mock_provider, made):
    mock_provider.entry_returns_once("C_GetSlotList", 0x80000005)
    slot_list = made("ckulonglist", [5])
    assert tw.CPKCS11Lib_C_GetSlotList(bound, 0, slot_list) == 0x80000005 - 2**32
    assert items(slot_list, "ckulonglist") == []
    assert len(mock_provider.calls("C_GetSlotList")) == 1


# -- The mechanism list ---------------------------------------------------------

@pytest.mark.parametrize("count", [0, 3, 1024])
def test_mechanism_list_is_read_in_one_call_of_up_to_1024_entries(bound, mock_provider, made, count):
    mechanisms = [0x1000 + 3 * i for i in range(count)][::-1]
    mock_provider.mechanism_list_reports(mechanisms)
    mechanism_list = made("ckulonglist", [1, 2])
    assert tw.CPKCS11Lib_C_GetMechanismList(bound, 1, mechanism_list) == 0
    assert items(mechanism_list, "ckulonglist") == mechanisms
    (call,) = mock_provider.calls("C_GetMechanismList")
    assert call["slotID"] == 1 and call["pMechanismList_null"] is False and call["pulCount"] == 1024


@pytest.mark.parametrize("code", [CKR_BUFFER_TOO_SMALL, 3], ids=["1025 mechanisms", "slot id invalid"])
def test_a_failing_mechanism_list_leaves_the_list_empty(bound, mock_provider, made, code):
    mock_provider.mechanism_list_reports(range(1, 1026))
    mechanism_list = made("ckulonglist", [1, 2])
    slot = 1 if code == CKR_BUFFER_TOO_SMALL else 42
    assert tw.CPKCS11Lib_C_GetMechanismList(bound, slot, mechanism_list) == code
    assert items(mechanism_list, "ckulonglist") == []
    assert len(mock_provider.calls("C_GetMechanismList")) == 1


# -- Information records ----------------------------------------------------------

RECORD_CALLS = {
    "CK_INFO": ("C_GetInfo", ()),
    "CK_SLOT_INFO": ("C_GetSlotInfo", (1,)),
    "CK_TOKEN_INFO": ("C_GetTokenInfo", (1,)),
}


@pytest.mark.parametrize("record", sorted(RECORD_CALLS))
def test_the_provider_fills_the_record_in_place(bound, mock_provider, made, record):
    name, leading = RECORD_CALLS[record]
    layout = mockp11.RECORDS[record]
    scripted = pattern(ctypes.sizeof(layout), seed=len(record))
    mock_provider.record_reports(record, scripted)
    target = made(record)
    assert getattr(tw, "CPKCS11Lib_" + name)(bound, *leading, target) == 0
    assert raw(target, len(scripted)) == scripted
    # The record's getter reads the flags the provider wrote at the standard's offset.
    offset = layout.flags.offset
    flags = int.from_bytes(scripted[offset:offset + ULONG_SIZE], sys.byteorder)
    assert getattr(tw, record + "_flags_get")(target) == flags


@pytest.mark.parametrize("record", sorted(RECORD_CALLS) + ["CK_MECHANISM_INFO"])
def test_none_as_the_record_passes_a_null_address(bound, mock_provider, record):
    name, leading = RECORD_CALLS.get(record, ("C_GetMechanismInfo", (1, tw.CKM_SHA256)))
    assert getattr(tw, "CPKCS11Lib_" + name)(bound, *leading, None) == CKR_ARGUMENTS_BAD
    assert mock_provider.last_call(name)["pInfo_null"] is True


def test_slot_and_token_queries_pass_the_slot_and_return_the_providers_code(bound, mock_provider, made):
    assert tw.CPKCS11Lib_C_GetSlotInfo(bound, 42, made("CK_SLOT_INFO")) == tw.CKR_SLOT_ID_INVALID
    assert tw.CPKCS11Lib_C_GetTokenInfo(bound, 43, made("CK_TOKEN_INFO")) == tw.CKR_SLOT_ID_INVALID
    assert mock_provider.last_call("C_GetSlotInfo")["slotID"] == 42
    assert mock_provider.last_call("C_GetTokenInfo")["slotID"] == 43


def test_mechanism_info_fills_the_record(bound, mock_provider, made):
    mock_provider.mechanism_list_reports([tw.CKM_AES_KEY_GEN])
    mock_provider.mechanism_info_reports(tw.CKM_AES_KEY_GEN, 16, ULONG_MAX, tw.CKF_GENERATE)
    info = made("CK_MECHANISM_INFO")
    assert tw.CPKCS11Lib_C_GetMechanismInfo(bound, 1, tw.CKM_AES_KEY_GEN, info) == 0
    assert tw.CK_MECHANISM_INFO_ulMinKeySize_get(info) == 16
    assert tw.CK_MECHANISM_INFO_ulMaxKeySize_get(info) == ULONG_MAX
    assert tw.CK_MECHANISM_INFO_flags_get(info) == tw.CKF_GENERATE
    call = mock_provider.last_call("C_GetMechanismInfo")
    assert (call["slotID"], call["type"], call["pInfo_null"]) == (1, tw.CKM_AES_KEY_GEN, False)


# -- Slot events ------------------------------------------------------------------

@pytest.mark.parametrize("flags", [tw.CKF_DONT_BLOCK, 0])
def test_no_event_gives_the_providers_code_and_the_slot_back(bound, mock_provider, flags):
    assert tw.CPKCS11Lib_C_WaitForSlotEvent(bound, flags, 0) == [CKR_NO_EVENT, 0]
    call = mock_provider.last_call("C_WaitForSlotEvent")
    assert call["flags"] == flags and call["pReserved_null"] is True and call["pSlot"] == 0


def test_an_int_slot_comes_back_as_the_slot_the_provider_wrote(bound, mock_provider):
    mock_provider.slot_event_happens(2, ULONG_MAX)
    assert tw.CPKCS11Lib_C_WaitForSlotEvent(bound, tw.CKF_DONT_BLOCK, 0) == [0, 2]
    assert tw.CPKCS11Lib_C_WaitForSlotEvent(bound, tw.CKF_DONT_BLOCK, 5) == [0, ULONG_MAX]
    assert mock_provider.last_call("C_WaitForSlotEvent")["pSlot"] == 5


@pytest.mark.parametrize("kind", ["CK_SESSION_HANDLE", "CK_OBJECT_HANDLE", "CK_EXTRACT_PARAMS"])
def test_a_box_as_the_slot_receives_the_slot_and_a_view_of_it_comes_back(bound, mock_provider, made, kind):
    box = made.box(kind, 5)
    mock_provider.slot_event_happens(2)
    rv, view = tw.CPKCS11Lib_C_WaitForSlotEvent(bound, tw.CKF_DONT_BLOCK, box)
    assert rv == 0
    assert getattr(tw, kind + "_value")(box) == 2
    assert mock_provider.last_call("C_WaitForSlotEvent")["pSlot"] == 5
    assert type(view).__name__ == "SwigPyObject" and view.own() is False
    assert repr(view).startswith("<Swig Object of type 'unsigned long *' at ")
    assert view == box  # the same address
    assert raw(view, ULONG_SIZE) == (2).to_bytes(ULONG_SIZE, sys.byteorder)


def test_a_box_keeps_its_value_when_no_event_came(bound, mock_provider, made):
    box = made.box("CK_SESSION_HANDLE", 5)
    rv, view = tw.CPKCS11Lib_C_WaitForSlotEvent(bound, tw.CKF_DONT_BLOCK, box)
    assert rv == CKR_NO_EVENT and view == box
    assert tw.CK_SESSION_HANDLE_value(box) == 5


def test_none_as_the_slot_passes_a_null_address(bound, mock_provider):
    mock_provider.slot_event_happens(2)
    assert tw.CPKCS11Lib_C_WaitForSlotEvent(bound, tw.CKF_DONT_BLOCK, None) == [CKR_ARGUMENTS_BAD, None]
    assert mock_provider.last_call("C_WaitForSlotEvent")["pSlot_null"] is True
