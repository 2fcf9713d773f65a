"""The companion module: byte and handle lists out in one step, over the main module's proxies."""
import ctypes

import pytest

import Tarnwick
import TarnwickExt
import _TarnwickExt


@pytest.mark.parametrize("data", [b"", b"\x00abc\xff", bytes(range(256)) * 4096])
def test_bytes_of_a_byte_list(data):
    assert bytes(Tarnwick.ckbytelist(data)) == data


def test_bytes_is_a_copy_taken_when_asked():
    lst = Tarnwick.ckbytelist(b"abc")
    before = bytes(lst)
    lst.append(0x64)
    lst[0] = 0x41
    assert before == b"abc" and bytes(lst) == b"Abcd"


@pytest.mark.parametrize("handles", [[], [0, 1, 2 ** (8 * ctypes.sizeof(ctypes.c_ulong)) - 1]])
def test_handle_list_as_ints(handles):
    assert Tarnwick.ckulonglist(handles).tolist() == handles


@pytest.mark.parametrize("function, wrong, shown", [
    (_TarnwickExt.ckbytelist_bytes, Tarnwick.ckulonglist, "std::vector< unsigned char > *"),
    (_TarnwickExt.ckulonglist_list, Tarnwick.ckbytelist, "std::vector< unsigned long > *"),
])
def test_argument_errors_read_as_the_main_module_s(function, wrong, shown):
    name = function.__name__
    for bad in (wrong(), b"abc", Tarnwick.CK_INFO(), 5):
        with pytest.raises(TypeError, match=rf"^in method '{name}', argument 1 of type '{shown}'$".replace("*", r"\*")):
            function(bad)
    with pytest.raises(ValueError, match="^invalid null reference in method '" + name):
        function(None)
    with pytest.raises(TypeError):
        function()


def test_proxy_module_wraps_the_same_functions():
    assert TarnwickExt.ckbytelist_bytes(Tarnwick.ckbytelist(b"xy")) == b"xy"
