"""Load keeps wide C_Initialize and C_GetFunctionList codes whole."""
import ctypes

import pytest

import _Tarnwick as tw
import _TarnwickExt

ULONG_MAX = 2 ** (8 * ctypes.sizeof(ctypes.c_ulong)) - 1
WIDE = [ULONG_MAX, ULONG_MAX - 3, ULONG_MAX - 2**31 + 1, 2**32 + 5]
LOADS = {
    "Load": tw.CPKCS11Lib_Load,
    "companion Load": lambda lib, path: _TarnwickExt.Load(lib, path, tw.CKF_OS_LOCKING_OK, None),
}


@pytest.mark.skipif(ULONG_MAX < 2**64 - 1, reason="the platform's CK_ULONG holds 32 bits")
@pytest.mark.parametrize("entry", ["C_Initialize", "C_GetFunctionList"])
@pytest.mark.parametrize("code", WIDE, ids=hex)
@pytest.mark.parametrize("load", LOADS.values(), ids=LOADS.keys())
def test_load_returns_a_wide_code_whole(lib, mock_provider, provider_paths, entry, code, load):
    mock_provider.entry_returns(entry, code)
    assert load(lib, provider_paths.mock) == code
    mock_provider.entry_behaves_normally(entry)
    # The next Load reports its own result, not the kept code.
    assert load(lib, "/nonexistent/library.so") == -1
    assert load(lib, provider_paths.mock) == 0
    tw.CPKCS11Lib_Unload(lib)
