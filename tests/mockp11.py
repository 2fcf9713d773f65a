"""Python side of the test provider: building it, and a ctypes wrapper whose
methods script what the provider answers and read what it was sent.

    mock = MockProvider(build_test_providers().mock)
    mock.entry_returns("C_Login", 0xA0)
    mock.attribute_reports_length(CKA_LABEL, 5)
    ...
    mock.calls("C_Login")[-1]["pPin"]   # hex of the PIN bytes the module sent

The records it takes and hands out are those of pkcs11_layouts, re-exported
here for the tests of the provider itself.
"""

import ctypes
import json
import os
import subprocess
from collections import namedtuple
from pathlib import Path

from platform_support import LIBRARY_SUFFIX, WINDOWS
from pkcs11_layouts import (  # noqa: F401  (re-exported)
    CK_ATTRIBUTE,
    CK_C_INITIALIZE_ARGS,
    CK_GCM_PARAMS,
    CK_INFO,
    CK_MECHANISM,
    CK_MECHANISM_INFO,
    CK_SESSION_INFO,
    CK_SLOT_INFO,
    CK_TOKEN_INFO,
    CK_ULONG,
    CK_UNAVAILABLE_INFORMATION,
    CK_VERSION,
)

TESTS_DIR = Path(__file__).resolve().parent
PROVIDER_DIR = TESTS_DIR / "provider"
BUILD_DIR = PROVIDER_DIR / "build"
HEADER_DIR = TESTS_DIR.parent / "src" / "pkcs11"
EXT_HEADER_DIR = TESTS_DIR.parent / "src" / "ext" / "pkcs11"

RECORDS = {
    "CK_INFO": CK_INFO,
    "CK_SLOT_INFO": CK_SLOT_INFO,
    "CK_TOKEN_INFO": CK_TOKEN_INFO,
    "CK_SESSION_INFO": CK_SESSION_INFO,
}

ENTRY_COUNT = 68


class CK_FUNCTION_LIST(ctypes.Structure):
    _fields_ = [("version", CK_VERSION), ("entries", ctypes.c_void_p * ENTRY_COUNT)]


# ---------------------------------------------------------------------------
# Building

ProviderPaths = namedtuple("ProviderPaths", "mock noexport listfail nulllist")

_LIBRARIES = ProviderPaths(*(
    f"libtarnwick_{name}{LIBRARY_SUFFIX}" for name in ProviderPaths._fields))


def _lock_exclusively(lock):
    if WINDOWS:
        import msvcrt
        while True:
            try:
                msvcrt.locking(lock.fileno(), msvcrt.LK_LOCK, 1)  # gives up after 10 s
                return
            except OSError:
                continue
    import fcntl
    fcntl.flock(lock, fcntl.LOCK_EX)


def _newest_source_time():
    sources = [
        p for p in PROVIDER_DIR.rglob("*")
        if p.suffix in (".cpp", ".h", ".txt", ".map") and BUILD_DIR not in p.parents
    ]
    sources += list(HEADER_DIR.glob("*.h")) + list(EXT_HEADER_DIR.glob("*.h"))
    return max(p.stat().st_mtime for p in sources)


def _up_to_date(paths):
    if not all(p.exists() for p in paths):
        return False
    newest = _newest_source_time()
    return all(p.stat().st_mtime >= newest for p in paths)


