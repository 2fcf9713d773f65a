"""The 3.0 records and constants of the companion module: layout, defaults, setters and
borrowed pointers as in the main module's mechanism records, the interface record, and the
v3.0 header names with the standard's values."""
import ctypes
import json
import pathlib
import shutil
import subprocess

import pytest

import Tarnwick as T
import TarnwickExt  # noqa: F401  (registers the proxy classes)
import _Tarnwick as tw
import _TarnwickExt as x
import pkcs11_layouts as layouts
from module_objects import RecordView, address, assert_destructor, made_objects

DATA = pathlib.Path(__file__).resolve().parent / "data"
SRC = pathlib.Path(__file__).resolve().parents[1] / "src"
KINDS = ["CK_GCM_MESSAGE_PARAMS", "CK_CCM_MESSAGE_PARAMS", "CK_CHACHA20_PARAMS",
         "CK_SALSA20_CHACHA20_POLY1305_PARAMS", "CK_SALSA20_CHACHA20_POLY1305_MSG_PARAMS", "CK_HKDF_PARAMS"]
LAYOUTS = {k: getattr(layouts, k) for k in KINDS}
INTEGER_FIELDS = [(k, f, t) for k in KINDS for f, t in LAYOUTS[k]._fields_
                  if t in (ctypes.c_ulong, ctypes.c_ubyte) and f != "hSaltKey"]
POINTER_FIELDS = [(k, f) for k in KINDS for f, t in LAYOUTS[k]._fields_ if t is ctypes.c_void_p]
BYTE_POINTER_MESSAGE = "CK_BYTE_PTR members of CK_* mechanism params must be represented as ckbytelist type"


class Record(RecordView):
    LAYOUTS = LAYOUTS
    MODULE = x


@pytest.fixture
def new():
    yield from made_objects(Record, x)


# -- constants -------------------------------------------------------------------------


def test_the_v30_header_names_the_main_module_lacks_have_the_standards_values():
    standard = json.loads((DATA / "pkcs11-v3.0-constants.json").read_text())["values"]
    main = set((DATA / "constant_order.txt").read_text().split())
    missing = sorted(set(standard) - main)
    assert len(missing) == 96 and "CKF_END_OF_MESSAGE" in missing and "CKR_AEAD_DECRYPT_FAILED" in missing
    assert {name: getattr(x, name) for name in missing} == {name: standard[name] for name in missing}
    assert all(not hasattr(tw, name) for name in missing)


@pytest.mark.parametrize("kind", KINDS)
def test_size_constants_equal_the_record_sizes(kind):
    assert getattr(x, kind + "_LENGTH") == ctypes.sizeof(LAYOUTS[kind])


# -- layout, defaults, fields ------------------------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
def test_new_records_are_all_zero(new, kind):
    old = getattr(x, "new_" + kind)()
    ctypes.memset(address(old), 0xFF, ctypes.sizeof(LAYOUTS[kind]))
    getattr(x, "delete_" + kind)(old)
    assert new(kind).image() == bytes(ctypes.sizeof(LAYOUTS[kind]))


@pytest.mark.parametrize("kind, field, ctype", INTEGER_FIELDS)
def test_integer_field_round_trip_at_its_offset(new, kind, field, ctype):
    r = new(kind)
    top = 2 ** (8 * ctypes.sizeof(ctype)) - 1
    assert r.set(field, top) is None
    expected = LAYOUTS[kind]()
    setattr(expected, field, top)
    assert r.image() == bytes(expected)  # no neighbour touched
    assert r.get(field) == top
    with pytest.raises(OverflowError, match=rf"in method '{kind}_{field}_set', argument 2 of type"):
        r.set(field, top + 1)
    assert r.get(field) == top


@pytest.mark.parametrize("kind, field", POINTER_FIELDS)
def test_pointer_fields_borrow_a_byte_list_and_leave_lengths_alone(new, kind, field):
    r = new(kind)
    before = r.image()
    lst = T.ckbytelist(b"borrowed")
    assert r.set(field, lst) is None
    pointer = r.get(field)
    assert int(pointer) == getattr(r.raw, field) and tw.cdata(pointer, 8) == "borrowed"
    lst[0] = ord("B")  # an alias, not a copy
    assert tw.cdata(pointer, 8) == "Borrowed"
    r.set(field, None)
    assert r.get(field) is None and r.image() == before
    for wrong in ([1, 2], b"ab", 5, T.ckulonglist()):
        with pytest.raises(TypeError, match=BYTE_POINTER_MESSAGE.replace("*", r"\*")):
            r.set(field, wrong)


