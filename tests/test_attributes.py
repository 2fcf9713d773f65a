"""CK_ATTRIBUTE_SMART: typed attribute values."""
import ctypes
import gc
import os

import pytest

import Tarnwick
from pkcs11_layouts import CK_ATTRIBUTE, ULONG_MAX, ULONG_SIZE as ULONG
from platform_support import can_measure_memory, rss_bytes

LONG_MIN, LONG_MAX = -(2 ** (8 * ctypes.sizeof(ctypes.c_long) - 1)), 2 ** (8 * ctypes.sizeof(ctypes.c_long) - 1) - 1

CKA_CLASS, CKA_LABEL, CKA_APPLICATION, CKA_VALUE, CKA_TOKEN = 0x0, 0x3, 0x10, 0x11, 0x1
CKA_KEY_TYPE, CKA_VALUE_LEN, CKA_ID = 0x100, 0x161, 0x102
CKA_WRAP_TEMPLATE, CKA_UNWRAP_TEMPLATE, CKA_DERIVE_TEMPLATE = 0x40000211, 0x40000212, 0x40000213

STRING_TYPES = [0x3, 0x10]
BOOL_TYPES = [0x1, 0x2, 0x86, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10A, 0x10B, 0x10C, 0x162,
              0x163, 0x164, 0x165, 0x170, 0x171, 0x172, 0x200, 0x202, 0x210, 0x301, 0x302]
NUM_TYPES = [0x0, 0x80, 0x100, 0x121, 0x160, 0x161, 0x166, 0x300]
LIST_TYPES = [CKA_WRAP_TEMPLATE, CKA_UNWRAP_TEMPLATE]
BIN_TYPES = [CKA_VALUE, CKA_ID, 0x120, CKA_DERIVE_TEMPLATE, 0x40000600, 0x80000000, 0x80000001, ULONG_MAX]


def new(type_=None, value=None):
    a = Tarnwick.CK_ATTRIBUTE_SMART()
    if type_ is not None:
        a.SetBin(type_, b"" if value is None else value)
    return a


def ulong_bytes(n):
    return tuple(bytes(ctypes.c_ulong(n)))


