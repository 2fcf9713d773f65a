"""Fixtures and helpers for the CPKCS11Lib tests: script objects that are
released after each test, a library object bound to the test provider, and
valid arguments for every provider-calling function.

Import what a test module needs: from lib_fixtures import *
"""
import ctypes
import sys

import pytest

import _Tarnwick as tw
import pkcs11_layouts as layouts
from pkcs11_layouts import ULONG_MAX, ULONG_SIZE

__all__ = [
    "ULONG_SIZE", "ULONG_MAX", "raw", "fields", "items", "made", "bound", "session",
    "PROVIDER_CALLS", "call_args", "snapshot",
]

POINTER_SIZE = ctypes.sizeof(ctypes.c_void_p)


def raw(obj, size):
    """The `size` bytes at the address a proxy object holds."""
    return tw.cdata(obj, size).encode("utf-8", "surrogateescape")


def fields(lib):
    """The library object's two binding fields (library handle, function
    list) as integers: both 0 means unbound."""
    data = raw(lib, 2 * POINTER_SIZE)
    return tuple(int.from_bytes(data[i:i + POINTER_SIZE], sys.byteorder) for i in (0, POINTER_SIZE))


def items(container, kind):
    """The elements of a ckbytelist or ckulonglist as a Python list."""
    get = getattr(tw, kind + "___getitem__")
    return [get(container, i) for i in range(getattr(tw, kind + "_size")(container))]


class Made:
    """Makes bare module objects (new_<class>) and destroys them after the
    test, so that no owning proxy object dies without a destructor."""

    def __init__(self):
        self._objects = []

    def __call__(self, cls, *args):
        obj = getattr(tw, "new_" + cls)(*args)
        self._objects.append((cls, obj))
        return obj

    def box(self, kind, value=0):
        box = self(kind)
        getattr(tw, kind + "_assign")(box, value)
        return box

    def release(self):
        for cls, obj in reversed(self._objects):
            getattr(tw, "delete_" + cls)(obj)
        self._objects.clear()


@pytest.fixture
def made():
    factory = Made()
    yield factory
    factory.release()


@pytest.fixture
def bound(lib, mock_provider, provider_paths):
    """`lib` bound to the test provider, the provider initialised and its log empty."""
    assert tw.CPKCS11Lib_Load(lib, provider_paths.mock) == 0
    mock_provider.clear_log()
    yield lib
    tw.CPKCS11Lib_Unload(lib)


@pytest.fixture
def session(bound, mock_provider, made):
    """A CK_SESSION_HANDLE box holding a serial session open on slot 1."""
    box = made.box("CK_SESSION_HANDLE")
    assert tw.CPKCS11Lib_C_OpenSession(bound, 1, tw.CKF_SERIAL_SESSION, box) == 0
    mock_provider.clear_log()
    return box


