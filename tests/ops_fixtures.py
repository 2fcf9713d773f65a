"""Fixtures and helpers for the tests of the object, crypto and key calls:
a CPKCS11Lib bound to the test provider, an open session, and small builders
for attributes, byte lists and records.

    from ops_fixtures import *
"""

import ctypes

import pytest

import _Tarnwick as tw
import Tarnwick as T  # registers the classes, so flat calls see proxies with destructors
from pkcs11_layouts import CK_ATTRIBUTE, CK_MECHANISM, CK_UNAVAILABLE_INFORMATION, ULONG_MAX, ULONG_SIZE
from platform_support import rss_bytes

__all__ = [
    "tw", "T", "ULONG", "ATTR_SIZE", "MECH_SIZE", "UNAVAILABLE", "ULONG_MAX",
    "call", "handle", "mechanism", "sent", "ulong_bytes", "signed32", "num", "flag", "text", "binary",
    "nested", "blist", "record_pointers", "rss_bytes", "assert_memory_stays_flat", "bound", "session",
]

ULONG = ULONG_SIZE
ATTR_SIZE = ctypes.sizeof(CK_ATTRIBUTE)
MECH_SIZE = ctypes.sizeof(CK_MECHANISM)
UNAVAILABLE = CK_UNAVAILABLE_INFORMATION


def call(name, *args):
    """CPKCS11Lib_<name> of the flat module."""
    return getattr(tw, "CPKCS11Lib_" + name)(*args)


def handle(value):
    """A CK_OBJECT_HANDLE box holding `value`."""
    box = T.CK_OBJECT_HANDLE()
    box.assign(value)
    return box


def mechanism(code=tw.CKM_AES_KEY_GEN):
    m = T.CK_MECHANISM()
    m.mechanism = code
    return m


def sent(record):
    """What the provider saw of one CK_ATTRIBUTE record."""
    return record["type"], record["pValue_null"], record["ulValueLen"], record["value"]


def ulong_bytes(value):
    """A CK_ULONG as it lies in memory."""
    return bytes(ctypes.c_ulong(value))


def signed32(code):
    """A provider code as scripts receive it."""
    return code - (1 << 32) if 0x80000000 <= code <= 0xFFFFFFFF else code


def num(attr_type, value):
    a = T.CK_ATTRIBUTE_SMART()
    a.SetNum(attr_type, value)
    return a


def flag(attr_type, value):
    a = T.CK_ATTRIBUTE_SMART()
    a.SetBool(attr_type, value)
    return a


def text(attr_type, value):
    a = T.CK_ATTRIBUTE_SMART()
    a.SetString(attr_type, value)
    return a


def binary(attr_type, data=b""):
    a = T.CK_ATTRIBUTE_SMART()
    a.SetBin(attr_type, list(data))
    return a


def nested(attr_type, attributes):
    a = T.CK_ATTRIBUTE_SMART()
    a.SetList(attr_type, list(attributes))
    return a


def blist(data=b""):
    return T.ckbytelist(list(data))


def record_pointers(image):
    """The pValue fields of a CK_ATTRIBUTE array image."""
    count = len(image) // ATTR_SIZE
    records = (CK_ATTRIBUTE * count).from_buffer_copy(bytes(image[: count * ATTR_SIZE]))
    return [r.pValue for r in records]


def assert_memory_stays_flat(round_, mock_provider, warm_up):
    """Runs `round_` warm_up times, then 3000 more, and asserts the resident
    size grew by less than 8 MiB over the 3000; the provider's log is
    cleared every 100 rounds so that it does not count."""

    def rounds(n):
        for i in range(n):
            round_()
            if i % 100 == 99:
                mock_provider.clear_log()

    rounds(warm_up)
    before = rss_bytes()
    rounds(3000)
    assert rss_bytes() - before < 8 * 1024 * 1024


@pytest.fixture
def bound(mock_provider):
    """A CPKCS11Lib that has loaded the test provider (and so initialised it)."""
    p11 = T.CPKCS11Lib()
    assert tw.CPKCS11Lib_Load(p11, mock_provider.path) == 0
    yield p11
    tw.CPKCS11Lib_Unload(p11)


@pytest.fixture
def session(bound, mock_provider):
    """An open read-write session box; the provider's log is empty."""
    box = T.CK_SESSION_HANDLE()
    flags = tw.CKF_SERIAL_SESSION | tw.CKF_RW_SESSION
    assert tw.CPKCS11Lib_C_OpenSession(bound, 1, flags, box) == 0
    mock_provider.clear_log()
    return box
