"""The mechanism record and the parameter records: layout, defaults, setters and borrowed pointers."""
import ctypes

import pytest

import _Tarnwick as tw
import Tarnwick  # registers the proxy classes, whose destructors release what tests leave behind
from isolated import run_isolated
from module_objects import RecordView, address, assert_destructor, made_objects
from pkcs11_layouts import (CK_AES_CTR_PARAMS, CK_ECDH1_DERIVE_PARAMS, CK_EDDSA_PARAMS, CK_GCM_PARAMS,
                            CK_KEY_DERIVATION_STRING_DATA, CK_MECHANISM, CK_RSA_PKCS_OAEP_PARAMS,
                            CK_RSA_PKCS_PSS_PARAMS)

c_ulong, c_ubyte, c_void_p = ctypes.c_ulong, ctypes.c_ubyte, ctypes.c_void_p
LAYOUTS = {
    "CK_MECHANISM": CK_MECHANISM,
    "CK_GCM_PARAMS": CK_GCM_PARAMS,
    "CK_AES_CTR_PARAMS": CK_AES_CTR_PARAMS,
    "CK_RSA_PKCS_OAEP_PARAMS": CK_RSA_PKCS_OAEP_PARAMS,
    "CK_RSA_PKCS_PSS_PARAMS": CK_RSA_PKCS_PSS_PARAMS,
    "CK_ECDH1_DERIVE_PARAMS": CK_ECDH1_DERIVE_PARAMS,
    "CK_KEY_DERIVATION_STRING_DATA": CK_KEY_DERIVATION_STRING_DATA,
    "CK_EDDSA_PARAMS": CK_EDDSA_PARAMS,
}
KINDS = list(LAYOUTS)
PARAMETER_RECORDS = KINDS[1:]
DEFAULTS = {("CK_AES_CTR_PARAMS", "ulCounterBits"): 128, ("CK_ECDH1_DERIVE_PARAMS", "kdf"): 1}

INTEGER_FIELDS = [(k, f, t) for k in KINDS for f, t in LAYOUTS[k]._fields_ if t in (c_ulong, c_ubyte)]
# Borrowed byte pointers, with the length field that setting them leaves alone.
BYTE_POINTERS = [
    ("CK_GCM_PARAMS", "pIv", "ulIvLen"),
    ("CK_GCM_PARAMS", "pAAD", "ulAADLen"),
    ("CK_ECDH1_DERIVE_PARAMS", "pSharedData", "ulSharedDataLen"),
    ("CK_ECDH1_DERIVE_PARAMS", "pPublicData", "ulPublicDataLen"),
    ("CK_KEY_DERIVATION_STRING_DATA", "pData", "ulLen"),
    ("CK_EDDSA_PARAMS", "pContextData", "ulContextDataLen"),
    ("CK_RSA_PKCS_OAEP_PARAMS", "pSourceData", "ulSourceDataLen"),
]
POINTER_MESSAGE = {
    "pSourceData": "void * members of CK_* mechanism params must be represented as ckbytelist type",
}
BYTE_POINTER_MESSAGE = "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type"
CB_TYPE_MESSAGE = "CK_BYTE arrays of CK_* mechanism params must be represented as ckbytelist type"
UNSUPPORTED = "unsupported CK_MECHANISM Parameter type."
FIELDS = [(k, f) for k in KINDS for f, _ in LAYOUTS[k]._fields_]
POINTERS = {f for k in KINDS for f, t in LAYOUTS[k]._fields_ if t is c_void_p}
ACCESSORS = [(k, f"{k}_{f}_{end}") for k, f in FIELDS for end in ("set", "get")]


def byte_list(*values):
    return tw.new_ckbytelist(list(values))


def list_bytes(lst):
    return bytes(tw.ckbytelist___getitem__(lst, i) for i in range(tw.ckbytelist_size(lst)))


class Record(RecordView):
    LAYOUTS = LAYOUTS


def default_image(kind, **fields):
    image = LAYOUTS[kind]()
    for (k, f), value in DEFAULTS.items():
        if k == kind:
            setattr(image, f, value)
    for f, value in fields.items():
        setattr(image, f, value)
    return bytes(image)


