"""Creating, finding, reading, changing and destroying objects on SoftHSM2,
nested attribute templates included."""
import ctypes
import secrets

import pytest

import _Tarnwick as P
import Tarnwick
from pkcs11_layouts import CK_ATTRIBUTE, CK_ULONG, ULONG_MAX
from softhsm_fixtures import find_objects, mechanism, object_box, read_attributes, template

pytestmark = pytest.mark.softhsm

CKR_ACTION_PROHIBITED = 0x1B  # newer than the module's constant table


def ulong_bytes(n):
    return bytes(CK_ULONG(n))


def records(image):
    """The CK_ATTRIBUTE records of an attribute-list image."""
    size = ctypes.sizeof(CK_ATTRIBUTE)
    assert len(image) % size == 0
    return [CK_ATTRIBUTE.from_buffer_copy(image, off) for off in range(0, len(image), size)]


def data_template(app, label="a data object", value=b"\x00hello\xff", token=False, private=False, **extra):
    # SoftHSM2 makes objects private unless told otherwise.
    pairs = [(P.CKA_CLASS, P.CKO_DATA), (P.CKA_TOKEN, token), (P.CKA_PRIVATE, private),
             (P.CKA_LABEL, label), (P.CKA_APPLICATION, app), (P.CKA_VALUE, value)]
    pairs += [(getattr(P, "CKA_" + k.upper()), v) for k, v in extra.items()]
    return template(*pairs)


@pytest.fixture
def app():
    """An application name of its own, so searches see only this test's objects."""
    return "tarnwick-" + secrets.token_hex(4)


def create(lib, session, attrs):
    obj = Tarnwick.CK_OBJECT_HANDLE()
    rv = P.CPKCS11Lib_C_CreateObject(lib, session, attrs, obj)
    assert rv == P.CKR_OK, hex(rv)
    assert obj.value() != 0
    return obj


# ---------------------------------------------------------------- create, read, find

@pytest.mark.parametrize("token", [False, True])
def test_create_and_read_a_data_object(softhsm, softhsm_session, app, token):
    lib, s = softhsm.lib, softhsm_session
    obj = create(lib, s, data_template(app, label="Grüße", token=token))

    attrs = template((P.CKA_LABEL, None), (P.CKA_VALUE, None), (P.CKA_APPLICATION, None),
                     (P.CKA_CLASS, None), (P.CKA_TOKEN, None), (P.CKA_PRIVATE, None))
    # First call: empty values ask for lengths, answered as zero bytes.
    assert P.CPKCS11Lib_C_GetAttributeValue(lib, s, obj, attrs) == P.CKR_OK
    assert [a.GetLen() for a in attrs] == [len("Grüße".encode()), 7, len(app), ctypes.sizeof(CK_ULONG), 1, 1]
    assert all(set(a.GetBin()) <= {0} for a in attrs)
    # Second call: buffers of those lengths receive the values.
    assert P.CPKCS11Lib_C_GetAttributeValue(lib, s, obj, attrs) == P.CKR_OK
    label, value, application, cls, tok, private = attrs
    assert label.GetString() == "Grüße"
    assert bytes(value.GetBin()) == b"\x00hello\xff"
    assert application.GetString() == app
    assert cls.GetNum() == P.CKO_DATA and bytes(cls.GetBin()) == ulong_bytes(P.CKO_DATA)
    assert tok.GetBool() is token
    assert private.GetBool() is False
    assert [a.GetType() for a in attrs] == [P.CKA_LABEL, P.CKA_VALUE, P.CKA_APPLICATION,
                                            P.CKA_CLASS, P.CKA_TOKEN, P.CKA_PRIVATE]
    if token:
        assert P.CPKCS11Lib_C_DestroyObject(lib, s, obj) == P.CKR_OK


def test_create_from_a_plain_sequence(softhsm, softhsm_session, app):
    attrs = list(data_template(app, value=b"seq"))
    obj = create(softhsm.lib, softhsm_session, attrs)
    assert read_attributes(softhsm.lib, softhsm_session, obj, P.CKA_VALUE) == {P.CKA_VALUE: b"seq"}


