"""The information records: layout, read-only getters, views, text methods and ownership."""
import ctypes

import pytest

import _Tarnwick as tw
from isolated import run_isolated
import Tarnwick  # registers the proxy classes, whose destructors release what tests leave behind
from module_objects import RecordView, address, assert_destructor, made_objects
from pkcs11_layouts import (CK_DATE, CK_INFO, CK_MECHANISM_INFO, CK_SESSION_INFO, CK_SLOT_INFO, CK_TOKEN_INFO,
                            CK_VERSION, ULONG_MAX)

c_ulong, c_ubyte = ctypes.c_ulong, ctypes.c_ubyte
Version = CK_VERSION
LAYOUTS = {
    "CK_VERSION": CK_VERSION,
    "CK_INFO": CK_INFO,
    "CK_SLOT_INFO": CK_SLOT_INFO,
    "CK_TOKEN_INFO": CK_TOKEN_INFO,
    "CK_SESSION_INFO": CK_SESSION_INFO,
    "CK_DATE": CK_DATE,
    "CK_MECHANISM_INFO": CK_MECHANISM_INFO,
}
KINDS = list(LAYOUTS)


def fields_of(kind, ctype):
    return [name for name, t in LAYOUTS[kind]._fields_ if t is ctype]


INTEGER_FIELDS = [(k, f) for k in KINDS for f in fields_of(k, c_ulong) + fields_of(k, c_ubyte)]
VERSION_FIELDS = [(k, f) for k in KINDS for f in fields_of(k, Version)]
FIXED_TEXT = [  # (record, text method, field)
    ("CK_INFO", "GetManufacturerID", "manufacturerID"),
    ("CK_INFO", "GetLibraryDescription", "libraryDescription"),
    ("CK_SLOT_INFO", "GetSlotDescription", "slotDescription"),
    ("CK_SLOT_INFO", "GetManufacturerID", "manufacturerID"),
    ("CK_TOKEN_INFO", "GetLabel", "label"),
    ("CK_TOKEN_INFO", "GetManufacturerID", "manufacturerID"),
    ("CK_TOKEN_INFO", "GetModel", "model"),
    ("CK_TOKEN_INFO", "GetSerialNumber", "serialNumber"),
    ("CK_TOKEN_INFO", "GetUtcTime", "utcTime"),
]
VERSION_TEXT = [  # (record, text method, field, "%d.%d" or "%d.%02d")
    ("CK_INFO", "GetLibraryVersion", "libraryVersion", "%d.%d"),
    ("CK_SLOT_INFO", "GetHardwareVersion", "hardwareVersion", "%d.%02d"),
    ("CK_SLOT_INFO", "GetFirmwareVersion", "firmwareVersion", "%d.%02d"),
    ("CK_TOKEN_INFO", "GetFirmwareVersion", "firmwareVersion", "%d.%02d"),
]


def methods_of(kind):
    """The record's getters and text methods, as the module lists them."""
    return [n for n in dir(tw) if n.startswith(kind + "_") and not n.endswith(("_swigregister", "_swiginit"))]


READERS = [(k, m) for k in KINDS for m in methods_of(k)]


class Record(RecordView):
    LAYOUTS = LAYOUTS

    def call(self, method):
        return getattr(tw, f"{self.kind}_{method}")(self.obj)

    def put(self, field, data):
        getattr(self.raw, field)[:] = data


@pytest.fixture
def new():
    yield from made_objects(Record)


@pytest.mark.parametrize("kind", KINDS)
def test_constructor_zero_fills_the_whole_record(new, kind):
    # Leave a released record of the same size full of 0xFF for the allocator to hand back.
    old = getattr(tw, "new_" + kind)()
    ctypes.memset(address(old), 0xFF, ctypes.sizeof(LAYOUTS[kind]))
    getattr(tw, "delete_" + kind)(old)
    r = new(kind)
    assert ctypes.string_at(address(r.obj), ctypes.sizeof(LAYOUTS[kind])) == bytes(ctypes.sizeof(LAYOUTS[kind]))


