"""Load keeps wide C_Initialize and C_GetFunctionList codes whole; both modules refuse
sequence items that cannot be fetched."""
import pytest

import Tarnwick
import _Tarnwick as tw
import _TarnwickExt
from pkcs11_layouts import ULONG_MAX

WIDE = [ULONG_MAX, ULONG_MAX - 3, ULONG_MAX - 2**31 + 1, 2**32 + 5]
LOADS = {
    "Load": tw.CPKCS11Lib_Load,
    "companion Load": lambda lib, path: _TarnwickExt.CPKCS11Lib_Load(lib, path, tw.CKF_OS_LOCKING_OK, None),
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


class FailingItems:
    """A sequence whose items cannot be fetched."""

    def __len__(self):
        return 3

    def __getitem__(self, i):
        raise RuntimeError("no item")


@pytest.mark.parametrize("call", [
    lambda lib, s, seq: tw.CPKCS11Lib_C_SeedRandom(lib, s, seq),
    lambda lib, s, seq: tw.CPKCS11Lib_C_Login(lib, s, tw.CKU_USER, seq),
    lambda lib, s, seq: _TarnwickExt.CPKCS11Lib_C_LoginUser(lib, s, tw.CKU_USER, seq, b"user"),
], ids=["seed", "PIN", "companion PIN"])
def test_sequence_items_that_cannot_be_fetched_are_refused_by_both_modules(lib, call):
    with pytest.raises(TypeError):
        call(lib, Tarnwick.CK_SESSION_HANDLE(), FailingItems())