def test_create_refused_leaves_the_box(softhsm, softhsm_session, app):
    # A private object needs a logged-in user.
    obj = object_box(12345)
    rv = P.CPKCS11Lib_C_CreateObject(softhsm.lib, softhsm_session, data_template(app, private=True), obj)
    assert rv == P.CKR_USER_NOT_LOGGED_IN
    assert obj.value() == 12345


def test_private_object_after_login(softhsm, softhsm_user_session, app):
    lib, s = softhsm.lib, softhsm_user_session
    obj = create(lib, s, data_template(app, private=True))
    assert read_attributes(lib, s, obj, P.CKA_PRIVATE)[P.CKA_PRIVATE] == b"\x01"


@pytest.mark.parametrize("attr_type, expected_rv", [
    (0x7FFFFFF0, P.CKR_ATTRIBUTE_TYPE_INVALID),  # a type SoftHSM2 does not know
    (P.CKA_MODULUS, P.CKR_ATTRIBUTE_TYPE_INVALID),  # not an attribute of a data object
])
def test_unavailable_attribute_is_emptied_others_filled(softhsm, softhsm_session, app, attr_type, expected_rv):
    lib, s = softhsm.lib, softhsm_session
    obj = create(lib, s, data_template(app, label="label"))
    attrs = template((P.CKA_LABEL, None), (attr_type, b"old bytes"))
    assert P.CPKCS11Lib_C_GetAttributeValue(lib, s, obj, attrs) == expected_rv
    # Every entry is rewritten whatever the code: the label got its length,
    # the unknown one came back unavailable and is empty now, type kept.
    assert attrs[0].GetLen() == 5
    assert attrs[1].GetLen() == 0 and attrs[1].GetType() == attr_type
    assert P.CPKCS11Lib_C_GetAttributeValue(lib, s, obj, attrs) == expected_rv
    assert attrs[0].GetString() == "label"


def test_receive_buffer_too_small(softhsm, softhsm_session, app):
    lib, s = softhsm.lib, softhsm_session
    obj = create(lib, s, data_template(app, label="a longer label"))
    attrs = template((P.CKA_LABEL, None), (P.CKA_VALUE, None))
    attrs[0].Reserve(3)
    attrs[1].Reserve(64)
    assert P.CPKCS11Lib_C_GetAttributeValue(lib, s, obj, attrs) == P.CKR_BUFFER_TOO_SMALL
    # The short buffer is reported unavailable; the big one is cut to the value.
    assert attrs[0].GetLen() == 0
    assert bytes(attrs[1].GetBin()) == b"\x00hello\xff"


def test_sensitive_value_is_not_read(softhsm, softhsm_user_session):
    lib, s = softhsm.lib, softhsm_user_session
    key = Tarnwick.CK_OBJECT_HANDLE()
    rv = P.CPKCS11Lib_C_GenerateKey(lib, s, mechanism(P.CKM_AES_KEY_GEN),
                                    template((P.CKA_VALUE_LEN, 16), (P.CKA_SENSITIVE, True)), key)
    assert rv == P.CKR_OK
    attrs = template((P.CKA_VALUE, None), (P.CKA_VALUE_LEN, None))
    assert P.CPKCS11Lib_C_GetAttributeValue(lib, s, key, attrs) == P.CKR_ATTRIBUTE_SENSITIVE
    assert attrs[0].GetLen() == 0
    assert attrs[1].GetLen() == ctypes.sizeof(CK_ULONG)
    assert P.CPKCS11Lib_C_GetAttributeValue(lib, s, key, attrs) == P.CKR_ATTRIBUTE_SENSITIVE
    assert attrs[1].GetNum() == 16


