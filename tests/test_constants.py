"""The module's constant table: names, order and values."""

import ast
import ctypes
import json
import pathlib
import re

import pytest

import _Tarnwick
import pkcs11_layouts as layouts

DATA = pathlib.Path(__file__).parent / "data"
ORDER = (DATA / "constant_order.txt").read_text().split()
STANDARD = json.loads((DATA / "pkcs11-v3.0-constants.json").read_text())["values"]
P11KIT_HEADER = pathlib.Path("/usr/include/p11-kit-1/p11-kit/pkcs11.h")

ULONG_ALL_ONES = layouts.ULONG_MAX
VENDOR_BASE = 0x80000000
ARRAY_FLAG = 0x40000000

# The module's own record-size constants head the table.
LENGTH_NAMES = ORDER[:9]

# Dropped from the v3.0 header but still offered; the values are v2.40's.
OLDER_STANDARD = {"CKM_TLS10_MAC_SERVER": 0x3D6, "CKM_TLS10_MAC_CLIENT": 0x3D7}


def _value(name):
    return _Tarnwick.__dict__[name]


# --- the standard's record layouts (pkcs11_layouts), measured against the size constants ---

RECORDS = {
    "CK_OBJECT_HANDLE_LENGTH": ctypes.c_ulong,
    "CK_GCM_PARAMS_LENGTH": layouts.CK_GCM_PARAMS,
    "CK_AES_CTR_PARAMS_LENGTH": layouts.CK_AES_CTR_PARAMS,
    "CK_RSA_PKCS_OAEP_PARAMS_LENGTH": layouts.CK_RSA_PKCS_OAEP_PARAMS,
    "CK_RSA_PKCS_PSS_PARAMS_LENGTH": layouts.CK_RSA_PKCS_PSS_PARAMS,
    "CK_ECDH1_DERIVE_PARAMS_LENGTH": layouts.CK_ECDH1_DERIVE_PARAMS,
    "CK_KEY_DERIVATION_STRING_DATA_LENGTH": layouts.CK_KEY_DERIVATION_STRING_DATA,
    "CK_EXTRACT_PARAMS_LENGTH": ctypes.c_ulong,
    "CK_EDDSA_PARAMS_LENGTH": layouts.CK_EDDSA_PARAMS,
}


# --- names and order ---


def test_order_file_is_a_table_of_distinct_names():
    assert len(ORDER) == 830
    assert len(set(ORDER)) == len(ORDER)
    assert set(LENGTH_NAMES) == set(RECORDS)
    # Every other name is a standard one; a typo here would go unnoticed below.
    unknown = set(ORDER) - set(STANDARD) - set(RECORDS) - set(OLDER_STANDARD)
    assert unknown == {"CK_UNAVAILABLE_INFORMATION"}


def test_constants_end_the_module_dict_in_table_order():
    # The importer adds __file__ after initialisation; other dunders come first.
    keys = [k for k in _Tarnwick.__dict__ if not (k.startswith("__") and k.endswith("__"))]
    assert keys[-len(ORDER):] == ORDER
    everything = list(_Tarnwick.__dict__)
    start = everything.index(ORDER[0])
    assert everything[start:start + len(ORDER)] == ORDER


def test_every_constant_is_a_non_negative_int():
    bad = {n: _value(n) for n in ORDER
           if type(_value(n)) is not int or _value(n) < 0}
    assert bad == {}


# --- values ---


def test_values_are_the_standards():
    expected = {n: STANDARD[n] for n in ORDER if n in STANDARD}
    expected.update(OLDER_STANDARD)
    expected["CK_UNAVAILABLE_INFORMATION"] = ULONG_ALL_ONES
    assert len(expected) == len(ORDER) - len(LENGTH_NAMES)
    wrong = {n: (_value(n), v) for n, v in expected.items() if _value(n) != v}
    assert wrong == {}


@pytest.mark.parametrize("name", LENGTH_NAMES)
def test_length_constants_are_the_platform_sizes(name):
    assert _value(name) == ctypes.sizeof(RECORDS[name])


@pytest.mark.parametrize("name, value", [
    ("TRUE", 1), ("CK_TRUE", 1), ("FALSE", 0), ("CK_FALSE", 0),
    ("CK_EFFECTIVELY_INFINITE", 0), ("CK_INVALID_HANDLE", 0),
    ("CK_UNAVAILABLE_INFORMATION", ULONG_ALL_ONES),
    ("CKO_VENDOR_DEFINED", VENDOR_BASE), ("CKH_VENDOR_DEFINED", VENDOR_BASE),
    ("CKK_VENDOR_DEFINED", VENDOR_BASE), ("CKC_VENDOR_DEFINED", VENDOR_BASE),
    ("CKA_VENDOR_DEFINED", VENDOR_BASE), ("CKM_VENDOR_DEFINED", VENDOR_BASE),
    ("CKF_EXTENSION", VENDOR_BASE), ("CKR_VENDOR_DEFINED", VENDOR_BASE),
    ("CKF_ARRAY_ATTRIBUTE", ARRAY_FLAG),
    ("CKA_WRAP_TEMPLATE", ARRAY_FLAG | 0x211),
    ("CKA_UNWRAP_TEMPLATE", ARRAY_FLAG | 0x212),
    ("CKA_DERIVE_TEMPLATE", ARRAY_FLAG | 0x213),
    ("CKA_ALLOWED_MECHANISMS", ARRAY_FLAG | 0x600),
    ("CKF_MULTI_MESSGE", 0x20),
    ("CKM_DSA_PROBABLISTIC_PARAMETER_GEN", 0x2003),
    ("CKA_OTP_LENGTH", 0x221),  # an attribute, not a record size
    ("CKM_TLS10_MAC_SERVER", 0x3D6), ("CKM_TLS10_MAC_CLIENT", 0x3D7),
])
def test_special_values(name, value):
    assert _value(name) == value


