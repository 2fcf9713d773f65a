"""Argument conversion and error reporting at the entry of the CPKCS11Lib
functions, and the conversion of provider codes into results."""
import pytest

import _Tarnwick as tw
from lib_fixtures import *  # noqa: F401,F403

NOT_INITIALIZED = 400


class Index:
    """Offers an integer conversion without being an int."""
    def __index__(self):
        return 1


class Slot(int):
    pass


def msg(function, argument, type_text):
    return f"in method '{function}', argument {argument} of type '{type_text}'"


def null(function, argument, type_text):
    return "invalid null reference " + msg(function, argument, type_text)


# (function, arguments after the object built from `made`, exception, message)
REFUSED = {
    # arity
    "too few": ("CPKCS11Lib_C_GetSlotInfo", lambda m: [1], TypeError,
                "CPKCS11Lib_C_GetSlotInfo expected 3 arguments, got 2"),
    "too many": ("CPKCS11Lib_C_GetSlotInfo", lambda m: [1, None, 2], TypeError,
                 "CPKCS11Lib_C_GetSlotInfo expected 3 arguments, got 4"),
    "load without a path": ("CPKCS11Lib_Load", lambda m: [], TypeError, "CPKCS11Lib_Load expected 2 arguments, got 1"),
    "duplicate of three": ("CPKCS11Lib_Duplicate", lambda m: [None, None], TypeError,
                           "CPKCS11Lib_Duplicate expected 2 arguments, got 3"),
    "single object with two": ("CPKCS11Lib_Unload", lambda m: [1], TypeError,
                               "_Tarnwick.CPKCS11Lib_Unload() takes exactly one argument (2 given)"),
    # unsigned long: type mismatch and range failure share one text
    "slot -1": ("CPKCS11Lib_C_GetSlotInfo", lambda m: [-1, None], OverflowError,
                msg("CPKCS11Lib_C_GetSlotInfo", 2, "unsigned long")),
    "slot past the platform range": ("CPKCS11Lib_C_GetSlotInfo", lambda m: [ULONG_MAX + 1, None], OverflowError,
                                     msg("CPKCS11Lib_C_GetSlotInfo", 2, "unsigned long")),
    "slot 1.0": ("CPKCS11Lib_C_GetSlotInfo", lambda m: [1.0, None], TypeError,
                 msg("CPKCS11Lib_C_GetSlotInfo", 2, "unsigned long")),
    "slot '1'": ("CPKCS11Lib_C_GetSlotInfo", lambda m: ["1", None], TypeError,
                 msg("CPKCS11Lib_C_GetSlotInfo", 2, "unsigned long")),
    "slot with __index__": ("CPKCS11Lib_C_GetSlotInfo", lambda m: [Index(), None], TypeError,
                            msg("CPKCS11Lib_C_GetSlotInfo", 2, "unsigned long")),
    "mechanism type -1": ("CPKCS11Lib_C_GetMechanismInfo", lambda m: [1, -1, None], OverflowError,
                          msg("CPKCS11Lib_C_GetMechanismInfo", 3, "unsigned long")),
    "negative slot to close": ("CPKCS11Lib_C_CloseAllSessions", lambda m: [-1], OverflowError,
                               msg("CPKCS11Lib_C_CloseAllSessions", 2, "unsigned long")),
    # unsigned char
    "flag 256": ("CPKCS11Lib_C_GetSlotList", lambda m: [256, m("ckulonglist")], OverflowError,
                 msg("CPKCS11Lib_C_GetSlotList", 2, "unsigned char")),
    "flag -1": ("CPKCS11Lib_C_GetSlotList", lambda m: [-1, m("ckulonglist")], OverflowError,
                msg("CPKCS11Lib_C_GetSlotList", 2, "unsigned char")),
    "flag None": ("CPKCS11Lib_C_GetSlotList", lambda m: [None, m("ckulonglist")], TypeError,
                  msg("CPKCS11Lib_C_GetSlotList", 2, "unsigned char")),
    # references to a list
    "list None": ("CPKCS11Lib_C_GetSlotList", lambda m: [0, None], ValueError,
                  null("CPKCS11Lib_C_GetSlotList", 3, "std::vector< unsigned long > &")),
    "script list": ("CPKCS11Lib_C_GetSlotList", lambda m: [0, []], TypeError,
                    msg("CPKCS11Lib_C_GetSlotList", 3, "std::vector< unsigned long > &")),
    "byte list for a ulong list": ("CPKCS11Lib_C_GetMechanismList", lambda m: [1, m("ckbytelist")], TypeError,
                                   msg("CPKCS11Lib_C_GetMechanismList", 3, "std::vector< unsigned long > &")),
    "mechanism list None": ("CPKCS11Lib_C_GetMechanismList", lambda m: [1, None], ValueError,
                            null("CPKCS11Lib_C_GetMechanismList", 3, "std::vector< unsigned long > &")),
    # record pointers
    "record of another kind": ("CPKCS11Lib_C_GetInfo", lambda m: [m("CK_SLOT_INFO")], TypeError,
                               msg("CPKCS11Lib_C_GetInfo", 2, "CK_INFO *")),
    "token record as an int": ("CPKCS11Lib_C_GetTokenInfo", lambda m: [1, 0], TypeError,
                               msg("CPKCS11Lib_C_GetTokenInfo", 3, "CK_TOKEN_INFO *")),
    # char const *
    "bytes path": ("CPKCS11Lib_Load", lambda m: [b"/x.so"], TypeError, msg("CPKCS11Lib_Load", 2, "char const *")),
    "path with a lone surrogate": ("CPKCS11Lib_Load", lambda m: ["/x\udc80.so"], TypeError,
                                   msg("CPKCS11Lib_Load", 2, "char const *")),
    "int path": ("CPKCS11Lib_Load", lambda m: [1], TypeError, msg("CPKCS11Lib_Load", 2, "char const *")),
    # the source of Duplicate
    "duplicate of a record": ("CPKCS11Lib_Duplicate", lambda m: [m("CK_INFO")], TypeError,
                              msg("CPKCS11Lib_Duplicate", 2, "CPKCS11Lib *")),
    # the slot of a slot event
    "event slot '1'": ("CPKCS11Lib_C_WaitForSlotEvent", lambda m: [1, "1"], TypeError,
                       msg("CPKCS11Lib_C_WaitForSlotEvent", 3, "unsigned long")),
    "event slot -1": ("CPKCS11Lib_C_WaitForSlotEvent", lambda m: [1, -1], OverflowError,
                      msg("CPKCS11Lib_C_WaitForSlotEvent", 3, "unsigned long")),
    "event slot as a record": ("CPKCS11Lib_C_WaitForSlotEvent", lambda m: [1, m("CK_INFO")], TypeError,
                               msg("CPKCS11Lib_C_WaitForSlotEvent", 3, "unsigned long")),
    "event flags -1": ("CPKCS11Lib_C_WaitForSlotEvent", lambda m: [-1, 0], OverflowError,
                       msg("CPKCS11Lib_C_WaitForSlotEvent", 2, "unsigned long")),
    # bool accepts True and False only
    "bool 0": ("CK_ATTRIBUTE_SMART_SetBool", lambda m: [tw.CKA_TOKEN, 0], TypeError,
               msg("CK_ATTRIBUTE_SMART_SetBool", 3, "bool")),
    "bool 1": ("CK_ATTRIBUTE_SMART_SetBool", lambda m: [tw.CKA_TOKEN, 1], TypeError,
               msg("CK_ATTRIBUTE_SMART_SetBool", 3, "bool")),
    "bool None": ("CK_ATTRIBUTE_SMART_SetBool", lambda m: [tw.CKA_TOKEN, None], TypeError,
                  msg("CK_ATTRIBUTE_SMART_SetBool", 3, "bool")),
}