@pytest.mark.parametrize("kind", KINDS)
def test_information_records_have_no_setters(kind):
    assert not [n for n in methods_of(kind) if n.endswith("_set")]


@pytest.mark.parametrize("kind, field", INTEGER_FIELDS)
def test_integer_getter_reads_its_own_field_unsigned(new, kind, field):
    r = new(kind)
    # Every integer field gets a different value near the top of its range,
    # so a getter reading a neighbour or a signed value is caught.
    for i, name in enumerate(fields_of(kind, c_ulong)):
        setattr(r.raw, name, ULONG_MAX - i)
    for i, name in enumerate(fields_of(kind, c_ubyte)):
        setattr(r.raw, name, 0xFF - i)
    assert r.call(field + "_get") == getattr(r.raw, field)


def test_unavailable_information_reads_as_the_all_ones_value(new):
    r = new("CK_TOKEN_INFO")
    r.raw.ulMaxSessionCount = tw.CK_UNAVAILABLE_INFORMATION
    assert r.call("ulMaxSessionCount_get") == ULONG_MAX == tw.CK_UNAVAILABLE_INFORMATION


@pytest.mark.parametrize("kind, field", VERSION_FIELDS)
def test_version_getter_is_a_live_view_of_the_nested_field(new, kind, field):
    r = new(kind)
    view = r.call(field + "_get")
    assert address(view) == address(r.obj) + r.offset(field)
    assert not getattr(view, "this", view).own()
    assert (tw.CK_VERSION_major_get(view), tw.CK_VERSION_minor_get(view)) == (0, 0)
    # The parent is written after the view was taken, as a second query would.
    for i, name in enumerate(fields_of(kind, Version)):
        setattr(r.raw, name, Version(200 + i, 100 + i))
    expected = getattr(r.raw, field)
    assert (tw.CK_VERSION_major_get(view), tw.CK_VERSION_minor_get(view)) == (expected.major, expected.minor)


@pytest.mark.parametrize("field", ["manufacturerID", "libraryDescription"])
def test_info_array_getter_is_a_raw_byte_pointer_into_the_record(new, field):
    r = new("CK_INFO")
    r.put(field, field.encode().ljust(32, b"\xfe"))
    pointer = r.call(field + "_get")
    assert "'unsigned char *'" in repr(pointer) and not pointer.own()
    assert int(pointer) == address(r.obj) + r.offset(field)
    assert tw.cdata(pointer, 32).encode("utf-8", "surrogateescape") == field.encode().ljust(32, b"\xfe")


@pytest.mark.parametrize("kind, method, field", FIXED_TEXT)
def test_fixed_width_text_takes_exactly_its_whole_field(new, kind, method, field):
    r = new(kind)
    assert r.call(method) == "\0" * len(getattr(r.raw, field))
    for _, _, other in (t for t in FIXED_TEXT if t[0] == kind):
        width = len(getattr(r.raw, other))
        r.put(other, other.encode().ljust(width))
    width = len(getattr(r.raw, field))
    assert r.call(method) == field.ljust(width)  # trailing blanks kept


@pytest.mark.parametrize("data, expected", [
    (b"Tarnwic" + b" " * 25, "Tarnwic" + " " * 25),
    (b"ab\xffcd".ljust(32), "abcd".ljust(31)),  # an invalid byte is dropped
    (b"ab\0cd".ljust(32), "ab\0cd".ljust(32)),  # NUL does not end the text
    ("Bé".encode().ljust(32), "Bé".ljust(31)),
    (b"A" * 31 + b"\xc3", "A" * 31),  # a sequence cut off by the field's end
    (b"A" * 30 + "€".encode()[:2], "A" * 30),
    ("\U0001f511".encode().ljust(32), "\U0001f511".ljust(29)),
    (b"\x80" * 32, ""),
], ids=["blank-padded", "invalid byte", "inner NUL", "two-byte character", "cut sequence", "cut three-byte sequence",
        "four-byte character", "all invalid"])
