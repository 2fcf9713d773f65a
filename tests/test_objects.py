"""Object calls and the template conversion, judged by what the test provider
received (its call log) as well as by what came back to the script."""

import ctypes

import pytest

from ops_fixtures import (ATTR_SIZE, T, ULONG, ULONG_MAX, UNAVAILABLE, assert_memory_stays_flat, binary,
                          bound, call, flag, handle, nested, num, record_pointers, sent, session, signed32,
                          text, tw, ulong_bytes)

CKR_ARGUMENTS_BAD = 7
CKR_GENERAL_ERROR = 5
CKR_ATTRIBUTE_SENSITIVE = 0x11
CKR_ATTRIBUTE_TYPE_INVALID = 0x12


def entry(attribute):
    """(type, value bytes) of an attribute or list element."""
    return attribute.GetType(), bytes(attribute.GetBin())


@pytest.fixture
def obj():
    return handle(100)


# -- argument checking -------------------------------------------------------

# Each call with valid arguments after the library object, and the type text of
# every one of them.
OBJECT_CALLS = {
    "C_CreateObject": (lambda s, o: [s, [], T.CK_OBJECT_HANDLE()],
                       ["CK_SESSION_HANDLE", "std::vector< CK_ATTRIBUTE_SMART >", "CK_OBJECT_HANDLE &"]),
    "C_DestroyObject": (lambda s, o: [s, o], ["CK_SESSION_HANDLE", "CK_OBJECT_HANDLE"]),
    "C_GetObjectSize": (lambda s, o: [s, o, T.CK_OBJECT_HANDLE()],
                        ["CK_SESSION_HANDLE", "CK_OBJECT_HANDLE", "unsigned long *"]),
    "C_GetAttributeValue": (lambda s, o: [s, o, T.ckattrlist()],
                            ["CK_SESSION_HANDLE", "CK_OBJECT_HANDLE", "std::vector< CK_ATTRIBUTE_SMART > &"]),
    "C_SetAttributeValue": (lambda s, o: [s, o, []],
                            ["CK_SESSION_HANDLE", "CK_OBJECT_HANDLE", "std::vector< CK_ATTRIBUTE_SMART >"]),
    "C_FindObjectsInit": (lambda s, o: [s, T.ckattrlist()],
                          ["CK_SESSION_HANDLE", "std::vector< CK_ATTRIBUTE_SMART > &"]),
    "C_FindObjects": (lambda s, o: [s, T.ckulonglist([0])],
                      ["CK_SESSION_HANDLE", "std::vector< unsigned long > &"]),
    "C_FindObjectsFinal": (lambda s, o: [s], ["CK_SESSION_HANDLE"]),
}

ARGUMENT_CASES = [(name, position) for name, (_, texts) in OBJECT_CALLS.items()
                  for position in range(2, len(texts) + 2)]


@pytest.mark.parametrize("name,position", ARGUMENT_CASES)
def test_a_wrong_kind_of_argument_names_its_type_and_reaches_no_provider(
        bound, session, obj, mock_provider, name, position):
    build, texts = OBJECT_CALLS[name]
    args = build(session, obj)
    args[position - 2] = T.CK_MECHANISM()
    with pytest.raises(TypeError) as err:
        call(name, bound, *args)
    assert str(err.value) == (f"in method 'CPKCS11Lib_{name}', argument {position} "
                              f"of type '{texts[position - 2]}'")
    assert mock_provider.calls() == []


@pytest.mark.parametrize("name,position", [c for c in ARGUMENT_CASES
                                           if OBJECT_CALLS[c[0]][1][c[1] - 2] != "unsigned long *"])
def test_none_is_refused_by_every_argument_but_the_size_pointer(
        bound, session, obj, mock_provider, name, position):
    build, texts = OBJECT_CALLS[name]
    type_text = texts[position - 2]
    args = build(session, obj)
    args[position - 2] = None
    by_value_list = type_text == "std::vector< CK_ATTRIBUTE_SMART >"
    with pytest.raises(TypeError if by_value_list else ValueError) as err:
        call(name, bound, *args)
    message = f"in method 'CPKCS11Lib_{name}', argument {position} of type '{type_text}'"
    assert str(err.value) == (message if by_value_list else "invalid null reference " + message)
    assert mock_provider.calls() == []