@pytest.fixture
def new():
    yield from made_objects(Record)


def other_record(kind):
    return tw.new_CK_MECHANISM() if kind != "CK_MECHANISM" else tw.new_CK_GCM_PARAMS()


@pytest.mark.parametrize("kind", KINDS)
def test_constructor_stores_the_defaults_and_zeroes_the_rest(new, kind):
    # Leave a released record of the same size full of 0xFF for the allocator to hand back;
    # padding included, every byte of the new one must be set.
    old = getattr(tw, "new_" + kind)()
    ctypes.memset(address(old), 0xFF, ctypes.sizeof(LAYOUTS[kind]))
    getattr(tw, "delete_" + kind)(old)
    assert new(kind).image() == default_image(kind)


@pytest.mark.parametrize("kind, field", FIELDS)
def test_fresh_getters(new, kind, field):
    value = new(kind).get(field)
    if field == "cb":
        assert value is not None
    elif field in POINTERS:
        assert value is None
    else:
        assert value == DEFAULTS.get((kind, field), 0)


@pytest.mark.parametrize("kind", PARAMETER_RECORDS + ["CK_OBJECT_HANDLE", "CK_EXTRACT_PARAMS"])
def test_size_constants_equal_the_record_sizes(kind):
    size = ctypes.sizeof(LAYOUTS[kind]) if kind in LAYOUTS else ctypes.sizeof(c_ulong)
    assert getattr(tw, kind + "_LENGTH") == size


@pytest.mark.parametrize("kind, field, ctype", INTEGER_FIELDS)
def test_integer_field_round_trip_at_its_offset(new, kind, field, ctype):
    r = new(kind)
    top = 2 ** (8 * ctypes.sizeof(ctype)) - 1
    assert r.set(field, top) is None
    assert r.image() == default_image(kind, **{field: top})  # no neighbour touched
    assert r.get(field) == top
    setattr(r.raw, field, top - 1)
    assert r.get(field) == top - 1
    assert r.set(field, True) is None and r.get(field) == 1


@pytest.mark.parametrize("kind, field, ctype", INTEGER_FIELDS)
def test_integer_setter_refuses_what_does_not_convert(new, kind, field, ctype):
    r = new(kind)
    r.set(field, 7)
    top = 2 ** (8 * ctypes.sizeof(ctype)) - 1
    type_text = "unsigned char" if ctype is c_ubyte else "unsigned long"
    message = f"in method '{kind}_{field}_set', argument 2 of type '{type_text}'"
    for value, error in [(-1, OverflowError), (top + 1, OverflowError), ("1", TypeError),
                         (1.0, TypeError), (None, TypeError), (byte_list(1), TypeError)]:
        with pytest.raises(error) as failure:
            r.set(field, value)
        assert str(failure.value) == message
    assert r.get(field) == 7


@pytest.mark.parametrize("kind, function", ACCESSORS)
def test_accessor_refuses_another_object_as_its_record(kind, function):
    arguments = (lambda obj: (obj,)) if function.endswith("_get") else (lambda obj: (obj, 0))
    for wrong in (other_record(kind), 5, byte_list(1)):
        with pytest.raises(TypeError) as failure:
            getattr(tw, function)(*arguments(wrong))
        assert str(failure.value) == f"in method '{function}', argument 1 of type '{kind} *'"


@pytest.mark.parametrize("kind, function", [(k, f) for k, f in ACCESSORS if f.endswith("_set")])
def test_setter_takes_exactly_two_arguments(new, kind, function):
    r = new(kind)
    for arguments in [(r.obj,), (r.obj, 0, 0)]:
        with pytest.raises(TypeError) as failure:
            getattr(tw, function)(*arguments)
        assert str(failure.value) == f"{function} expected 2 arguments, got {len(arguments)}"


@pytest.mark.parametrize("kind, function", [(k, f) for k, f in ACCESSORS if f.endswith("_get")])
def test_getter_given_none_raises(kind, function):
    with pytest.raises(ValueError) as failure:
        getattr(tw, function)(None)
    assert str(failure.value) == f"invalid null reference in method '{function}', argument 1 of type '{kind} *'"