def test_fixed_width_text_decodes_utf8_dropping_invalid_bytes(new, data, expected):
    r = new("CK_TOKEN_INFO")
    r.put("label", data)
    assert r.call("GetLabel") == expected


def test_utc_time_is_returned_unparsed(new):
    r = new("CK_TOKEN_INFO")
    r.put("utcTime", b"2024011512304500")
    assert r.call("GetUtcTime") == "2024011512304500"


@pytest.mark.parametrize("kind, method, field, form", VERSION_TEXT)
@pytest.mark.parametrize("major, minor", [(0, 0), (3, 0), (2, 4), (1, 5), (2, 10), (255, 255)])
def test_version_text(new, kind, method, field, form, major, minor):
    r = new(kind)
    for name in fields_of(kind, Version):  # the other version field must not show
        setattr(r.raw, name, Version(9, 99))
    setattr(r.raw, field, Version(major, minor))
    assert r.call(method) == form % (major, minor)


@pytest.mark.parametrize("kind, method, field, text", [
    ("CK_INFO", "GetLibraryVersion", "libraryVersion", "2.4"),
    ("CK_SLOT_INFO", "GetFirmwareVersion", "firmwareVersion", "1.05"),
])
def test_version_text_examples(new, kind, method, field, text):
    r = new(kind)
    setattr(r.raw, field, Version(*map(int, text.split("."))))
    assert r.call(method) == text


@pytest.mark.parametrize("year, month, day, expected", [
    (b"\0" * 4, b"\0" * 2, b"\0" * 2, ("", "", "")),
    (b"2024", b"01", b"15", ("2024", "01", "15")),  # no NUL: never reads into the next field
    (b"20\0\0", b"1\0", b"\0\0", ("20", "1", "")),
    (b"2\x0024", b"\x001", b"3\x00", ("2", "", "3")),  # stops at the first NUL
    (b"20\xff4", b"0\x80", b"15", ("204", "0", "15")),
], ids=["fresh", "full fields", "short fields", "first NUL ends", "invalid bytes"])
def test_date_text_stops_at_the_first_nul_within_its_field(new, year, month, day, expected):
    r = new("CK_DATE")
    r.put("year", year)
    r.put("month", month)
    r.put("day", day)
    assert (r.call("GetYear"), r.call("GetMonth"), r.call("GetDay")) == expected


@pytest.mark.parametrize("kind, method", READERS)
def test_reader_given_none_raises_and_reads_nothing(kind, method):
    with pytest.raises(ValueError) as failure:
        getattr(tw, method)(None)
    assert str(failure.value) == f"invalid null reference in method '{method}', argument 1 of type '{kind} *'"


@pytest.mark.parametrize("kind, method", READERS)
@pytest.mark.parametrize("wrong", [
    lambda kind: tw.new_CK_MECHANISM_INFO() if kind == "CK_DATE" else tw.new_CK_DATE(),
    lambda kind: 5,
    lambda kind: tw.new_ckbytelist(16),
], ids=["other record", "int", "ckbytelist"])
def test_reader_given_another_object_raises_the_type_mismatch(kind, method, wrong):
    with pytest.raises(TypeError) as failure:
        getattr(tw, method)(wrong(kind))
    assert str(failure.value) == f"in method '{method}', argument 1 of type '{kind} *'"


@pytest.mark.parametrize("kind", KINDS)
def test_readers_take_exactly_one_argument(new, kind):
    r = new(kind)
    for method in methods_of(kind):
        with pytest.raises(TypeError):
            getattr(tw, method)(r.obj, r.obj)
    with pytest.raises(TypeError):
        getattr(tw, "new_" + kind)(1)