@pytest.mark.parametrize("name", ["C_GetAttributeValue", "C_FindObjectsInit"])
def test_templates_taken_by_reference_refuse_a_plain_sequence(bound, session, obj, name):
    args = OBJECT_CALLS[name][0](session, obj)
    args[-1] = [text(tw.CKA_LABEL, "x")]
    with pytest.raises(TypeError, match=r"argument \d of type 'std::vector< CK_ATTRIBUTE_SMART > &'"):
        call(name, bound, *args)


@pytest.mark.parametrize("name", OBJECT_CALLS)
def test_without_a_provider_every_call_answers_400_and_touches_nothing(lib, obj, name):
    args = OBJECT_CALLS[name][0](T.CK_SESSION_HANDLE(), obj)
    out = args[-1]
    if isinstance(out, T.CK_OBJECT_HANDLE):
        out.assign(77)
    elif isinstance(out, T.ckattrlist):
        out.push_back(binary(tw.CKA_VALUE, b"abc"))
    assert call(name, lib, *args) == 0x190
    if isinstance(out, T.CK_OBJECT_HANDLE):
        assert out.value() == 77
    elif isinstance(out, T.ckattrlist):
        assert [entry(a) for a in out] == [(tw.CKA_VALUE, b"abc")]
    elif isinstance(out, T.ckulonglist):
        assert list(out) == [0]


# -- the template conversion -------------------------------------------------

KINDS = [
    pytest.param(lambda: num(tw.CKA_CLASS, 3), (tw.CKA_CLASS, ulong_bytes(3)), id="number"),
    pytest.param(lambda: num(tw.CKA_VALUE_LEN, ULONG_MAX), (tw.CKA_VALUE_LEN, b"\xff" * ULONG),
                 id="number-max"),
    pytest.param(lambda: flag(tw.CKA_TOKEN, True), (tw.CKA_TOKEN, b"\x01"), id="bool"),
    pytest.param(lambda: text(tw.CKA_LABEL, "gr\u00fc\u00df"), (tw.CKA_LABEL, "gr\u00fc\u00df".encode()),
                 id="text"),
    pytest.param(lambda: binary(tw.CKA_ID, b"\x00\x01\xfe"), (tw.CKA_ID, b"\x00\x01\xfe"), id="bytes"),
    pytest.param(lambda: binary(0x80000001, b"v"), (0x80000001, b"v"), id="vendor"),
]

# The calls that send a template without reading it back, and the log field
# under which the provider logs it.
SENDERS = {
    "C_CreateObject": (lambda p, s, o, t: call("C_CreateObject", p, s, t, T.CK_OBJECT_HANDLE()), "pTemplate"),
    "C_SetAttributeValue": (lambda p, s, o, t: call("C_SetAttributeValue", p, s, o, t), "pTemplate"),
    "C_FindObjectsInit": (lambda p, s, o, t: call("C_FindObjectsInit", p, s, T.ckattrlist(t)), "pTemplate"),
}


@pytest.fixture
def created(bound, session, mock_provider):
    """An object the provider holds, so C_SetAttributeValue succeeds."""
    box = T.CK_OBJECT_HANDLE()
    assert call("C_CreateObject", bound, session, [num(tw.CKA_CLASS, 0)], box) == 0
    mock_provider.clear_log()
    return box


@pytest.mark.parametrize("sender", SENDERS)
@pytest.mark.parametrize("make,expected", KINDS)
def test_every_value_is_copied_byte_for_byte(bound, session, created, mock_provider, sender, make,
                                             expected):
    send, field = SENDERS[sender]
    assert send(bound, session, created, [make()]) == 0
    (record,) = mock_provider.last_call(sender)[field]
    assert sent(record) == (expected[0], False, len(expected[1]), expected[1].hex())