def test_find_with_placeholder_lists(softhsm, softhsm_session, app):
    lib, s = softhsm.lib, softhsm_session
    made = sorted(create(lib, s, data_template(app, label=f"n{i}")).value() for i in range(3))
    other = create(lib, s, data_template(app + "-other")).value()

    query = template((P.CKA_CLASS, P.CKO_DATA), (P.CKA_APPLICATION, app))
    assert P.CPKCS11Lib_C_FindObjectsInit(lib, s, query) == P.CKR_OK
    handles = Tarnwick.ckulonglist([0] * 10)
    assert P.CPKCS11Lib_C_FindObjects(lib, s, handles) == P.CKR_OK
    assert sorted(handles) == made
    assert P.CPKCS11Lib_C_FindObjects(lib, s, handles) == P.CKR_OK
    assert len(handles) == 0  # exhausted
    assert P.CPKCS11Lib_C_FindObjectsFinal(lib, s) == P.CKR_OK

    # A list of two asks for at most two at a time.
    assert P.CPKCS11Lib_C_FindObjectsInit(lib, s, query) == P.CKR_OK
    seen = []
    for expected in (2, 1, 0):
        handles = Tarnwick.ckulonglist([0, 0])
        assert P.CPKCS11Lib_C_FindObjects(lib, s, handles) == P.CKR_OK
        assert len(handles) == expected
        seen += handles
    assert sorted(seen) == made
    # An empty list is refused without reaching the provider, whose search goes on.
    empty = Tarnwick.ckulonglist()
    assert P.CPKCS11Lib_C_FindObjects(lib, s, empty) == P.CKR_ARGUMENTS_BAD
    assert P.CPKCS11Lib_C_FindObjectsFinal(lib, s) == P.CKR_OK

    assert other not in find_objects(lib, s, query)
    # An empty template matches every object.
    everything = find_objects(lib, s, Tarnwick.ckattrlist(), most=64)
    assert set(made) | {other} <= set(everything)


def test_find_objects_without_init(softhsm, softhsm_session):
    handles = Tarnwick.ckulonglist([0] * 4)
    assert P.CPKCS11Lib_C_FindObjects(softhsm.lib, softhsm_session, handles) == P.CKR_OPERATION_NOT_INITIALIZED
    assert len(handles) == 0


# ---------------------------------------------------------------- change, size, destroy

def test_set_attribute_value(softhsm, softhsm_session, app):
    lib, s = softhsm.lib, softhsm_session
    obj = create(lib, s, data_template(app))
    change = template((P.CKA_LABEL, "renamed"))
    assert P.CPKCS11Lib_C_SetAttributeValue(lib, s, obj, change) == P.CKR_OK
    assert change[0].GetString() == "renamed"  # the script's list is not changed
    # SoftHSM2 keeps a data object's value fixed once created.
    rv = P.CPKCS11Lib_C_SetAttributeValue(lib, s, obj, template((P.CKA_VALUE, b"new value bytes")))
    assert rv == P.CKR_ATTRIBUTE_READ_ONLY
    got = read_attributes(lib, s, obj, P.CKA_LABEL, P.CKA_VALUE, P.CKA_APPLICATION)
    assert got == {P.CKA_LABEL: b"renamed", P.CKA_VALUE: b"\x00hello\xff", P.CKA_APPLICATION: app.encode()}
    assert find_objects(lib, s, template((P.CKA_LABEL, "renamed"), (P.CKA_APPLICATION, app))) == [obj.value()]


def test_set_attribute_value_on_a_read_only_object(softhsm, softhsm_session, app):
    lib, s = softhsm.lib, softhsm_session
    obj = create(lib, s, data_template(app, modifiable=False))
    rv = P.CPKCS11Lib_C_SetAttributeValue(lib, s, obj, [*template((P.CKA_LABEL, "nope"))])
    assert rv == CKR_ACTION_PROHIBITED
    assert read_attributes(lib, s, obj, P.CKA_LABEL)[P.CKA_LABEL] == b"a data object"


@pytest.mark.parametrize("box_kind", ["CK_OBJECT_HANDLE", "CK_SESSION_HANDLE", "CK_EXTRACT_PARAMS", "cast"])
def test_object_size_lands_in_any_box(softhsm, softhsm_session, app, box_kind):
    lib, s = softhsm.lib, softhsm_session
    obj = create(lib, s, data_template(app))
    box = getattr(Tarnwick, "CK_OBJECT_HANDLE" if box_kind == "cast" else box_kind)()
    box.assign(5)
    target = box.cast() if box_kind == "cast" else box
    assert P.CPKCS11Lib_C_GetObjectSize(lib, s, obj, target) == P.CKR_OK
    # SoftHSM2 does not tell object sizes.
    assert box.value() == P.CK_UNAVAILABLE_INFORMATION == ULONG_MAX