@pytest.mark.parametrize("case", sorted(REFUSED))
def test_refused_arguments_raise_with_the_functions_message(lib, made, mock_provider, case):
    function, build, exception, message = REFUSED[case]
    target = made("CK_ATTRIBUTE_SMART") if function.startswith("CK_ATTRIBUTE_SMART") else lib
    with pytest.raises(exception) as raised:
        getattr(tw, function)(target, *build(made))
    assert type(raised.value) is exception
    assert str(raised.value) == message
    assert mock_provider.calls() == []


@pytest.mark.parametrize("function, args, message", [
    ("CPKCS11Lib_C_GetSlotInfo", (), "CPKCS11Lib_C_GetSlotInfo expected 3 arguments, got 0"),
    ("CPKCS11Lib_C_Finalize", (), "_Tarnwick.CPKCS11Lib_C_Finalize() takes exactly one argument (0 given)"),
    ("new_CPKCS11Lib", (None,), "_Tarnwick.new_CPKCS11Lib() takes no arguments (1 given)"),
    ("cdata", (), "cdata expected at least 1 arguments, got 0"),
    ("cdata", (None, 1, 2), "cdata expected at most 2 arguments, got 3"),
])
def test_arity_without_the_object(function, args, message):
    with pytest.raises(TypeError) as raised:
        getattr(tw, function)(*args)
    assert str(raised.value) == message