@pytest.mark.parametrize("sender", SENDERS)
def test_empty_values_go_as_null_and_zero_and_an_empty_list_as_a_null_array(
        bound, session, created, mock_provider, sender):
    send, field = SENDERS[sender]
    send(bound, session, created, [binary(tw.CKA_VALUE), text(tw.CKA_LABEL, "")])
    log = mock_provider.last_call(sender)
    assert [sent(r) for r in log[field]] == [(tw.CKA_VALUE, True, 0, None), (tw.CKA_LABEL, True, 0, None)]
    assert log["ulCount"] == 2
    send(bound, session, created, [])
    log = mock_provider.last_call(sender)
    assert log[field + "_null"] is True and log["ulCount"] == 0


def test_a_nested_template_reaches_the_provider_as_records_pointing_at_copies(
        bound, session, mock_provider):
    inner = [num(tw.CKA_CLASS, 4), flag(tw.CKA_ENCRYPT, True)]
    wrap = nested(tw.CKA_WRAP_TEMPLATE, inner)
    assert call("C_CreateObject", bound, session, [wrap], T.CK_OBJECT_HANDLE()) == 0
    (record,) = mock_provider.last_call("C_CreateObject")["pTemplate"]
    assert record["ulValueLen"] == 2 * ATTR_SIZE
    assert [sent(r) for r in record["nested"]] == [
        (tw.CKA_CLASS, False, ULONG, ulong_bytes(4).hex()),
        (tw.CKA_ENCRYPT, False, 1, "01"),
    ]
    received = record_pointers(bytes.fromhex(record["value"]))
    own = record_pointers(bytes(wrap.GetBin()))
    assert all(received) and all(own)
    assert not set(received) & set(own), "the provider must get copies, not the attribute's buffers"


def test_templates_nest_two_deep_with_empty_inner_values(bound, session, created, mock_provider):
    deepest = [text(tw.CKA_LABEL, "ab"), binary(tw.CKA_VALUE)]
    middle = [num(tw.CKA_KEY_TYPE, 0x1F), nested(tw.CKA_UNWRAP_TEMPLATE, deepest)]
    outer = nested(tw.CKA_WRAP_TEMPLATE, middle)
    assert call("C_SetAttributeValue", bound, session, created, [outer]) == 0
    (record,) = mock_provider.last_call("C_SetAttributeValue")["pTemplate"]
    key_type, unwrap = record["nested"]
    assert sent(key_type) == (tw.CKA_KEY_TYPE, False, ULONG, ulong_bytes(0x1F).hex())
    assert (unwrap["type"], unwrap["ulValueLen"]) == (tw.CKA_UNWRAP_TEMPLATE, 2 * ATTR_SIZE)
    assert [sent(r) for r in unwrap["nested"]] == [
        (tw.CKA_LABEL, False, 2, b"ab".hex()),
        (tw.CKA_VALUE, True, 0, None),
    ]


def test_a_very_deep_nesting_is_sent_without_exhausting_anything(bound, session, created,
                                                                 mock_provider):
    attr = text(tw.CKA_LABEL, "core")
    for level in range(200):
        attr = nested(tw.CKA_WRAP_TEMPLATE if level % 2 else tw.CKA_UNWRAP_TEMPLATE, [attr])
    assert call("C_SetAttributeValue", bound, session, created, [attr]) == 0
    record = mock_provider.last_call("C_SetAttributeValue")["pTemplate"][0]
    for _ in range(4):  # as deep as the provider's log goes
        (record,) = record["nested"]
    assert record["ulValueLen"] == ATTR_SIZE


