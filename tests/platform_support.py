"""What the platform's loader and process report, for the tests that look at
them: library file names, the loader's own error codes and texts, the
diagnostic line as it reaches the process's standard output, whether a
library is mapped, and the resident size.

On Windows the codes and texts are GetLastError's and FormatMessageA's (a
file that is not a DLL gives 193, the text ends with its own "\\r\\n");
elsewhere the loader layer reports 126 or 127 with dlerror()'s text and a
"\\n" of its own.
"""
import ctypes
import os
import sys
from pathlib import Path

WINDOWS = sys.platform == "win32"
LIBRARY_SUFFIX = ".dll" if WINDOWS else ".so"


def find_library(env_var, candidates):
    """A provider library: the path in env_var first (None if that file is
    absent), then the first of candidates that exists; None if none does."""
    path = os.environ.get(env_var)
    if path:
        return path if os.path.exists(path) else None
    return next((candidate for candidate in candidates if os.path.exists(candidate)), None)

ERROR_MOD_NOT_FOUND = 126
ERROR_PROC_NOT_FOUND = 127
ERROR_BAD_EXE_FORMAT = 193

if WINDOWS:
    from ctypes import wintypes

    _kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    _kernel32.FormatMessageA.argtypes = [
        wintypes.DWORD, ctypes.c_void_p, wintypes.DWORD, wintypes.DWORD,
        ctypes.POINTER(ctypes.c_char_p), wintypes.DWORD, ctypes.c_void_p]
    _kernel32.LocalFree.argtypes = [ctypes.c_void_p]
    _kernel32.GetModuleHandleW.argtypes = [wintypes.LPCWSTR]
    _kernel32.GetModuleHandleW.restype = ctypes.c_void_p


def system_text(code):
    """FormatMessageA's text for a Windows code, with the flags and language
    the loader layer uses."""
    text = ctypes.c_char_p()
    flags = 0x100 | 0x1000 | 0x200  # allocate the buffer, from the system, ignore inserts
    n = _kernel32.FormatMessageA(flags, None, code, 0x400, ctypes.byref(text), 0, None)
    try:
        return text.value.decode("mbcs") if n and text.value else ""
    finally:
        _kernel32.LocalFree(text)


def diagnostic(call, code, text):
    """The line the loader layer prints; `text` carries its own line break."""
    return f"{call} failed with error {code}: {text}\n"


def printed(text):
    """Output as compared: on Windows without carriage returns, since whether
    the descriptor translates "\\n" into "\\r\\n" depends on how it was opened."""
    return text.replace("\r", "") if WINDOWS else text


def load_failure(path):
    """(code, text) of the loader's failure to load `path`."""
    try:
        ctypes.CDLL(path)
    except OSError as failure:
        if WINDOWS:
            return failure.winerror, system_text(failure.winerror)
        return ERROR_MOD_NOT_FOUND, f"{failure}\n"
    raise AssertionError(f"{path} loaded")


def missing_export(path, name):
    """(code, text) of the loader's failure to find export `name` in the library at `path`."""
    if WINDOWS:
        return ERROR_PROC_NOT_FOUND, system_text(ERROR_PROC_NOT_FOUND)
    return ERROR_PROC_NOT_FOUND, f"{path}: undefined symbol: {name}\n"


def is_mapped(path):
    """Whether the library at `path` is loaded into this process."""
    if WINDOWS:
        return bool(_kernel32.GetModuleHandleW(os.path.realpath(path)))
    maps = Path("/proc/self/maps")
    if not maps.exists():
        import pytest
        pytest.skip("needs /proc/self/maps to see which libraries are mapped")
    return os.path.realpath(path) in maps.read_text()


def ansi_name(name):
    """The file name that the Windows ANSI loader finds for the UTF-8 bytes of
    `name` (which it reads in the ANSI code page); `name` itself elsewhere."""
    return name.encode("utf-8").decode("mbcs") if WINDOWS else name


class _MemoryCounters(ctypes.Structure):
    _fields_ = [("cb", ctypes.c_ulong), ("PageFaultCount", ctypes.c_ulong)] + [
        (name, ctypes.c_size_t) for name in (
            "PeakWorkingSetSize", "WorkingSetSize", "QuotaPeakPagedPoolUsage", "QuotaPagedPoolUsage",
            "QuotaPeakNonPagedPoolUsage", "QuotaNonPagedPoolUsage", "PagefileUsage", "PeakPagefileUsage")]


def can_measure_memory():
    return WINDOWS or os.path.exists("/proc/self/statm")


def rss_bytes():
    """The process's resident size (on Windows its working set)."""
    if WINDOWS:
        counters = _MemoryCounters(cb=ctypes.sizeof(_MemoryCounters))
        psapi = ctypes.WinDLL("psapi")
        psapi.GetProcessMemoryInfo(ctypes.c_void_p(-1), ctypes.byref(counters), counters.cb)
        return counters.WorkingSetSize
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