@pytest.mark.parametrize("kind, field", [(k, f) for k, f in FIELDS if f != "cb"])
def test_setter_given_no_record_stores_nothing(kind, field):
    setter = getattr(tw, f"{kind}_{field}_set")
    value = byte_list(1, 2) if field in POINTERS else 5
    assert setter(None, value) is None
    assert setter(None, None if field in POINTERS else 0) is None


def test_counter_block_setter_given_no_record_raises():
    with pytest.raises(ValueError) as failure:
        tw.CK_AES_CTR_PARAMS_cb_set(None, byte_list(*range(16)))
    assert str(failure.value) == \
        "invalid null reference in method 'CK_AES_CTR_PARAMS_cb_set', argument 1 of type 'CK_AES_CTR_PARAMS *'"


class TestBorrowedBytePointers:
    @pytest.mark.parametrize("kind, field, length", BYTE_POINTERS)
    def test_stores_the_list_storage_and_never_a_length(self, new, kind, field, length):
        r = new(kind)
        r.set(length, 5)
        lst = byte_list(*b"borrowed bytes")
        assert r.set(field, lst) is None
        pointer = r.get(field)
        expected_type = "void *" if field == "pSourceData" else "unsigned char *"
        assert f"'{expected_type}'" in repr(pointer) and not pointer.own()
        assert int(pointer) == getattr(r.raw, field)  # the getter reads the stored address
        assert tw.cdata(pointer, 14) == "borrowed bytes"
        tw.ckbytelist___setitem__(lst, 0, ord("B"))  # an alias, not a copy
        assert tw.cdata(pointer, 14) == "Borrowed bytes"
        assert r.get(length) == 5
        assert r.set(field, None) is None
        assert r.get(field) is None and getattr(r.raw, field) is None
        assert r.get(length) == 5

    @pytest.mark.parametrize("kind, field, length", BYTE_POINTERS)
    def test_list_that_never_held_elements_stores_null(self, new, kind, field, length):
        r = new(kind)
        r.set(field, byte_list(1))
        r.set(field, tw.new_ckbytelist())
        assert r.get(field) is None
        emptied = byte_list(1, 2)
        tw.ckbytelist_clear(emptied)  # keeps its storage
        r.set(field, emptied)
        assert r.get(field) is not None

    @pytest.mark.parametrize("kind, field, length", BYTE_POINTERS)
    @pytest.mark.parametrize("value", [[1, 2, 3], (1, 2), b"abc", "abc", 5, tw.new_CK_GCM_PARAMS,
                                       tw.new_CK_OBJECT_HANDLE, tw.new_ckulonglist],
                             ids=["list", "tuple", "bytes", "str", "int", "record", "box", "ckulonglist"])
    def test_refuses_all_but_a_ckbytelist(self, new, kind, field, length, value):
        r = new(kind)
        lst = byte_list(9)
        r.set(field, lst)
        before = r.image()
        with pytest.raises(TypeError) as failure:
            r.set(field, value() if callable(value) else value)
        assert str(failure.value) == POINTER_MESSAGE.get(field, BYTE_POINTER_MESSAGE)
        assert r.image() == before

    def test_one_list_serves_several_records_at_the_same_address(self, new):
        lst = byte_list(1, 2, 3)
        gcm, data, mechanism = new("CK_GCM_PARAMS"), new("CK_KEY_DERIVATION_STRING_DATA"), new("CK_MECHANISM")
        gcm.set("pIv", lst)
        data.set("pData", Tarnwick.ckbytelist(lst))  # a copy has storage of its own
        assert int(gcm.get("pIv")) != int(data.get("pData"))
        data.set("pData", lst)
        mechanism.set("pParameter", lst)
        assert int(gcm.get("pIv")) == int(data.get("pData")) == int(mechanism.get("pParameter"))


# What pParameter takes, in the order in which a value is tried.
BLOCKS = ["ckbytelist", "CK_RSA_PKCS_OAEP_PARAMS", "CK_RSA_PKCS_PSS_PARAMS", "CK_GCM_PARAMS",
          "CK_ECDH1_DERIVE_PARAMS", "CK_AES_CTR_PARAMS", "CK_KEY_DERIVATION_STRING_DATA",
          "CK_EXTRACT_PARAMS", "CK_EDDSA_PARAMS", "CK_OBJECT_HANDLE"]