def test_the_salt_key_is_a_handle_box(new):
    r = new("CK_HKDF_PARAMS")
    box = T.CK_OBJECT_HANDLE()
    box.assign(0x1234)
    r.set("hSaltKey", box)
    assert r.raw.hSaltKey == 0x1234 and r.get("hSaltKey").value() == 0x1234
    with pytest.raises(TypeError, match=r"in method 'CK_HKDF_PARAMS_hSaltKey_set', argument 2 of type 'CK_OBJECT_HANDLE \*'"):
        r.set("hSaltKey", 5)


@pytest.mark.parametrize("kind", KINDS)
def test_none_as_the_record(kind):
    with pytest.raises(ValueError, match=rf"invalid null reference in method '{kind}_\w+_get', argument 1 of type '{kind} \*'"):
        getattr(x, f"{kind}_{LAYOUTS[kind]._fields_[0][0]}_get")(None)
    # setters store nothing into an absent record, as the main module's do
    integer = next(f for k, f, _ in INTEGER_FIELDS if k == kind)
    assert getattr(x, f"{kind}_{integer}_set")(None, 1) is None


@pytest.mark.parametrize("kind", KINDS)
def test_a_mechanism_takes_a_3_0_record_with_its_size(new, kind):
    r = new(kind)
    m = T.CK_MECHANISM()
    x.CK_MECHANISM_SetParameter(m, r.obj)
    assert int(m.pParameter) == address(r.obj) and m.ulParameterLen == ctypes.sizeof(LAYOUTS[kind])
    lst = T.ckbytelist(b"abc")
    x.CK_MECHANISM_SetParameter(m, lst)
    assert tw.cdata(m.pParameter, 3) == "abc" and m.ulParameterLen == 3
    x.CK_MECHANISM_SetParameter(m, None)
    assert m.pParameter is None and m.ulParameterLen == 0
    with pytest.raises(TypeError, match=r"unsupported CK_MECHANISM Parameter type\."):
        x.CK_MECHANISM_SetParameter(m, T.CK_GCM_PARAMS())
    with pytest.raises(ValueError, match=r"invalid null reference in method 'CK_MECHANISM_SetParameter', argument 1"):
        x.CK_MECHANISM_SetParameter(None, r.obj)


@pytest.mark.parametrize("kind", KINDS + ["CK_INTERFACE"])
def test_destructor(kind):
    assert_destructor(kind, tw.new_CK_MECHANISM(), x)


def test_the_interface_record_is_read_only_and_empty_when_new():
    i = x.new_CK_INTERFACE()
    try:
        assert (x.CK_INTERFACE_pInterfaceName_get(i), x.CK_INTERFACE_flags_get(i),
                x.CK_INTERFACE_pFunctionList_get(i)) == (None, 0, None)
        for name in ("pInterfaceName", "flags", "version", "pFunctionList"):
            assert not hasattr(x, f"CK_INTERFACE_{name}_set")
        version = x.CK_INTERFACE_version_get(i)
        assert (version.major, version.minor) == (0, 0)
    finally:
        x.delete_CK_INTERFACE(i)
    with pytest.raises(ValueError):  # a view of a destroyed record refuses use
        version.major


COMPILER = shutil.which("g++") or shutil.which("clang++")


@pytest.mark.skipif(COMPILER is None, reason="no C++ compiler")
@pytest.mark.parametrize("flags", [pytest.param([], id="native"),
                                   pytest.param(["-m32", "-DTARNWICK_FORCE_WIN_PACKING"], id="win32-packed")])
@pytest.mark.parametrize("header", ["pkcs11_v30.h", "pkcs11_v30_constants.h"])
def test_layout_checks_compile(flags, header):
    result = subprocess.run(
        [COMPILER, "-std=c++17", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-fsyntax-only", *flags,
         f"-I{SRC / 'pkcs11'}", "-x", "c++", str(SRC / "ext" / "pkcs11" / header)],
        capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