@pytest.mark.parametrize("first, second, value", [
    ("CKK_ECDSA", "CKK_EC", 3),
    ("CKK_CAST5", "CKK_CAST128", 0x18),
    ("CKA_SUBPRIME_BITS", "CKA_SUB_PRIME_BITS", 0x134),
    ("CKA_ECDSA_PARAMS", "CKA_EC_PARAMS", 0x180),
    ("CKM_ECDSA_KEY_PAIR_GEN", "CKM_EC_KEY_PAIR_GEN", 0x1040),
    ("CKM_CAST5_KEY_GEN", "CKM_CAST128_KEY_GEN", 0x320),
    ("CKM_CAST5_ECB", "CKM_CAST128_ECB", 0x321),
    ("CKM_CAST5_CBC", "CKM_CAST128_CBC", 0x322),
    ("CKM_CAST5_MAC", "CKM_CAST128_MAC", 0x323),
    ("CKM_CAST5_MAC_GENERAL", "CKM_CAST128_MAC_GENERAL", 0x324),
    ("CKM_CAST5_CBC_PAD", "CKM_CAST128_CBC_PAD", 0x325),
    ("CKM_PBE_MD5_CAST5_CBC", "CKM_PBE_MD5_CAST128_CBC", 0x3A4),
    ("CKM_PBE_SHA1_CAST5_CBC", "CKM_PBE_SHA1_CAST128_CBC", 0x3A5),
])
def test_alias_pairs(first, second, value):
    assert _value(first) == _value(second) == value
    assert ORDER.index(first) < ORDER.index(second)


def test_mechanism_flag_0x20_has_one_name():
    run = ORDER[ORDER.index("CKF_HW"):ORDER.index("CKF_EXTENSION") + 1]
    assert all(n.startswith("CKF_") for n in run)
    assert [n for n in run if _value(n) == 0x20] == ["CKF_MULTI_MESSGE"]


# --- cross-check against an installed PKCS #11 header ---

# p11-kit (0.24 and earlier at least) numbers these 0x1C0 to 0x1C4; the
# standard's values are 0x1B5 to 0x1B9, checked against the standard above.
P11KIT_MISNUMBERED = {
    "CKR_EXCEEDED_MAX_ITERATIONS", "CKR_FIPS_SELF_TEST_FAILED", "CKR_LIBRARY_LOAD_FAILED",
    "CKR_PIN_TOO_WEAK", "CKR_PUBLIC_KEY_INVALID",
}
BINARY_OPS = {ast.BitOr: int.__or__, ast.Add: int.__add__, ast.LShift: int.__lshift__}


def _header_defines(text):
    """Integer values of the header's object-like #defines that evaluate safely."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = text.replace("\\\n", " ")
    bodies = {}
    for name, body in re.findall(r"^\s*#\s*define\s+(\w+)[ \t]+([^\n]+)$", text, re.M):
        bodies.setdefault(name, set()).add(body.strip())

    values = {}

    def evaluate(node, seen):
        if isinstance(node, ast.Expression):
            return evaluate(node.body, seen)
        if isinstance(node, ast.Constant) and type(node.value) is int:
            return node.value
        if isinstance(node, ast.Name):
            return resolve(node.id, seen)
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.Invert):
            return ULONG_ALL_ONES ^ evaluate(node.operand, seen)
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
            return -evaluate(node.operand, seen) & ULONG_ALL_ONES
        if isinstance(node, ast.BinOp) and type(node.op) in BINARY_OPS:
            a, b = evaluate(node.left, seen), evaluate(node.right, seen)
            if isinstance(node.op, ast.LShift) and b >= 8 * ctypes.sizeof(ctypes.c_ulong):
                raise ValueError(node)
            return BINARY_OPS[type(node.op)](a, b) & ULONG_ALL_ONES
        raise ValueError(node)

    def resolve(name, seen=()):
        if name in values:
            return values[name]
        # Conditionally defined names with differing bodies are left alone.
        if name in seen or len(bodies.get(name, ())) != 1:
            raise ValueError(name)
        (body,) = bodies[name]
        # A cast to CK_ULONG's type is the masking that every step does anyway.
        body = re.sub(r"\(\s*(?:unsigned\s+long(?:\s+int)?|CK_ULONG)\s*\)", " ", body)
        if not re.fullmatch(r"[\w\s|<+~()-]*", body):
            raise ValueError(body)
        body = re.sub(r"\b(0[xX][0-9a-fA-F]+|\d+)[uUlL]*\b", r"\1", body)
        values[name] = evaluate(ast.parse(body, mode="eval"), (*seen, name))
        return values[name]

    for name in bodies:
        try:
            resolve(name)
        except (ValueError, SyntaxError, RecursionError):
            pass
    return values


@pytest.mark.skipif(not P11KIT_HEADER.exists(), reason="p11-kit header not installed")
def test_values_agree_with_p11kit_header():
    header = _header_defines(P11KIT_HEADER.read_text(errors="replace"))
    common = [n for n in ORDER if n in header]
    # The parser must have understood the header, not silently skipped it.
    assert {"CKR_OK", "CKA_VALUE", "CKM_AES_GCM", "CKR_VENDOR_DEFINED"} <= set(common)
    wrong = {n: (_value(n), header[n]) for n in common if _value(n) != header[n]}
    assert set(wrong) <= P11KIT_MISNUMBERED, wrong