def test_object_size_null_pointer(softhsm, softhsm_session, app):
    obj = create(softhsm.lib, softhsm_session, data_template(app))
    assert P.CPKCS11Lib_C_GetObjectSize(softhsm.lib, softhsm_session, obj, None) == P.CKR_ARGUMENTS_BAD


@pytest.mark.parametrize("token", [False, True])
def test_destroy_object(softhsm, softhsm_session, app, token):
    lib, s = softhsm.lib, softhsm_session
    obj = create(lib, s, data_template(app, token=token))
    keep = create(lib, s, data_template(app, token=token))
    assert P.CPKCS11Lib_C_DestroyObject(lib, s, obj) == P.CKR_OK
    attrs = template((P.CKA_LABEL, b"xyz"))
    assert P.CPKCS11Lib_C_GetAttributeValue(lib, s, obj, attrs) == P.CKR_OBJECT_HANDLE_INVALID
    assert bytes(attrs[0].GetBin()) == b"xyz"  # untouched by the provider: sent bytes come back
    assert P.CPKCS11Lib_C_DestroyObject(lib, s, obj) == P.CKR_OBJECT_HANDLE_INVALID
    assert find_objects(lib, s, template((P.CKA_APPLICATION, app))) == [keep.value()]
    assert P.CPKCS11Lib_C_DestroyObject(lib, s, keep) == P.CKR_OK


def test_session_objects_go_with_their_session(softhsm, softhsm_session, app):
    lib = softhsm.lib
    other = Tarnwick.CK_SESSION_HANDLE()
    assert P.CPKCS11Lib_C_OpenSession(lib, softhsm.slot, P.CKF_SERIAL_SESSION | P.CKF_RW_SESSION, other) == 0
    create(lib, other, data_template(app))
    query = template((P.CKA_APPLICATION, app))
    assert len(find_objects(lib, softhsm_session, query)) == 1
    assert P.CPKCS11Lib_C_CloseSession(lib, other) == P.CKR_OK
    assert find_objects(lib, softhsm_session, query) == []


# ---------------------------------------------------------------- nested templates

WRAP_TEMPLATE = [(P.CKA_CLASS, P.CKO_SECRET_KEY), (P.CKA_KEY_TYPE, P.CKK_AES), (P.CKA_EXTRACTABLE, True)]


def generate_wrapping_key(lib, session, extra=()):
    key = Tarnwick.CK_OBJECT_HANDLE()
    attrs = template((P.CKA_VALUE_LEN, 32), (P.CKA_WRAP, True), (P.CKA_UNWRAP, True),
                     (P.CKA_WRAP_TEMPLATE, WRAP_TEMPLATE), *extra)
    assert attrs[3].IsAttributeList() and attrs[3].GetLen() == 3 * ctypes.sizeof(CK_ATTRIBUTE)
    rv = P.CPKCS11Lib_C_GenerateKey(lib, session, mechanism(P.CKM_AES_KEY_GEN), attrs, key)
    assert rv == P.CKR_OK, hex(rv)
    return key


def expected_inner():
    # SoftHSM2 hands nested attributes back sorted by type.
    values = {P.CKA_CLASS: ulong_bytes(P.CKO_SECRET_KEY), P.CKA_KEY_TYPE: ulong_bytes(P.CKK_AES),
              P.CKA_EXTRACTABLE: b"\x01"}
    return sorted(values.items())