def test_an_image_whose_pointers_the_module_does_not_own_is_sent_as_plain_bytes(
        bound, session, mock_provider):
    # A script can put any address into an image; the module must neither
    # follow nor rewrite it. This one is valid, so the provider can read it.
    foreign = ctypes.create_string_buffer(b"xyz", 3)
    image = bytes(ulong_bytes(tw.CKA_LABEL)) + bytes(ctypes.c_void_p(ctypes.addressof(foreign))) \
        + bytes(ulong_bytes(3))
    assert len(image) == ATTR_SIZE
    attr = binary(tw.CKA_WRAP_TEMPLATE, image)
    call("C_CreateObject", bound, session, [attr], T.CK_OBJECT_HANDLE())
    (record,) = mock_provider.last_call("C_CreateObject")["pTemplate"]
    assert record["value"] == image.hex()
    assert record["nested"][0]["value"] == b"xyz".hex()


def test_create_object_accepts_a_plain_sequence(bound, session, mock_provider):
    box = T.CK_OBJECT_HANDLE()
    mock_provider.next_object_handle_is(4242)
    assert call("C_CreateObject", bound, session, (text(tw.CKA_LABEL, "k"), num(tw.CKA_CLASS, 0)), box) == 0
    assert box.value() == 4242
    assert [r["type"] for r in mock_provider.last_call("C_CreateObject")["pTemplate"]] == [
        tw.CKA_LABEL, tw.CKA_CLASS]


# -- C_CreateObject writes its box -------------------------------------------

@pytest.mark.parametrize("rv,written,expected", [
    (None, None, 555),          # success: the new handle
    (CKR_GENERAL_ERROR, 999, 999),   # failure, the provider wrote a handle anyway
    (CKR_GENERAL_ERROR, None, 77),   # failure, nothing written: the old value stays
    (0x80000003, None, 77),
])
def test_create_object_stores_the_handle_variable_on_every_path(bound, session, mock_provider, rv,
                                                                written, expected):
    box = T.CK_OBJECT_HANDLE()
    box.assign(77)
    mock_provider.next_object_handle_is(555)
    if rv is not None:
        mock_provider.entry_returns("C_CreateObject", rv)
    if written is not None:
        mock_provider.writes_handle_on_error(written)
    assert call("C_CreateObject", bound, session, [text(tw.CKA_LABEL, "x")], box) == signed32(rv or 0)
    assert mock_provider.last_call("C_CreateObject")["phObject"] == 77  # starts with the box's value
    assert box.value() == expected


def test_destroy_object_passes_both_handles(bound, session, created, mock_provider):
    assert call("C_DestroyObject", bound, session, created) == 0
    log = mock_provider.last_call("C_DestroyObject")
    assert (log["hSession"], log["hObject"]) == (session.value(), created.value())
    assert call("C_DestroyObject", bound, session, created) == 0x82


# -- C_GetObjectSize ---------------------------------------------------------

@pytest.mark.parametrize("make_out", [
    pytest.param(lambda: (T.CK_SESSION_HANDLE(),) * 2, id="session-box"),
    pytest.param(lambda: (T.CK_OBJECT_HANDLE(),) * 2, id="object-box"),
    pytest.param(lambda: (T.CK_EXTRACT_PARAMS(),) * 2, id="extract-box"),
    pytest.param(lambda: (lambda b: (b, b.cast()))(T.CK_OBJECT_HANDLE()), id="raw-pointer"),
])
@pytest.mark.parametrize("size", [1234, ULONG_MAX - 1])
def test_get_object_size_writes_into_any_box_or_raw_pointer(bound, session, obj, mock_provider,
                                                            make_out, size):
    box, argument = make_out()
    box.assign(9)
    mock_provider.object_size_is(size)
    assert call("C_GetObjectSize", bound, session, obj, argument) == 0
    log = mock_provider.last_call("C_GetObjectSize")
    assert (log["pulSize_null"], log["pulSize"], log["hObject"]) == (False, 9, 100)
    assert box.value() == size


def test_get_object_size_with_none_passes_a_null_pointer(bound, session, obj, mock_provider):
    assert call("C_GetObjectSize", bound, session, obj, None) == CKR_ARGUMENTS_BAD
    assert mock_provider.last_call("C_GetObjectSize")["pulSize_null"] is True


# -- C_GetAttributeValue and its read-back -----------------------------------