@pytest.mark.parametrize("kind", KINDS)
def test_destructor(kind):
    assert_destructor(kind, tw.new_CK_MECHANISM() if kind == "CK_MECHANISM_INFO" else tw.new_CK_MECHANISM_INFO())


@pytest.mark.parametrize("kind, field", VERSION_FIELDS)
def test_destructor_given_a_version_view_releases_nothing(kind, field):
    out = run_isolated(f"""
        import _Tarnwick as tw
        parent = tw.new_{kind}()
        view = tw.{kind}_{field}_get(parent)
        tw.delete_CK_VERSION(view)
        tw.delete_CK_VERSION(view)
        print(tw.CK_VERSION_major_get(tw.{kind}_{field}_get(parent)))
        tw.delete_{kind}(parent)
        del view, parent
        import gc; gc.collect()
    """)
    assert out == "0\n"


class TestRegistration:
    @pytest.fixture
    def proxy_module(self):
        return Tarnwick

    @pytest.fixture
    def version_class(self, proxy_module):
        """A small script class registered for CK_VERSION, replaced by the proxy module's afterwards."""

        class Version:
            pass

        tw.CK_VERSION_swigregister((Version,))
        yield Version
        tw.CK_VERSION_swigregister(proxy_module.CK_VERSION)

    def test_views_come_back_as_instances_of_the_registered_class(self, new, version_class):
        r = new("CK_SLOT_INFO")
        r.raw.firmwareVersion = Version(4, 2)
        view = tw.CK_SLOT_INFO_firmwareVersion_get(r.obj)
        assert type(view) is version_class
        assert "'CK_VERSION *'" in repr(view.this) and not view.this.own()
        assert tw.CK_VERSION_minor_get(view) == 2

    def test_swiginit_attaches_then_chains(self):
        class Info:
            __swig_destroy__ = tw.delete_CK_INFO

            def __init__(self):
                tw.CK_INFO_swiginit(self, tw.new_CK_INFO())

        info = Info()
        assert info.this.own() and tw.CK_INFO_flags_get(info) == 0
        extra = tw.new_CK_DATE()
        assert tw.CK_INFO_swiginit(info, extra) is None
        assert info.this.next() == extra
        assert tw.CK_DATE_GetYear(info) == ""  # found through the chain

    def test_swiginit_refuses_to_chain_a_non_proxy(self):
        out = run_isolated("""
            import _Tarnwick as tw
            class Info:
                pass
            info = Info()
            tw.CK_INFO_swiginit(info, tw.new_CK_INFO())
            try:
                tw.CK_INFO_swiginit(info, 5)
            except TypeError as e:
                print(e)
            print(info.this.next())
        """)
        # Unregistered owned records report a leak at exit; only the first lines matter.
        assert out.splitlines()[:2] == ["Attempt to append a non SwigPyObject", "None"]

    def test_proxy_module_classes(self, proxy_module):
        info = proxy_module.CK_INFO()
        assert info.flags == 0 and info.GetManufacturerID() == "\0" * 32 and info.GetLibraryVersion() == "0.0"
        assert isinstance(info.cryptokiVersion, proxy_module.CK_VERSION)
        assert (info.cryptokiVersion.major, info.cryptokiVersion.minor) == (0, 0)
        with pytest.raises(AttributeError):
            info.flags = 1
        token = proxy_module.CK_TOKEN_INFO()
        LAYOUTS["CK_TOKEN_INFO"].from_address(address(token)).label[:] = b"proxy".ljust(32)
        assert tw.CK_TOKEN_INFO_GetLabel(token) == token.GetLabel() == "proxy".ljust(32)
        assert proxy_module.CK_SLOT_INFO().GetHardwareVersion() == "0.00"
        assert proxy_module.CK_DATE().GetDay() == ""
        assert proxy_module.CK_MECHANISM_INFO().ulMaxKeySize == 0
        assert proxy_module.CK_SESSION_INFO().state == 0