def image_records(a):
    """The CK_ATTRIBUTE records of an attribute-list value."""
    raw = bytes(a.GetBin())
    assert len(raw) % ctypes.sizeof(CK_ATTRIBUTE) == 0
    return list((CK_ATTRIBUTE * (len(raw) // ctypes.sizeof(CK_ATTRIBUTE))).from_buffer_copy(raw))


def decode(a_or_records):
    """An image read through its pointers, nested images decoded as lists."""
    records = image_records(a_or_records) if isinstance(a_or_records, Tarnwick.CK_ATTRIBUTE_SMART) else a_or_records
    out = []
    for r in records:
        value = ctypes.string_at(r.pValue, r.ulValueLen) if r.pValue else None
        if r.type in LIST_TYPES and value:
            value = decode(list((CK_ATTRIBUTE * (len(value) // ctypes.sizeof(CK_ATTRIBUTE))).from_buffer_copy(value)))
        out.append((r.type, value, r.ulValueLen))
    return out


# --- classification ---------------------------------------------------------------

@pytest.mark.parametrize("type_,kind", [(t, "String") for t in STRING_TYPES] + [(t, "Bool") for t in BOOL_TYPES]
                         + [(t, "Num") for t in NUM_TYPES] + [(t, "AttributeList") for t in LIST_TYPES]
                         + [(t, "Bin") for t in BIN_TYPES])
def test_classification(tw, type_, kind):
    a = new()
    a.SetType(type_)
    kinds = {k: getattr(tw, "CK_ATTRIBUTE_SMART_Is" + k)(a) for k in ("String", "Bool", "Num", "AttributeList", "Bin")}
    assert kinds == {k: k == kind for k in kinds}


def test_new_attribute_starts_empty_with_type_zero(tw):
    a = new()
    assert (a.GetType(), a.GetLen(), a.GetBin()) == (0, 0, ())


# --- numbers ------------------------------------------------------------------------

@pytest.mark.parametrize("type_,number,num", [
    (CKA_VALUE_LEN, 16, 16), (CKA_CLASS, ULONG_MAX, -1), (CKA_CLASS, LONG_MAX + 1, LONG_MIN),
    (CKA_KEY_TYPE, LONG_MAX, LONG_MAX), (CKA_LABEL, 5, 0), (CKA_VALUE, 5, 0),
])
def test_set_num(tw, type_, number, num):
    a = new(CKA_ID, b"old")
    tw.CK_ATTRIBUTE_SMART_SetNum(a, type_, number)
    assert a.GetType() == type_
    assert a.GetBin() == ulong_bytes(number) and a.GetLen() == ULONG
    assert a.GetNum() == num


@pytest.mark.parametrize("length", [0, 1, ULONG - 1, ULONG + 1, 2 * ULONG])
def test_get_num_needs_exactly_one_ulong(tw, length):
    assert new(CKA_KEY_TYPE, b"\x01" * length).GetNum() == 0


def test_set_num_with_value_len_16_encodes_the_ulong(tw):
    a = new()
    a.SetNum(CKA_VALUE_LEN, 16)
    assert a.GetBin() == (16,) + (0,) * (ULONG - 1)
    assert (a.IsNum(), a.IsBin()) == (True, False)


# --- booleans -------------------------------------------------------------------------

@pytest.mark.parametrize("type_,value,expected", [
    (CKA_TOKEN, b"\x01", True), (CKA_TOKEN, b"\x02", True), (CKA_TOKEN, b"\x00", False),
    (CKA_TOKEN, b"\x01\x01", False), (CKA_TOKEN, b"", False), (CKA_LABEL, b"\x01", False),
])
def test_get_bool(tw, type_, value, expected):
    assert new(type_, value).GetBool() is expected


@pytest.mark.parametrize("flag,byte", [(True, 1), (False, 0)])
def test_set_bool(tw, flag, byte):
    a = new(CKA_ID, b"old")
    tw.CK_ATTRIBUTE_SMART_SetBool(a, CKA_TOKEN, flag)
    assert (a.GetType(), a.GetBin()) == (CKA_TOKEN, (byte,))


@pytest.mark.parametrize("flag", [1, 0, None, "yes"])
def test_set_bool_takes_only_bools(tw, flag):
    a = new(CKA_ID, b"old")
    with pytest.raises(TypeError) as e:
        tw.CK_ATTRIBUTE_SMART_SetBool(a, CKA_TOKEN, flag)
    assert str(e.value) == "in method 'CK_ATTRIBUTE_SMART_SetBool', argument 3 of type 'bool'"
    assert (a.GetType(), a.GetBin()) == (CKA_ID, tuple(b"old"))


# --- text -------------------------------------------------------------------------------

@pytest.mark.parametrize("text,stored", [("label", b"label"), ("ab\x00cd", b"ab"), ("", b""), (None, b""),
                                         ("\u00e9\u20ac", "\u00e9\u20ac".encode())])
def test_set_string(tw, text, stored):
    a = new(CKA_ID, b"old")
    tw.CK_ATTRIBUTE_SMART_SetString(a, CKA_LABEL, text)
    assert (a.GetType(), bytes(a.GetBin())) == (CKA_LABEL, stored)


@pytest.mark.parametrize("value,text", [(b"a\xffb", "ab"), (b"a\x00b", "a\x00b"), (b"", ""),
                                        ("\u20ac".encode()[:2] + b"x", "x")])
def test_get_string_decodes_ignoring_bad_bytes(tw, value, text):
    assert new(CKA_VALUE, value).GetString() == text


# --- bytes -------------------------------------------------------------------------------

@pytest.mark.parametrize("value", [b"", b"\x00\xff", bytes(range(256)) * 8, [1, 2], Tarnwick.ckbytelist([7])])
def test_set_bin_and_get_bin(tw, value):
    a = new(CKA_LABEL, b"old")
    tw.CK_ATTRIBUTE_SMART_SetBin(a, CKA_ID, value)
    got = tw.CK_ATTRIBUTE_SMART_GetBin(a)
    assert type(got) is tuple and got == tuple(value) and a.GetType() == CKA_ID


@pytest.mark.parametrize("entry,value,exc", [
    ("SetBin", None, ValueError), ("SetList", None, ValueError), ("SetBin", "ab", TypeError),
    ("SetList", [1], TypeError), ("SetList", Tarnwick.ckbytelist(), TypeError),
])
def test_list_arguments_refused_leave_the_attribute(tw, entry, value, exc):
    a = new(CKA_ID, b"old")
    with pytest.raises(exc) as e:
        getattr(tw, "CK_ATTRIBUTE_SMART_" + entry)(a, CKA_VALUE, value)
    elem = "unsigned char" if entry == "SetBin" else "CK_ATTRIBUTE_SMART"
    assert str(e.value) == (("invalid null reference " if exc is ValueError else "")
                            + f"in method 'CK_ATTRIBUTE_SMART_{entry}', argument 3 of type 'std::vector< {elem} > const &'")
    assert (a.GetType(), a.GetBin()) == (CKA_ID, tuple(b"old"))


# --- type and number arguments -------------------------------------------------------------

@pytest.mark.parametrize("entry,args,exc,message", [
    ("SetType", (ULONG_MAX + 1,), OverflowError, "argument 2 of type 'unsigned long'"),
    ("SetType", (-1,), OverflowError, "argument 2 of type 'unsigned long'"),
    ("SetType", ("x",), TypeError, "argument 2 of type 'unsigned long'"),
    ("SetNum", (CKA_CLASS, ULONG_MAX + 1), OverflowError, "argument 3 of type 'unsigned long'"),
    ("Reserve", (LONG_MAX + 1,), OverflowError, "argument 2 of type 'long'"),
    ("Reserve", (1.0,), TypeError, "argument 2 of type 'long'"),
])
def test_argument_ranges(tw, entry, args, exc, message):
    a = new(CKA_ID, b"old")
    with pytest.raises(exc) as e:
        getattr(tw, "CK_ATTRIBUTE_SMART_" + entry)(a, *args)
    assert str(e.value) == f"in method 'CK_ATTRIBUTE_SMART_{entry}', {message}"
    assert (a.GetType(), a.GetBin()) == (CKA_ID, tuple(b"old"))


def test_set_type_keeps_the_value(tw):
    a = new(CKA_ID, b"v")
    a.SetType(ULONG_MAX)
    assert (a.GetType(), a.GetBin()) == (ULONG_MAX, (118,))


# --- reset and reserve ---------------------------------------------------------------------

@pytest.mark.parametrize("entry,type_after", [("Reset", 0), ("ResetValue", CKA_ID)])
def test_reset(tw, entry, type_after):
    a = new(CKA_ID, b"x" * 4000)
    getattr(tw, "CK_ATTRIBUTE_SMART_" + entry)(a)
    assert (a.GetType(), a.GetLen()) == (type_after, 0)


@pytest.mark.parametrize("size", [0, 20, 1024, 5000])
def test_reserve_sets_zero_bytes(tw, size):
    a = new(CKA_ID, b"old")
    a.Reserve(size)
    assert (a.GetType(), a.GetLen(), a.GetBin()) == (CKA_ID, size, (0,) * size)


@pytest.mark.parametrize("size,exc", [(-1, ValueError), (LONG_MIN, ValueError), (LONG_MAX, MemoryError),
                                      (2**62, MemoryError)])
def test_reserve_refused_leaves_the_attribute(tw, size, exc):
    a = new(CKA_ID, b"old")
    with pytest.raises(exc):
        a.Reserve(size)
    assert (a.GetType(), a.GetBin()) == (CKA_ID, tuple(b"old"))


# --- attribute lists ---------------------------------------------------------------------------

def test_set_list_image(tw):
    items = [new(CKA_VALUE, b"secret"), new(CKA_ID, b"")]
    items.append(new())
    items[2].SetNum(CKA_KEY_TYPE, 0x1F)
    a = new(CKA_ID, b"old")
    tw.CK_ATTRIBUTE_SMART_SetList(a, CKA_WRAP_TEMPLATE, items)
    assert a.GetType() == CKA_WRAP_TEMPLATE and a.GetLen() == 3 * ctypes.sizeof(CK_ATTRIBUTE)
    records = image_records(a)
    assert records[1].pValue is None
    assert decode(a) == [(CKA_VALUE, b"secret", 6), (CKA_ID, None, 0), (CKA_KEY_TYPE, bytes(ctypes.c_ulong(0x1F)), ULONG)]


@pytest.mark.parametrize("items", [[], Tarnwick.ckattrlist(), ()])
def test_set_list_empty(tw, items):
    a = new(CKA_ID, b"old")
    a.SetList(CKA_UNWRAP_TEMPLATE, items)
    assert (a.GetType(), a.GetLen()) == (CKA_UNWRAP_TEMPLATE, 0)


def test_set_list_nests_three_deep(tw):
    inner = new()
    inner.SetList(CKA_UNWRAP_TEMPLATE, [new(CKA_LABEL, b"deep")])
    middle = new()
    middle.SetList(CKA_WRAP_TEMPLATE, [inner, new(CKA_ID, b"m")])
    outer = new()
    outer.SetList(CKA_WRAP_TEMPLATE, [middle])
    assert decode(outer) == [(CKA_WRAP_TEMPLATE, [
        (CKA_UNWRAP_TEMPLATE, [(CKA_LABEL, b"deep", 4)], ctypes.sizeof(CK_ATTRIBUTE)),
        (CKA_ID, b"m", 1)], 2 * ctypes.sizeof(CK_ATTRIBUTE))]


def test_set_list_does_not_follow_later_changes(tw):
    item = new(CKA_VALUE, b"before")
    items = Tarnwick.ckattrlist([item])
    a = new()
    a.SetList(CKA_WRAP_TEMPLATE, items)
    items[0].SetBin(CKA_VALUE, b"after!")
    item.SetBin(CKA_VALUE, b"other")
    del items, item
    assert decode(a) == [(CKA_VALUE, b"before", 6)]


@pytest.mark.parametrize("copy", [
    lambda a: Tarnwick.ckattrlist([a])[0],
    lambda a: new(a.GetType(), bytes(a.GetBin())),
    lambda a: Tarnwick.ckattrlist([a]).pop(),
])
def test_copies_of_an_image_outlive_the_original(tw, copy):
    original = new()
    original.SetList(CKA_WRAP_TEMPLATE, [new(CKA_VALUE, os.urandom(16) + b"tail")])
    expected = decode(original)
    duplicate = copy(original)
    del original
    gc.collect()
    new().SetList(CKA_WRAP_TEMPLATE, [new(CKA_VALUE, b"x" * 64)])  # reuse freed memory, if any
    assert decode(duplicate) == expected


@pytest.mark.measures_rss
@pytest.mark.skipif(not can_measure_memory(), reason="cannot read the resident size")
def test_repeated_set_list_keeps_memory_flat(tw):
    items = Tarnwick.ckattrlist([new(CKA_VALUE, b"v" * 4096), new(CKA_LABEL, b"label")])
    a = new()
    for _ in range(100):
        a.SetList(CKA_WRAP_TEMPLATE, items)
    before = rss_bytes()
    for _ in range(10000):
        a.SetList(CKA_WRAP_TEMPLATE, items)
    # Without sharing, 10000 copies of 4 KiB would add some 40 MiB.
    assert rss_bytes() - before < 8 * 2**20