def test_two_calls_read_attributes_of_unknown_length(bound, session, obj, mock_provider):
    mock_provider.attribute_reports_length(tw.CKA_LABEL, 5)
    mock_provider.attribute_has_value(tw.CKA_LABEL, b"hello")
    mock_provider.attribute_fails_with(tw.CKA_VALUE, CKR_ATTRIBUTE_TYPE_INVALID)
    template = T.ckattrlist([binary(tw.CKA_LABEL), binary(tw.CKA_VALUE)])

    assert call("C_GetAttributeValue", bound, session, obj, template) == CKR_ATTRIBUTE_TYPE_INVALID
    first = mock_provider.last_call("C_GetAttributeValue")["pTemplate"]
    assert [sent(r) for r in first] == [(tw.CKA_LABEL, True, 0, None), (tw.CKA_VALUE, True, 0, None)]
    assert [entry(a) for a in template] == [(tw.CKA_LABEL, bytes(5)), (tw.CKA_VALUE, b"")]

    assert call("C_GetAttributeValue", bound, session, obj, template) == CKR_ATTRIBUTE_TYPE_INVALID
    second = mock_provider.last_call("C_GetAttributeValue")["pTemplate"]
    assert [sent(r) for r in second] == [(tw.CKA_LABEL, False, 5, bytes(5).hex()),
                                         (tw.CKA_VALUE, True, 0, None)]
    assert [entry(a) for a in template] == [(tw.CKA_LABEL, b"hello"), (tw.CKA_VALUE, b"")]
    assert template[0].GetString() == "hello"


def test_unavailable_information_empties_an_entry_that_had_a_value(bound, session, obj, mock_provider):
    mock_provider.attribute_reports_length(tw.CKA_VALUE, UNAVAILABLE)
    template = T.ckattrlist([binary(tw.CKA_VALUE, b"old bytes")])
    assert call("C_GetAttributeValue", bound, session, obj, template) == 0
    assert entry(template[0]) == (tw.CKA_VALUE, b"")


def test_a_sensitive_attribute_still_rewrites_every_entry(bound, session, obj, mock_provider):
    mock_provider.attribute_fails_with(tw.CKA_VALUE, CKR_ATTRIBUTE_SENSITIVE)
    mock_provider.attribute_has_value(tw.CKA_ID, b"abc")
    template = T.ckattrlist([binary(tw.CKA_VALUE, b"\x01\x02\x03\x04"), T.CK_ATTRIBUTE_SMART()])
    template[1].SetType(tw.CKA_ID)
    template[1].Reserve(8)
    assert call("C_GetAttributeValue", bound, session, obj, template) == CKR_ATTRIBUTE_SENSITIVE
    assert [entry(a) for a in template] == [(tw.CKA_VALUE, b""), (tw.CKA_ID, b"abc")]


def test_entries_the_provider_leaves_alone_come_back_with_their_bytes(bound, session, obj,
                                                                      mock_provider):
    mock_provider.entry_returns("C_GetAttributeValue", CKR_GENERAL_ERROR)  # touches nothing
    values = [num(tw.CKA_CLASS, 2), flag(tw.CKA_TOKEN, False), text(tw.CKA_LABEL, "keep"),
              binary(tw.CKA_VALUE), binary(tw.CKA_ID, bytes(range(40)))]
    expected = [entry(a) for a in values]
    template = T.ckattrlist(values)
    assert call("C_GetAttributeValue", bound, session, obj, template) == CKR_GENERAL_ERROR
    assert [entry(a) for a in template] == expected


def test_an_empty_list_reads_with_a_null_array(bound, session, obj, mock_provider):
    mock_provider.entry_returns("C_GetAttributeValue", 0x80000001)
    template = T.ckattrlist()
    assert call("C_GetAttributeValue", bound, session, obj, template) == signed32(0x80000001)
    log = mock_provider.last_call("C_GetAttributeValue")
    assert (log["pTemplate_null"], log["ulCount"]) == (True, 0)
    assert len(template) == 0