def test_wrap_template_read_back_in_three_calls(softhsm, softhsm_user_session):
    lib, s = softhsm.lib, softhsm_user_session
    key = generate_wrapping_key(lib, s)
    attrs = template((P.CKA_WRAP_TEMPLATE, None))
    size = ctypes.sizeof(CK_ATTRIBUTE)

    # 1: empty -> the image's length, a whole number of records.
    assert P.CPKCS11Lib_C_GetAttributeValue(lib, s, key, attrs) == P.CKR_OK
    assert attrs[0].GetLen() == 3 * size and attrs[0].GetLen() % size == 0
    assert set(attrs[0].GetBin()) == {0}

    # 2: a zeroed image -> the inner types and lengths; the inner pointers
    # now address module-owned receive buffers of those lengths.
    assert P.CPKCS11Lib_C_GetAttributeValue(lib, s, key, attrs) == P.CKR_OK
    inner = records(bytes(attrs[0].GetBin()))
    assert [(r.type, r.ulValueLen) for r in inner] == [(t, len(v)) for t, v in expected_inner()]
    for r in inner:
        assert r.pValue and ctypes.string_at(r.pValue, r.ulValueLen) == b"\x00" * r.ulValueLen

    # 3: the same list again -> the inner values.
    assert P.CPKCS11Lib_C_GetAttributeValue(lib, s, key, attrs) == P.CKR_OK
    inner = records(bytes(attrs[0].GetBin()))
    got = [(r.type, ctypes.string_at(r.pValue, r.ulValueLen)) for r in inner]
    assert got == expected_inner()


def test_wrap_template_decides_what_may_be_wrapped(softhsm, softhsm_user_session):
    """The provider really read the nested records: it enforces them."""
    lib, s = softhsm.lib, softhsm_user_session
    wrapping = generate_wrapping_key(lib, s)

    fits = Tarnwick.CK_OBJECT_HANDLE()
    attrs = template((P.CKA_VALUE_LEN, 16), (P.CKA_EXTRACTABLE, True))
    assert P.CPKCS11Lib_C_GenerateKey(lib, s, mechanism(P.CKM_AES_KEY_GEN), attrs, fits) == P.CKR_OK
    wrapped = Tarnwick.ckbytelist()
    rv = P.CPKCS11Lib_C_WrapKey(lib, s, mechanism(P.CKM_AES_KEY_WRAP), wrapping, fits, wrapped)
    assert rv == P.CKR_OK and len(wrapped) == 24

    # A generic secret does not match the template's CKA_KEY_TYPE AES.
    generic = Tarnwick.CK_OBJECT_HANDLE()
    attrs = template((P.CKA_VALUE_LEN, 16), (P.CKA_EXTRACTABLE, True))
    assert P.CPKCS11Lib_C_GenerateKey(lib, s, mechanism(P.CKM_GENERIC_SECRET_KEY_GEN), attrs, generic) == P.CKR_OK
    wrapped = Tarnwick.ckbytelist()
    rv = P.CPKCS11Lib_C_WrapKey(lib, s, mechanism(P.CKM_AES_KEY_WRAP), wrapping, generic, wrapped)
    assert rv == P.CKR_KEY_NOT_WRAPPABLE
    assert len(wrapped) == 0


def test_created_key_with_a_nested_template(softhsm, softhsm_user_session):
    lib, s = softhsm.lib, softhsm_user_session
    attrs = template((P.CKA_CLASS, P.CKO_SECRET_KEY), (P.CKA_KEY_TYPE, P.CKK_AES),
                     (P.CKA_VALUE, secrets.token_bytes(32)), (P.CKA_WRAP, True),
                     (P.CKA_WRAP_TEMPLATE, WRAP_TEMPLATE))
    key = create(lib, s, attrs)
    read = template((P.CKA_WRAP_TEMPLATE, None))
    for _ in range(3):
        assert P.CPKCS11Lib_C_GetAttributeValue(lib, s, key, read) == P.CKR_OK
    inner = records(bytes(read[0].GetBin()))
    assert [(r.type, ctypes.string_at(r.pValue, r.ulValueLen)) for r in inner] == expected_inner()


def test_empty_nested_template(softhsm, softhsm_user_session):
    lib, s = softhsm.lib, softhsm_user_session
    key = Tarnwick.CK_OBJECT_HANDLE()
    attrs = template((P.CKA_VALUE_LEN, 16), (P.CKA_WRAP, True), (P.CKA_WRAP_TEMPLATE, []))
    assert attrs[2].GetLen() == 0
    rv = P.CPKCS11Lib_C_GenerateKey(lib, s, mechanism(P.CKM_AES_KEY_GEN), attrs, key)
    assert rv == P.CKR_OK, hex(rv)
    read = template((P.CKA_WRAP_TEMPLATE, None))
    assert P.CPKCS11Lib_C_GetAttributeValue(lib, s, key, read) == P.CKR_OK
    assert read[0].GetLen() == 0