# The arguments after the object, by kind, for every function that calls the
# provider. Outputs are filled in advance so that a test can tell whether they
# were touched.
PROVIDER_CALLS = {
    "C_Initialize": (),
    "C_Finalize": (),
    "C_GetInfo": ("CK_INFO",),
    "C_GetSlotList": ("flag", "ulonglist"),
    "C_GetSlotInfo": ("slot", "CK_SLOT_INFO"),
    "C_GetTokenInfo": ("slot", "CK_TOKEN_INFO"),
    "C_WaitForSlotEvent": ("ulong", "ulongbox"),
    "C_GetMechanismList": ("slot", "ulonglist"),
    "C_GetMechanismInfo": ("slot", "ulong", "CK_MECHANISM_INFO"),
    "C_InitToken": ("slot", "bytes", "text"),
    "C_InitPIN": ("session", "bytes"),
    "C_SetPIN": ("session", "bytes", "bytes"),
    "C_OpenSession": ("slot", "ulong", "session"),
    "C_CloseSession": ("session",),
    "C_CloseAllSessions": ("slot",),
    "C_GetSessionInfo": ("session", "CK_SESSION_INFO"),
    "C_Login": ("session", "ulong", "bytes"),
    "C_Logout": ("session",),
    "C_CreateObject": ("session", "attrs", "object"),
    "C_DestroyObject": ("session", "object"),
    "C_GetObjectSize": ("session", "object", "ulongbox"),
    "C_GetAttributeValue": ("session", "object", "attrs"),
    "C_SetAttributeValue": ("session", "object", "attrs"),
    "C_FindObjectsInit": ("session", "attrs"),
    "C_FindObjects": ("session", "ulonglist"),
    "C_FindObjectsFinal": ("session",),
    "C_EncryptInit": ("session", "CK_MECHANISM", "object"),
    "C_Encrypt": ("session", "bytes", "bytes"),
    "C_EncryptUpdate": ("session", "bytes", "bytes"),
    "C_EncryptFinal": ("session", "bytes"),
    "C_DecryptInit": ("session", "CK_MECHANISM", "object"),
    "C_Decrypt": ("session", "bytes", "bytes"),
    "C_DecryptUpdate": ("session", "bytes", "bytes"),
    "C_DecryptFinal": ("session", "bytes"),
    "C_DigestInit": ("session", "CK_MECHANISM"),
    "C_Digest": ("session", "bytes", "bytes"),
    "C_DigestUpdate": ("session", "bytes"),
    "C_DigestKey": ("session", "object"),
    "C_DigestFinal": ("session", "bytes"),
    "C_SignInit": ("session", "CK_MECHANISM", "object"),
    "C_Sign": ("session", "bytes", "bytes"),
    "C_SignUpdate": ("session", "bytes"),
    "C_SignFinal": ("session", "bytes"),
    "C_VerifyInit": ("session", "CK_MECHANISM", "object"),
    "C_Verify": ("session", "bytes", "bytes"),
    "C_VerifyUpdate": ("session", "bytes"),
    "C_VerifyFinal": ("session", "bytes"),
    "C_GenerateKey": ("session", "CK_MECHANISM", "attrs", "object"),
    "C_GenerateKeyPair": ("session", "CK_MECHANISM", "attrs", "attrs", "object", "object"),
    "C_WrapKey": ("session", "CK_MECHANISM", "object", "object", "bytes"),
    "C_UnwrapKey": ("session", "CK_MECHANISM", "object", "bytes", "attrs", "object"),
    "C_DeriveKey": ("session", "CK_MECHANISM", "object", "attrs", "object"),
    "C_SeedRandom": ("session", "bytes"),
    "C_GenerateRandom": ("session", "bytes"),
}

RECORD_SIZES = {
    "CK_INFO": ctypes.sizeof(layouts.CK_INFO),
    "CK_SLOT_INFO": ctypes.sizeof(layouts.CK_SLOT_INFO),
    "CK_TOKEN_INFO": ctypes.sizeof(layouts.CK_TOKEN_INFO),
    "CK_SESSION_INFO": ctypes.sizeof(layouts.CK_SESSION_INFO),
    "CK_MECHANISM_INFO": ctypes.sizeof(layouts.CK_MECHANISM_INFO),
    "CK_MECHANISM": ctypes.sizeof(layouts.CK_MECHANISM),
}


def _argument(made, kind):
    if kind in ("slot", "flag"):
        return 1
    if kind == "ulong":
        return tw.CKF_SERIAL_SESSION
    if kind == "text":
        return "label"
    if kind == "session":
        return made.box("CK_SESSION_HANDLE", 0x51)
    if kind in ("object", "ulongbox"):
        return made.box("CK_OBJECT_HANDLE", 0x0B)
    if kind == "bytes":
        return made("ckbytelist", [0xB1, 0xB2])
    if kind == "ulonglist":
        return made("ckulonglist", [7, 8])
    if kind == "attrs":
        attribute = made("CK_ATTRIBUTE_SMART")
        tw.CK_ATTRIBUTE_SMART_SetNum(attribute, tw.CKA_CLASS, tw.CKO_SECRET_KEY)
        attributes = made("ckattrlist")
        tw.ckattrlist_push_back(attributes, attribute)
        return attributes
    record = made(kind)
    tw.memmove(record, "\x7f" * (RECORD_SIZES[kind] - 1))  # then one zero byte
    return record


def call_args(made, name):
    """Valid arguments after the object for CPKCS11Lib_<name>, with their kinds."""
    kinds = PROVIDER_CALLS[name]
    return [_argument(made, kind) for kind in kinds], kinds


def snapshot(args, kinds):
    """What a call could change in its arguments."""
    state = []
    for arg, kind in zip(args, kinds):
        if kind == "session":
            state.append(tw.CK_SESSION_HANDLE_value(arg))
        elif kind in ("object", "ulongbox"):
            state.append(tw.CK_OBJECT_HANDLE_value(arg))
        elif kind == "bytes":
            state.append(items(arg, "ckbytelist"))
        elif kind == "ulonglist":
            state.append(items(arg, "ckulonglist"))
        elif kind == "attrs":
            state.append(tw.ckattrlist_size(arg))
        elif kind in RECORD_SIZES:
            state.append(raw(arg, RECORD_SIZES[kind]))
        else:
            state.append(arg)
    return state