def build_test_providers():
    """Builds the test providers into tests/provider/build/ unless they are
    newer than every source, and returns their paths as ProviderPaths."""
    paths = ProviderPaths(*(BUILD_DIR / name for name in _LIBRARIES))
    if _up_to_date(paths):
        return ProviderPaths(*(str(p) for p in paths))
    BUILD_DIR.mkdir(parents=True, exist_ok=True)
    # Parallel test workers may start at once; one builds, the others wait.
    with open(BUILD_DIR / ".build-lock", "w") as lock:
        _lock_exclusively(lock)
        if not _up_to_date(paths):
            if not (BUILD_DIR / "CMakeCache.txt").exists():
                subprocess.run(
                    ["cmake", "-S", str(PROVIDER_DIR), "-B", str(BUILD_DIR),
                     "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                    check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                )
            subprocess.run(
                # --config picks the build type where the generator holds several (Visual Studio).
                ["cmake", "--build", str(BUILD_DIR), "--config", "RelWithDebInfo",
                 "--parallel", str(os.cpu_count() or 2)],
                check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            )
            for p in paths:
                os.utime(p)  # a no-op rebuild leaves old times behind
    return ProviderPaths(*(str(p) for p in paths))


# ---------------------------------------------------------------------------
# Control


def _ulongs(values):
    values = list(values)
    return (CK_ULONG * max(len(values), 1))(*values), len(values)


def _bytes(data):
    data = bytes(data)
    return (ctypes.c_ubyte * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0")), len(data)


class MockProvider:
    """Scripts and observes libtarnwick_mock.so. Every setting lasts until
    reset(); the function-scoped fixture resets before each test."""

    _SIGNATURES = {
        "mock_reset": (None, []),
        "mock_log_json": (ctypes.c_char_p, []),
        "mock_clear_log": (None, []),
        "mock_entry_returns": (ctypes.c_int, [ctypes.c_char_p, CK_ULONG]),
        "mock_entry_returns_once": (ctypes.c_int, [ctypes.c_char_p, CK_ULONG]),
        "mock_entry_behaves_normally": (ctypes.c_int, [ctypes.c_char_p]),
        "mock_slot_list_reports": (None, [ctypes.c_ubyte, ctypes.c_void_p, CK_ULONG]),
        "mock_slot_list_adds_slot_after_count_query": (None, [CK_ULONG]),
        "mock_slot_event_happens": (None, [CK_ULONG]),
        "mock_mechanism_list_reports": (None, [ctypes.c_void_p, CK_ULONG]),
        "mock_mechanism_info_reports": (None, [CK_ULONG, CK_ULONG, CK_ULONG, CK_ULONG]),
        "mock_record_reports": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_void_p, CK_ULONG]),
        "mock_next_object_handle_is": (None, [CK_ULONG]),
        "mock_next_session_handle_is": (None, [CK_ULONG]),
        "mock_writes_handle_on_error": (None, [CK_ULONG]),
        "mock_leaves_handle_on_error": (None, []),
        "mock_writes_length_on_error": (None, [CK_ULONG]),
        "mock_leaves_length_on_error": (None, []),
        "mock_writes_output_on_error": (None, [ctypes.c_ubyte]),
        "mock_find_reports": (None, [ctypes.c_void_p, CK_ULONG]),
        "mock_find_overreports_count": (None, [ctypes.c_ubyte]),
        "mock_output_is": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_void_p, CK_ULONG]),
        "mock_length_query_reports": (ctypes.c_int, [ctypes.c_char_p, CK_ULONG]),
        "mock_real_call_reports_length": (ctypes.c_int, [ctypes.c_char_p, CK_ULONG]),
        "mock_object_size_is": (None, [CK_ULONG]),
        "mock_attribute_reports_length": (None, [CK_ULONG, CK_ULONG]),
        "mock_attribute_has_value": (None, [CK_ULONG, ctypes.c_void_p, CK_ULONG]),
        "mock_attribute_fails_with": (None, [CK_ULONG, CK_ULONG]),
        "mock_pin_is": (None, [CK_ULONG, ctypes.c_void_p, CK_ULONG]),
        "mock_initialize_accepts_reserved": (None, [ctypes.c_ubyte]),
        "mock_entry_takes_microseconds": (ctypes.c_int, [ctypes.c_char_p, CK_ULONG]),
        "mock_entry_waits_for_release": (ctypes.c_int, [ctypes.c_char_p, CK_ULONG]),
        "mock_waiting_calls": (CK_ULONG, []),
        "mock_release_waiting": (None, []),
        "mock_timed_out_waits": (CK_ULONG, []),
        "mock_is_initialised": (ctypes.c_int, []),
        "mock_open_session_count": (CK_ULONG, []),
        "mock_entry_name": (ctypes.c_char_p, [CK_ULONG]),
        "mock_interface_flags_are": (None, [CK_ULONG]),
        "C_GetFunctionList": (CK_ULONG, [ctypes.POINTER(ctypes.POINTER(CK_FUNCTION_LIST))]),
    }

    def __init__(self, path):
        self.path = str(path)
        self.lib = ctypes.CDLL(self.path)
        for name, (restype, argtypes) in self._SIGNATURES.items():
            fn = getattr(self.lib, name)
            fn.restype = restype
            fn.argtypes = argtypes

    @staticmethod
    def _entry_checked(result, entry):
        if result != 0:
            raise ValueError(f"not a function-list entry: {entry!r}")

    # -- state and log ------------------------------------------------------

    def reset(self):
        self.lib.mock_reset()

    def clear_log(self):
        self.lib.mock_clear_log()

    def calls(self, name=None):
        """The logged calls, oldest first; only those of entry `name` if given."""
        log = json.loads(self.lib.mock_log_json().decode("utf-8"))
        return [c for c in log if name is None or c["name"] == name]

    def last_call(self, name):
        found = self.calls(name)
        assert found, f"{name} was not called"
        return found[-1]

    @property
    def is_initialised(self):
        return bool(self.lib.mock_is_initialised())

    def open_session_count(self):
        return self.lib.mock_open_session_count()

    def entry_names(self):
        names = []
        while (name := self.lib.mock_entry_name(len(names))) is not None:
            names.append(name.decode("ascii"))
        return names

    # -- return codes -------------------------------------------------------

    def entry_returns(self, entry, rv):
        self._entry_checked(self.lib.mock_entry_returns(entry.encode(), rv), entry)

    def entry_returns_once(self, entry, *rvs):
        """Queues one code per coming call of the entry."""
        for rv in rvs:
            self._entry_checked(self.lib.mock_entry_returns_once(entry.encode(), rv), entry)

    def entry_behaves_normally(self, entry):
        self._entry_checked(self.lib.mock_entry_behaves_normally(entry.encode()), entry)

    # -- slots, events, mechanisms, records ---------------------------------

    def slot_list_reports(self, ids, token_present=None):
        """Slot IDs for C_GetSlotList; token_present None sets both lists."""
        array, n = _ulongs(ids)
        for flag in ((0, 1) if token_present is None else (int(bool(token_present)),)):
            self.lib.mock_slot_list_reports(flag, array, n)

    def slot_list_adds_slot_after_count_query(self, slot_id):
        self.lib.mock_slot_list_adds_slot_after_count_query(slot_id)

    def slot_event_happens(self, *slot_ids):
        for slot_id in slot_ids:
            self.lib.mock_slot_event_happens(slot_id)

    def mechanism_list_reports(self, types):
        array, n = _ulongs(types)
        self.lib.mock_mechanism_list_reports(array, n)

    def mechanism_info_reports(self, mechanism, min_key_size, max_key_size, flags):
        self.lib.mock_mechanism_info_reports(mechanism, min_key_size, max_key_size, flags)

    def record_reports(self, record, value):
        """`value`: a ctypes record of RECORDS, or its raw bytes."""
        data = bytes(value)
        buf, n = _bytes(data)
        result = self.lib.mock_record_reports(record.encode(), buf, n)
        if result != 0:
            raise ValueError(f"{record}: {'unknown record' if result == -1 else 'wrong size'}")

    def info_reports(self, value):
        self.record_reports("CK_INFO", value)

    def slot_info_reports(self, value):
        self.record_reports("CK_SLOT_INFO", value)

    def token_info_reports(self, value):
        self.record_reports("CK_TOKEN_INFO", value)

    def session_info_reports(self, value):
        self.record_reports("CK_SESSION_INFO", value)

    # -- handles ------------------------------------------------------------

    def next_object_handle_is(self, *handles):
        for h in handles:
            self.lib.mock_next_object_handle_is(h)

    def next_session_handle_is(self, handle):
        self.lib.mock_next_session_handle_is(handle)

    def writes_handle_on_error(self, handle):
        self.lib.mock_writes_handle_on_error(handle)

    def leaves_handle_on_error(self):
        self.lib.mock_leaves_handle_on_error()

    def writes_length_on_error(self, length):
        self.lib.mock_writes_length_on_error(length)

    def leaves_length_on_error(self):
        self.lib.mock_leaves_length_on_error()

    def writes_output_on_error(self, yes=True):
        self.lib.mock_writes_output_on_error(1 if yes else 0)

    def find_reports(self, handles):
        array, n = _ulongs(handles)
        self.lib.mock_find_reports(array, n)

    def find_overreports_count(self, yes=True):
        self.lib.mock_find_overreports_count(int(bool(yes)))

    # -- outputs ------------------------------------------------------------

    def output_is(self, entry, data):
        buf, n = _bytes(data)
        self._entry_checked(self.lib.mock_output_is(entry.encode(), buf, n), entry)

    def length_query_reports(self, entry, length):
        self._entry_checked(self.lib.mock_length_query_reports(entry.encode(), length), entry)

    def real_call_reports_length(self, entry, length):
        self._entry_checked(self.lib.mock_real_call_reports_length(entry.encode(), length), entry)

    # -- objects and attributes ---------------------------------------------

    def object_size_is(self, size):
        self.lib.mock_object_size_is(size)

    def attribute_reports_length(self, attribute_type, length):
        self.lib.mock_attribute_reports_length(attribute_type, length)

    def attribute_has_value(self, attribute_type, data):
        buf, n = _bytes(data)
        self.lib.mock_attribute_has_value(attribute_type, buf, n)

    def attribute_fails_with(self, attribute_type, rv):
        self.lib.mock_attribute_fails_with(attribute_type, rv)

    def pin_is(self, user_type, pin):
        buf, n = _bytes(pin)
        self.lib.mock_pin_is(user_type, buf, n)

    def initialize_accepts_reserved(self, yes=True):
        self.lib.mock_initialize_accepts_reserved(int(bool(yes)))

    def interface_flags_are(self, flags):
        """Flags of the provider's "PKCS 11" 3.0 interface."""
        self.lib.mock_interface_flags_are(flags)

    def entry_takes(self, entry, seconds):
        """Each call of the entry waits this long before it takes the provider's lock."""
        self._entry_checked(self.lib.mock_entry_takes_microseconds(entry.encode(), round(seconds * 1e6)), entry)

    def entry_waits_for_release(self, entry, timeout=10.0):
        """Each call of the entry waits until release_waiting() (or the timeout)."""
        self._entry_checked(self.lib.mock_entry_waits_for_release(entry.encode(), round(timeout * 1e3)), entry)

    def waiting_calls(self):
        return self.lib.mock_waiting_calls()

    def release_waiting(self):
        self.lib.mock_release_waiting()

    def timed_out_waits(self):
        return self.lib.mock_timed_out_waits()

    # -- direct access, for tests of the provider itself --------------------

    def function_list(self):
        """The provider's CK_FUNCTION_LIST, through its exported C_GetFunctionList."""
        ptr = ctypes.POINTER(CK_FUNCTION_LIST)()
        rv = self.lib.C_GetFunctionList(ctypes.byref(ptr))
        assert rv == 0 and ptr, f"C_GetFunctionList returned {rv:#x}"
        return ptr.contents

    def entry(self, name, *argtypes):
        """A callable for one function-list entry, with the given argument types."""
        index = self.entry_names().index(name)
        address = self.function_list().entries[index]
        return ctypes.CFUNCTYPE(CK_ULONG, *argtypes)(address)
