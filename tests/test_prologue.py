"""The call prologue: without a bound function list every provider-calling
function answers CKR_CRYPTOKI_NOT_INITIALIZED and touches nothing."""
import pytest

import _Tarnwick as tw
from lib_fixtures import *  # noqa: F401,F403

CKR_CRYPTOKI_NOT_INITIALIZED = 400


def test_the_table_covers_every_provider_calling_function():
    names = {k[len("CPKCS11Lib_"):] for k in dir(tw) if k.startswith("CPKCS11Lib_C_")}
    assert names == set(PROVIDER_CALLS)
    assert len(names) == 54


@pytest.fixture(params=["fresh", "unloaded", "duplicate of an unloaded binding", "failed load"])
def unbound(request, lib, mock_provider, provider_paths, made):
    """A library object without a usable binding, while another object keeps
    the test provider bound and initialised, so a stray call would show in
    its log."""
    keeper = made("CPKCS11Lib")
    assert tw.CPKCS11Lib_Load(keeper, provider_paths.mock) == 0
    if request.param == "unloaded":
        assert tw.CPKCS11Lib_Load(lib, provider_paths.mock) == 0
        assert tw.CPKCS11Lib_Unload(lib) is True
    elif request.param == "duplicate of an unloaded binding":
        other = made("CPKCS11Lib")
        assert tw.CPKCS11Lib_Load(other, provider_paths.mock) == 0
        tw.CPKCS11Lib_Duplicate(lib, other)
        assert tw.CPKCS11Lib_Unload(other) is True
    elif request.param == "failed load":
        assert tw.CPKCS11Lib_Load(lib, provider_paths.listfail) == 5
    assert tw.CPKCS11Lib_C_Initialize(keeper) in (0, 401)  # an Unload finalised it
    mock_provider.clear_log()
    yield lib
    assert mock_provider.is_initialised
    tw.CPKCS11Lib_Unload(keeper)


@pytest.mark.parametrize("name", sorted(PROVIDER_CALLS))
def test_without_a_binding_every_call_answers_400_and_changes_nothing(unbound, mock_provider, made, name, capfd):
    args, kinds = call_args(made, name)
    before = snapshot(args, kinds)
    result = getattr(tw, "CPKCS11Lib_" + name)(unbound, *args)
    if name == "C_WaitForSlotEvent":
        assert result[0] == CKR_CRYPTOKI_NOT_INITIALIZED
        assert result[1] == args[1]  # a view of the same box
    else:
        assert result == CKR_CRYPTOKI_NOT_INITIALIZED
    assert snapshot(args, kinds) == before
    assert mock_provider.calls() == []
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("slot", [5, None], ids=["int", "None"])
def test_wait_for_slot_event_without_a_binding_gives_the_slot_back_unchanged(lib, slot):
    assert tw.CPKCS11Lib_C_WaitForSlotEvent(lib, 1, slot) == [CKR_CRYPTOKI_NOT_INITIALIZED, slot]


def test_argument_errors_come_before_the_prologue(lib):
    with pytest.raises(OverflowError, match="argument 2 of type 'unsigned char'"):
        tw.CPKCS11Lib_C_GetSlotList(lib, 256, None)