class TestParameter:

    @staticmethod
    def block(kind):
        return byte_list(1, 2, 3, 4) if kind == "ckbytelist" else getattr(tw, "new_" + kind)()

    @staticmethod
    def stored_address(kind, obj):
        if kind != "ckbytelist":
            return address(obj)
        # The list's storage, found independently through a byte-pointer member.
        gcm = tw.new_CK_GCM_PARAMS()
        tw.CK_GCM_PARAMS_pIv_set(gcm, obj)
        return int(tw.CK_GCM_PARAMS_pIv_get(gcm))

    @pytest.mark.parametrize("kind", BLOCKS)
    def test_accepts_every_parameter_block_and_never_sets_the_length(self, new, kind):
        m = new("CK_MECHANISM")
        m.set("ulParameterLen", 3)
        obj = self.block(kind)
        assert m.set("pParameter", obj) is None
        pointer = m.get("pParameter")
        assert "'void *'" in repr(pointer) and not pointer.own()
        assert int(pointer) == m.raw.pParameter == self.stored_address(kind, obj)
        assert m.get("ulParameterLen") == 3
        assert m.set("pParameter", None) is None
        assert m.get("pParameter") is None and m.get("ulParameterLen") == 3

    def test_proxy_instances_are_accepted(self, new):
        m = new("CK_MECHANISM")
        gcm = Tarnwick.CK_GCM_PARAMS()
        m.set("pParameter", gcm)
        assert int(m.get("pParameter")) == address(gcm)

    @pytest.mark.parametrize("value", [[1, 2, 3], (1,), b"\x01", "x", 5, 1.5, tw.new_CK_SESSION_HANDLE,
                                       tw.new_CK_MECHANISM, tw.new_CK_INFO, tw.new_ckulonglist, tw.new_ckattrlist],
                             ids=["list", "tuple", "bytes", "str", "int", "float", "session box", "mechanism",
                                  "info record", "ckulonglist", "ckattrlist"])
    def test_refuses_anything_else(self, new, value):
        m = new("CK_MECHANISM")
        lst = byte_list(1)
        m.set("pParameter", lst)
        before = m.image()
        with pytest.raises(TypeError) as failure:
            m.set("pParameter", value() if callable(value) else value)
        assert str(failure.value) == UNSUPPORTED
        assert m.image() == before

    def test_list_that_never_held_elements_stores_null(self, new):
        m = new("CK_MECHANISM")
        m.set("pParameter", byte_list(1))
        m.set("pParameter", tw.new_ckbytelist())
        assert m.get("pParameter") is None

    def test_growing_the_list_leaves_the_old_address(self, new):
        m = new("CK_MECHANISM")
        lst = byte_list(*range(8))
        m.set("pParameter", lst)
        old = int(m.get("pParameter"))
        tw.ckbytelist_reserve(lst, 4096)  # moves the storage
        assert int(m.get("pParameter")) == old
        m.set("pParameter", lst)
        assert int(m.get("pParameter")) == self.stored_address("ckbytelist", lst) != old

    @pytest.mark.parametrize("first, later", list(zip(BLOCKS, BLOCKS[1:])))
    def test_the_earliest_accepted_kind_in_the_chain_decides(self, new, first, later):
        class Holder:
            pass

        # The later kind heads the chain, so only the fixed order can pick the first.
        holder, head, tail = Holder(), self.block(later), self.block(first)
        holder.this = getattr(head, "this", head)
        holder.this.append(getattr(tail, "this", tail))
        m = new("CK_MECHANISM")
        m.set("pParameter", holder)
        assert int(m.get("pParameter")) == self.stored_address(first, tail)


