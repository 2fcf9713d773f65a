"""Shared fixtures: the built module, fresh library objects, the test provider and SoftHSM2."""
import ctypes
import os

import pytest

import _Tarnwick

ULONG_BITS = 8 * ctypes.sizeof(ctypes.c_ulong)
ULONG_MAX = 2**ULONG_BITS - 1

from provider_fixtures import *  # noqa: E402,F401,F403  (the scriptable test provider)
try:
    from softhsm_fixtures import *  # noqa: E402,F401,F403  (SoftHSM2 tokens in temporary directories)
except ModuleNotFoundError as missing:
    if missing.name != "softhsm_fixtures":
        raise
try:
    from nss_fixtures import *  # noqa: E402,F401,F403  (NSS softoken databases in temporary directories)
except ModuleNotFoundError as missing:
    if missing.name != "nss_fixtures":
        raise


@pytest.fixture
def tw():
    return _Tarnwick


@pytest.fixture
def lib():
    """A fresh, unbound CPKCS11Lib proxy object."""
    obj = _Tarnwick.new_CPKCS11Lib()
    yield obj
    _Tarnwick.delete_CPKCS11Lib(obj)


def pytest_configure(config):
    config.addinivalue_line("markers", "softhsm: needs the SoftHSM2 provider")
    config.addinivalue_line(
        "markers", "impossible_allocation: asks the allocator for more than any machine has "
        "(AddressSanitizer ends the process there instead of failing the allocation)")
    config.addinivalue_line(
        "markers", "measures_rss: asserts on the process's resident memory (a sanitizer's "
        "quarantine of released memory must be off for it)")
    config.addinivalue_line("markers", "nss: needs the NSS softoken")