@pytest.mark.parametrize("function, args", [
    ("CPKCS11Lib_C_GetSlotInfo", (True, None)),
    ("CPKCS11Lib_C_GetSlotInfo", (ULONG_MAX, None)),
    ("CPKCS11Lib_C_GetSlotInfo", (Slot(3), None)),
    ("CPKCS11Lib_C_GetMechanismInfo", (0, ULONG_MAX, None)),
    ("CPKCS11Lib_C_CloseAllSessions", (False,)),
], ids=["True", "platform maximum", "int subclass", "maximum mechanism", "False"])
def test_accepted_integers_reach_the_prologue(lib, function, args):
    assert getattr(tw, function)(lib, *args) == NOT_INITIALIZED


@pytest.mark.parametrize("value, passed", [(True, 1), (ULONG_MAX, ULONG_MAX), (Slot(7), 7)],
                         ids=["True", "platform maximum", "int subclass"])
def test_an_unsigned_long_reaches_the_provider_unchanged(bound, mock_provider, value, passed):
    tw.CPKCS11Lib_C_GetSlotInfo(bound, value, None)
    assert mock_provider.last_call("C_GetSlotInfo")["slotID"] == passed


def test_a_failed_conversion_leaves_no_trace(bound, mock_provider, made):
    slots = made("ckulonglist", [4, 5])
    with pytest.raises(OverflowError):
        tw.CPKCS11Lib_C_GetSlotList(bound, 256, slots)
    box = made.box("CK_SESSION_HANDLE", 9)
    with pytest.raises(TypeError):
        tw.CPKCS11Lib_C_OpenSession(bound, 1, "6", box)
    assert items(slots, "ckulonglist") == [4, 5]
    assert tw.CK_SESSION_HANDLE_value(box) == 9
    assert mock_provider.calls() == []


# -- Finding the object behind a script value ----------------------------------

class Holder:
    def __init__(self, this):
        self.this = this


@pytest.mark.parametrize("shape", ["bare", "instance", "instance of an instance", "chain behind another type"])
def test_the_object_is_found_through_this_and_the_chain(made, shape):
    lib = made("CPKCS11Lib")
    if shape == "instance":
        value = Holder(lib)
    elif shape == "instance of an instance":
        value = Holder(Holder(lib))
    elif shape == "chain behind another type":
        value = made("CK_INFO")
        value.append(lib)
    else:
        value = lib
    assert tw.CPKCS11Lib_C_GetInfo(value, None) == NOT_INITIALIZED


@pytest.mark.parametrize("value", [object(), Holder(1), "lib", 1], ids=["object", "this is an int", "str", "int"])
def test_a_value_without_a_library_object_is_a_type_mismatch(value):
    with pytest.raises(TypeError) as raised:
        tw.CPKCS11Lib_C_GetInfo(value, None)
    assert str(raised.value) == msg("CPKCS11Lib_C_GetInfo", 1, "CPKCS11Lib *")


def test_a_record_behind_this_is_a_type_mismatch(made):
    with pytest.raises(TypeError, match=r"argument 1 of type 'CPKCS11Lib \*'"):
        tw.CPKCS11Lib_C_GetInfo(Holder(made("CK_INFO")), None)


# -- Results --------------------------------------------------------------------

SIGNED_CODES = [
    (0x7FFFFFFF, 2147483647),
    (0x80000000, -2147483648),
    (0x80000001, -2147483647),
    (0xFFFFFFFF, -1),
    (2**32, 2**32),
    (2**40 + 0x80000001, 2**40 + 0x80000001),
    (2**63 + 1, 2**63 + 1),
    (ULONG_MAX, ULONG_MAX),
]


@pytest.mark.parametrize("code, result", SIGNED_CODES, ids=lambda v: hex(v) if isinstance(v, int) else None)
def test_provider_codes_arrive_as_signed_32_bit_values_and_wider_ones_whole(bound, mock_provider, code, result):
    if code > ULONG_MAX:
        pytest.skip("wider than the platform's CK_ULONG")
    mock_provider.entry_returns("C_GetInfo", code)
    mock_provider.entry_returns("C_WaitForSlotEvent", code)
    assert tw.CPKCS11Lib_C_GetInfo(bound, None) == result
    assert tw.CPKCS11Lib_C_WaitForSlotEvent(bound, 1, 0) == [result, 0]


# Load's own -1 and -4 share its result with the codes, so only codes outside
# the top 2**31 values of CK_ULONG come back whole.
@pytest.mark.parametrize("code, result", SIGNED_CODES[:3] + SIGNED_CODES[4:7])
def test_load_reports_an_initialisation_code_by_the_same_rule(lib, mock_provider, provider_paths, code, result):
    if code > ULONG_MAX:
        pytest.skip("wider than the platform's CK_ULONG")
    mock_provider.entry_returns("C_Initialize", code)
    assert tw.CPKCS11Lib_Load(lib, provider_paths.mock) == result
    tw.CPKCS11Lib_Unload(lib)
