"""Shared fixtures: the built module, fresh library objects, the test provider and SoftHSM2."""
import ctypes
import os

import pytest

import _Tarnwick

ULONG_BITS = 8 * ctypes.sizeof(ctypes.c_ulong)
ULONG_MAX = 2**ULONG_BITS - 1

try:
    from provider_fixtures import *  # noqa: F401,F403  (test provider fixtures)
except ImportError:  # the test provider's fixtures are optional for a partial checkout
    pass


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