class TestCounterBlock:
    def test_copies_sixteen_bytes_into_the_record(self, new):
        r = new("CK_AES_CTR_PARAMS")
        lst = byte_list(*range(0xF0, 0x100))
        assert r.set("cb", lst) is None
        assert r.image() == default_image("CK_AES_CTR_PARAMS", cb=(c_ubyte * 16)(*range(0xF0, 0x100)))
        pointer = r.get("cb")
        assert "'unsigned char *'" in repr(pointer) and not pointer.own()
        assert int(pointer) == address(r.obj) + r.offset("cb")
        assert tw.cdata(pointer, 16).encode("utf-8", "surrogateescape") == bytes(range(0xF0, 0x100))
        tw.ckbytelist___setitem__(lst, 0, 0)
        tw.ckbytelist_clear(lst)
        assert bytes(r.raw.cb) == bytes(range(0xF0, 0x100))

    @pytest.mark.parametrize("count", [0, 15, 17])
    def test_other_counts_raise_and_keep_the_block(self, new, count):
        r = new("CK_AES_CTR_PARAMS")
        r.set("cb", byte_list(*range(1, 17)))
        with pytest.raises(ValueError) as failure:
            r.set("cb", byte_list(*[0xAA] * count))
        assert str(failure.value) == "Expected a ckbytelist with 16 elements"
        assert bytes(r.raw.cb) == bytes(range(1, 17))

    @pytest.mark.parametrize("value", [None, list(range(16)), bytes(16), "0123456789abcdef", 0,
                                       tw.new_CK_GCM_PARAMS, tw.new_ckulonglist],
                             ids=["None", "list", "bytes", "str", "int", "record", "ckulonglist"])
    def test_refuses_all_but_a_ckbytelist(self, new, value):
        r = new("CK_AES_CTR_PARAMS")
        with pytest.raises(TypeError) as failure:
            r.set("cb", value() if callable(value) else value)
        assert str(failure.value) == CB_TYPE_MESSAGE
        assert r.image() == default_image("CK_AES_CTR_PARAMS")


@pytest.mark.parametrize("kind", KINDS)
def test_destructor(kind):
    assert_destructor(kind, other_record(kind))


def test_releasing_a_record_leaves_what_it_points_at():
    code = """
        import _Tarnwick as tw
        lst = tw.new_ckbytelist([1, 2, 3])
        gcm = tw.new_CK_GCM_PARAMS()
        tw.CK_GCM_PARAMS_pIv_set(gcm, lst)
        mechanism = tw.new_CK_MECHANISM()
        tw.CK_MECHANISM_pParameter_set(mechanism, gcm)
        tw.delete_CK_MECHANISM(mechanism)
        tw.delete_CK_GCM_PARAMS(gcm)
        tw.ckbytelist_append(lst, 4)
        print(tw.ckbytelist_size(lst))
        tw.delete_ckbytelist(lst)
    """
    assert run_isolated(code) == "4\n"


def test_proxy_module_classes():
    mechanism = Tarnwick.CK_MECHANISM()
    gcm = Tarnwick.CK_GCM_PARAMS()
    iv = Tarnwick.ckbytelist([0] * 12)
    gcm.pIv = iv
    gcm.ulIvLen = len(iv)
    gcm.ulTagBits = 128
    mechanism.mechanism = tw.CKM_AES_GCM
    mechanism.pParameter = gcm
    mechanism.ulParameterLen = tw.CK_GCM_PARAMS_LENGTH
    assert int(mechanism.pParameter) == address(gcm)
    assert (mechanism.mechanism, mechanism.ulParameterLen, gcm.ulIvLen) == (tw.CKM_AES_GCM, tw.CK_GCM_PARAMS_LENGTH, 12)
    with pytest.raises(TypeError, match="unsupported CK_MECHANISM Parameter type"):
        mechanism.pParameter = [1, 2, 3]
    mechanism.mechanism = tw.CKM_VENDOR_DEFINED
    assert mechanism.mechanism == 0x80000000
    counter = Tarnwick.CK_AES_CTR_PARAMS()
    counter.cb = Tarnwick.ckbytelist(list(range(16)))
    assert counter.ulCounterBits == 128
    assert Tarnwick.CK_ECDH1_DERIVE_PARAMS().kdf == tw.CKD_NULL
    assert Tarnwick.CK_EDDSA_PARAMS().pContextData is None