@pytest.mark.parametrize("reported", [9, 40, 4096])
def test_a_length_beyond_the_buffer_sent_gives_zero_bytes_never_what_lies_past_it(
        bound, session, obj, mock_provider, reported):
    # The provider writes the 8 bytes it was given and claims more.
    mock_provider.attribute_reports_length(tw.CKA_VALUE, reported)
    mock_provider.attribute_has_value(tw.CKA_VALUE, b"\xab" * 8)
    template = T.ckattrlist([binary(tw.CKA_VALUE, b"\xcd" * 8), text(tw.CKA_LABEL, "tail")])
    mock_provider.attribute_reports_length(tw.CKA_LABEL, 4)
    call("C_GetAttributeValue", bound, session, obj, template)
    assert mock_provider.last_call("C_GetAttributeValue")["pTemplate"][0]["ulValueLen"] == 8
    assert entry(template[0]) == (tw.CKA_VALUE, bytes(reported))
    assert entry(template[1]) == (tw.CKA_LABEL, b"tail")


def test_a_length_too_large_to_allocate_raises_and_leaves_the_whole_list(bound, session, obj,
                                                                         mock_provider):
    mock_provider.attribute_has_value(tw.CKA_LABEL, b"abc")
    mock_provider.attribute_reports_length(tw.CKA_VALUE, ULONG_MAX - 1)
    template = T.ckattrlist([text(tw.CKA_LABEL, "zzz"), binary(tw.CKA_VALUE)])
    with pytest.raises(MemoryError):
        call("C_GetAttributeValue", bound, session, obj, template)
    assert [entry(a) for a in template] == [(tw.CKA_LABEL, b"zzz"), (tw.CKA_VALUE, b"")]


def test_a_nested_entry_read_back_points_at_buffers_that_outlive_the_call(bound, session, obj,
                                                                          mock_provider):
    inner = [text(tw.CKA_LABEL, "inner"), num(tw.CKA_CLASS, 3)]
    wrap = nested(tw.CKA_WRAP_TEMPLATE, inner)
    image = bytes(wrap.GetBin())
    mock_provider.attribute_reports_length(tw.CKA_WRAP_TEMPLATE, len(image))  # buffer left as sent
    template = T.ckattrlist([wrap])
    assert call("C_GetAttributeValue", bound, session, obj, template) == 0
    back = bytes(template[0].GetBin())
    assert len(back) == 2 * ATTR_SIZE
    # Equal contents share one long-lived buffer, so the image is the one built by SetList.
    assert back == image
    # Sending it again lets the provider read the inner values (the call's own
    # buffers are gone by now).
    call("C_SetAttributeValue", bound, session, obj, [template[0]])
    (record,) = mock_provider.last_call("C_SetAttributeValue")["pTemplate"]
    assert [sent(r)[3] for r in record["nested"]] == [b"inner".hex(), ulong_bytes(3).hex()]


def test_inner_receive_buffers_and_empty_inner_values_survive_a_read_back(
        bound, session, created, mock_provider):
    inner = T.CK_ATTRIBUTE_SMART()
    inner.SetType(tw.CKA_LABEL)
    inner.Reserve(4)
    template = T.ckattrlist([nested(tw.CKA_UNWRAP_TEMPLATE, [inner, binary(tw.CKA_VALUE)])])
    mock_provider.attribute_reports_length(tw.CKA_UNWRAP_TEMPLATE, 2 * ATTR_SIZE)
    assert call("C_GetAttributeValue", bound, session, created, template) == 0
    call("C_SetAttributeValue", bound, session, created, [template[0]])
    (record,) = mock_provider.last_call("C_SetAttributeValue")["pTemplate"]
    assert [sent(r) for r in record["nested"]] == [(tw.CKA_LABEL, False, 4, bytes(4).hex()),
                                                   (tw.CKA_VALUE, True, 0, None)]


# -- searching ---------------------------------------------------------------

def test_find_objects_with_an_empty_list_answers_7_without_the_provider(bound, session, mock_provider):
    handles = T.ckulonglist()
    assert call("C_FindObjects", bound, session, handles) == CKR_ARGUMENTS_BAD
    assert mock_provider.calls("C_FindObjects") == []
    assert list(handles) == []


@pytest.mark.parametrize("placeholders,found,overreport,expected", [
    (10, [7, 8, 9], False, [7, 8, 9]),
    (3, [1, 2, 3, 4, 5, 6], True, [1, 2, 3]),     # reports 6, only 3 fit
    (2, [ULONG_MAX, 5], False, [ULONG_MAX, 5]),
    (4, [], False, []),
])
def test_find_objects_fills_the_list_with_what_was_found(bound, session, mock_provider, placeholders,
                                                         found, overreport, expected):
    mock_provider.find_reports(found)
    mock_provider.find_overreports_count(overreport)
    assert call("C_FindObjectsInit", bound, session, T.ckattrlist()) == 0
    handles = T.ckulonglist([0xDEAD] * placeholders)
    assert call("C_FindObjects", bound, session, handles) == 0
    log = mock_provider.last_call("C_FindObjects")
    assert (log["phObject_null"], log["ulMaxObjectCount"]) == (False, placeholders)
    assert list(handles) == expected


@pytest.mark.parametrize("rv", [CKR_GENERAL_ERROR, 0x80000000])
def test_find_objects_leaves_the_list_empty_on_errors(bound, session, mock_provider, rv):
    mock_provider.entry_returns("C_FindObjects", rv)
    mock_provider.writes_length_on_error(3)
    handles = T.ckulonglist([1, 2, 3])
    assert call("C_FindObjects", bound, session, handles) == signed32(rv)
    assert list(handles) == []


def test_a_search_finds_created_objects_by_template(bound, session, mock_provider):
    made = []
    for label in ("a", "b", "a"):
        box = T.CK_OBJECT_HANDLE()
        assert call("C_CreateObject", bound, session, [text(tw.CKA_LABEL, label), flag(tw.CKA_TOKEN, True)],
                    box) == 0
        made.append(box.value())
    wanted = T.ckattrlist([text(tw.CKA_LABEL, "a")])
    assert call("C_FindObjectsInit", bound, session, wanted) == 0
    assert sent(mock_provider.last_call("C_FindObjectsInit")["pTemplate"][0]) == (
        tw.CKA_LABEL, False, 1, b"a".hex())
    assert entry(wanted[0]) == (tw.CKA_LABEL, b"a")  # not read back
    handles = T.ckulonglist([0] * 10)
    assert call("C_FindObjects", bound, session, handles) == 0
    assert sorted(handles) == [made[0], made[2]]
    assert call("C_FindObjectsFinal", bound, session) == 0
    assert mock_provider.last_call("C_FindObjectsFinal")["hSession"] == session.value()


# -- memory ------------------------------------------------------------------

@pytest.mark.measures_rss
def test_template_calls_keep_memory_flat(bound, session, mock_provider):
    mock_provider.attribute_reports_length(tw.CKA_LABEL, 5)
    mock_provider.attribute_has_value(tw.CKA_LABEL, b"hello")

    value = binary(tw.CKA_VALUE, bytes(4096))

    def round_():
        inner = [text(tw.CKA_LABEL, "inner"), nested(tw.CKA_UNWRAP_TEMPLATE, [flag(tw.CKA_SIGN, True)])]
        template = [num(tw.CKA_CLASS, 4), value, nested(tw.CKA_WRAP_TEMPLATE, inner)]
        box = T.CK_OBJECT_HANDLE()
        call("C_CreateObject", bound, session, template, box)
        read = T.ckattrlist([binary(tw.CKA_LABEL), nested(tw.CKA_WRAP_TEMPLATE, inner)])
        call("C_GetAttributeValue", bound, session, box, read)
        call("C_GetAttributeValue", bound, session, box, read)
        call("C_SetAttributeValue", bound, session, box, template)
        call("C_FindObjectsInit", bound, session, T.ckattrlist(template))
        call("C_FindObjectsFinal", bound, session)
        call("C_DestroyObject", bound, session, box)

    assert_memory_stays_flat(round_, mock_provider, warm_up=500)
