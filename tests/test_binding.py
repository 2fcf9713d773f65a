"""CPKCS11Lib's binding to a provider library (Load, Unload, Duplicate, the
diagnostic line) and the object protocol the proxy layer builds on."""
import ctypes
import shutil
import sys
from pathlib import Path

import pytest

import _Tarnwick as tw
from isolated import run_isolated
from lib_fixtures import *  # noqa: F401,F403
from platform_support import (
    ERROR_BAD_EXE_FORMAT, LIBRARY_SUFFIX, WINDOWS, ansi_name, diagnostic, is_mapped, load_failure,
    missing_export, printed,
)

CKR_GENERAL_ERROR = 5
CKR_FUNCTION_FAILED = 6
CKR_CRYPTOKI_NOT_INITIALIZED = 400


def load_line(path):
    """The diagnostic line of a Load that cannot load `path`."""
    return diagnostic("LoadLibrary()", *load_failure(path))


@pytest.fixture
def private_copy(tmp_path):
    """A copy of one test library under a new name: the loader maps it on its
    own, so whether it is still mapped tells whether it was released."""
    def copy(path, name=None):
        target = tmp_path / (name or Path(path).name)
        shutil.copy(path, target)
        return str(target)
    return copy


# -- Load: failure paths and the diagnostic line ------------------------------

@pytest.mark.parametrize("name", ["missing", "n\u00f6-such-provider"], ids=["ascii", "non-ascii"])
def test_load_of_a_missing_file_returns_minus_1_and_prints_the_loader_text(lib, tmp_path, capfd, name):
    path = str(tmp_path / (name + LIBRARY_SUFFIX))
    assert tw.CPKCS11Lib_Load(lib, path) == -1
    assert printed(capfd.readouterr().out) == printed(load_line(path))
    assert load_failure(path)[0] == 126
    assert fields(lib) == (0, 0)


def test_load_of_a_file_that_is_no_library_returns_minus_1_and_prints_the_loader_text(lib, tmp_path, capfd):
    path = tmp_path / ("text" + LIBRARY_SUFFIX)
    path.write_text("not a library\n")
    assert tw.CPKCS11Lib_Load(lib, str(path)) == -1
    assert printed(capfd.readouterr().out) == printed(load_line(str(path)))
    # The loader layer reports 126 for any failed dlopen; Windows has a code of its own.
    assert load_failure(str(path))[0] == (ERROR_BAD_EXE_FORMAT if WINDOWS else 126)
    assert fields(lib) == (0, 0)


@pytest.mark.parametrize("path", [None, ""], ids=["None", "empty"])
def test_load_without_a_path_fails_like_a_missing_file(lib, mock_provider, capfd, path):
    # The main program is never taken for the provider.
    assert tw.CPKCS11Lib_Load(lib, path) == -1
    out = printed(capfd.readouterr().out)
    assert out.startswith("LoadLibrary() failed with error 126: ") and out.endswith("\n\n")
    assert fields(lib) == (0, 0)
    assert mock_provider.calls() == []


def test_load_of_a_library_without_the_export_returns_minus_4_and_releases_it(lib, provider_paths, private_copy, capfd):
    path = private_copy(provider_paths.noexport)
    assert tw.CPKCS11Lib_Load(lib, path) == -4
    assert printed(capfd.readouterr().out) == printed(
        diagnostic("GetProcAddress()", *missing_export(path, "C_GetFunctionList")))
    assert fields(lib) == (0, 0)
    assert not is_mapped(path)


@pytest.mark.parametrize("variant, result", [("listfail", CKR_GENERAL_ERROR), ("nulllist", CKR_FUNCTION_FAILED)])
def test_load_whose_function_list_fails_returns_a_code_and_stays_unbound(
        lib, provider_paths, private_copy, capfd, variant, result):
    # A provider that reports success without a list has failed too: never 0.
    path = private_copy(getattr(provider_paths, variant))
    assert tw.CPKCS11Lib_Load(lib, path) == result
    assert fields(lib) == (0, 0)
    assert not is_mapped(path)
    assert tw.CPKCS11Lib_C_GetInfo(lib, None) == CKR_CRYPTOKI_NOT_INITIALIZED
    assert tw.CPKCS11Lib_Unload(lib) is False
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("code, result", [
    (0x80000001, -2147483647),
    (2**32 + 5, 2**32 + 5),
], ids=["vendor code, signed", "wider than 32 bits"])
def test_a_failing_function_list_export_returns_its_code_by_the_signed_rule(
        lib, mock_provider, provider_paths, code, result):
    if code > ULONG_MAX:
        pytest.skip("the platform's CK_ULONG holds 32 bits")
    mock_provider.entry_returns("C_GetFunctionList", code)
    assert tw.CPKCS11Lib_Load(lib, provider_paths.mock) == result
    assert fields(lib) == (0, 0)


@pytest.mark.parametrize("code, result", [
    (CKR_GENERAL_ERROR, CKR_GENERAL_ERROR),
    (0x80000001, -2147483647),
], ids=["general error", "vendor code"])
def test_load_whose_initialisation_fails_returns_its_code_and_stays_bound(
        lib, mock_provider, provider_paths, code, result):
    mock_provider.entry_returns("C_Initialize", code)
    assert tw.CPKCS11Lib_Load(lib, provider_paths.mock) == result
    assert all(fields(lib))
    mock_provider.entry_behaves_normally("C_Initialize")
    mock_provider.clear_log()
    assert tw.CPKCS11Lib_C_Initialize(lib) == 0  # the provider is reached
    assert [c["name"] for c in mock_provider.calls()] == ["C_Initialize"]
    assert tw.CPKCS11Lib_Unload(lib) is True


def test_load_initialises_with_os_locking_and_no_callbacks(bound, mock_provider, provider_paths):
    assert tw.CPKCS11Lib_Unload(bound) is True
    mock_provider.clear_log()
    assert tw.CPKCS11Lib_Load(bound, provider_paths.mock) == 0
    assert [c["name"] for c in mock_provider.calls()] == ["C_GetFunctionList", "C_Initialize"]
    assert mock_provider.last_call("C_Initialize")["pInitArgs"] == {
        "CreateMutex_null": True, "DestroyMutex_null": True, "LockMutex_null": True,
        "UnlockMutex_null": True, "flags": tw.CKF_OS_LOCKING_OK, "pReserved_null": True,
    }


def test_a_second_load_of_an_initialised_provider_returns_0(bound, mock_provider, provider_paths, made):
    second = made("CPKCS11Lib")
    assert tw.CPKCS11Lib_Load(second, provider_paths.mock) == 0
    assert tw.CPKCS11Lib_Load(bound, provider_paths.mock) == 0
    assert [c["rv"] for c in mock_provider.calls("C_Initialize")] == [401, 401]


def test_a_failed_load_on_a_bound_object_leaves_the_list_only(bound, mock_provider, tmp_path, capfd):
    functions = fields(bound)[1]
    assert tw.CPKCS11Lib_Load(bound, str(tmp_path / "missing.so")) == -1
    capfd.readouterr()
    assert fields(bound) == (0, functions)
    assert tw.CPKCS11Lib_C_GetInfo(bound, None) == tw.CKR_ARGUMENTS_BAD  # still reaches the provider
    # Nothing is held, so nothing is finalised or released.
    assert tw.CPKCS11Lib_Unload(bound) is False
    assert fields(bound) == (0, 0)
    assert mock_provider.calls("C_Finalize") == []
    assert capfd.readouterr().out == ""


def test_a_non_ascii_path_reaches_the_loader_as_utf8(lib, mock_provider, provider_paths, tmp_path):
    name = "pr\u00f6vider" + LIBRARY_SUFFIX
    link = tmp_path / ansi_name(name)
    if WINDOWS:
        shutil.copy(provider_paths.mock, link)  # symbolic links need a privilege there
    else:
        link.symlink_to(provider_paths.mock)
    assert tw.CPKCS11Lib_Load(lib, str(tmp_path / name)) == 0
    assert mock_provider.is_initialised
    assert tw.CPKCS11Lib_Unload(lib) is True


def test_load_takes_a_char_pointer_object_as_the_path(lib, made, tmp_path, capfd):
    box = made.box("CK_OBJECT_HANDLE")
    path = tw.cdata(box, 2**31)  # a _p_char view of the box's storage
    assert repr(path).startswith("<Swig Object of type 'char *' at ")
    tw.memmove(box, "zz")  # "zz" and its terminator fit in the box
    assert tw.CPKCS11Lib_Load(lib, path) == -1
    assert printed(capfd.readouterr().out) == printed(load_line("zz"))


# -- Unload and destruction ---------------------------------------------------

def test_unload_finalises_once_releases_and_unbinds(bound, mock_provider, capfd):
    assert tw.CPKCS11Lib_Unload(bound) is True
    assert len(mock_provider.calls("C_Finalize")) == 1
    assert mock_provider.last_call("C_Finalize")["pReserved_null"] is True
    assert fields(bound) == (0, 0)
    mock_provider.clear_log()
    assert tw.CPKCS11Lib_C_GetInfo(bound, None) == CKR_CRYPTOKI_NOT_INITIALIZED
    assert tw.CPKCS11Lib_Unload(bound) is False
    assert mock_provider.calls() == []
    assert capfd.readouterr().out == ""


def test_unload_of_a_fresh_object_returns_false_and_prints_nothing(lib, capfd):
    assert tw.CPKCS11Lib_Unload(lib) is False
    assert fields(lib) == (0, 0)
    assert capfd.readouterr().out == ""


def test_destroying_a_bound_object_neither_finalises_nor_releases(mock_provider, provider_paths, private_copy):
    path = private_copy(provider_paths.mock)  # a provider instance of its own
    obj = tw.new_CPKCS11Lib()
    assert tw.CPKCS11Lib_Load(obj, path) == 0
    tw.delete_CPKCS11Lib(obj)
    assert is_mapped(path)
    # Its own instance is still initialised: nothing finalised it.
    own = ctypes.CDLL(path)
    own.mock_is_initialised.restype = ctypes.c_int
    assert own.mock_is_initialised() == 1


# -- Duplicate ----------------------------------------------------------------

def test_calls_through_a_duplicate_reach_the_same_provider(bound, lib, mock_provider, made):
    copy = made("CPKCS11Lib")
    tw.CPKCS11Lib_Duplicate(copy, bound)
    assert fields(copy) == fields(bound)
    info = made("CK_INFO")
    assert tw.CPKCS11Lib_C_GetInfo(copy, info) == 0
    assert [c["name"] for c in mock_provider.calls()] == ["C_GetInfo"]


@pytest.mark.parametrize("unloaded", ["original", "duplicate"])
def test_after_unload_the_other_object_of_a_binding_is_protected(mock_provider, provider_paths, private_copy, made,
                                                                 unloaded):
    # Two loads of a private copy: the loader counts two references, so a
    # second release would unmap it.
    path = private_copy(provider_paths.mock)
    original, duplicate = made("CPKCS11Lib"), made("CPKCS11Lib")
    assert tw.CPKCS11Lib_Load(original, path) == 0
    assert tw.CPKCS11Lib_Load(original, path) == 0
    tw.CPKCS11Lib_Duplicate(duplicate, original)
    first, other = (original, duplicate) if unloaded == "original" else (duplicate, original)
    assert tw.CPKCS11Lib_Unload(first) is True

    own = ctypes.CDLL(path)  # adds a reference of its own from here on
    own.mock_log_json.restype = ctypes.c_char_p
    own.mock_clear_log()
    assert tw.CPKCS11Lib_C_GetInfo(other, None) == CKR_CRYPTOKI_NOT_INITIALIZED
    assert tw.CPKCS11Lib_Unload(other) is True
    assert own.mock_log_json() == b"[]"  # neither called nor finalised again
    assert fields(other) == (0, 0)


def test_a_duplicate_keeps_its_binding_when_the_original_loads_another(bound, mock_provider, made, tmp_path, capfd):
    copy = made("CPKCS11Lib")
    tw.CPKCS11Lib_Duplicate(copy, bound)
    assert tw.CPKCS11Lib_Load(bound, str(tmp_path / "missing.so")) == -1
    capfd.readouterr()
    assert tw.CPKCS11Lib_C_GetInfo(copy, None) == tw.CKR_ARGUMENTS_BAD
    assert tw.CPKCS11Lib_Unload(bound) is False  # list only: nothing to release
    assert tw.CPKCS11Lib_C_GetInfo(copy, None) == tw.CKR_ARGUMENTS_BAD
    assert tw.CPKCS11Lib_Unload(copy) is True
    assert len(mock_provider.calls("C_Finalize")) == 1


def test_duplicate_of_a_fresh_object_unbinds(bound, made):
    fresh = made("CPKCS11Lib")
    tw.CPKCS11Lib_Duplicate(bound, fresh)
    assert fields(bound) == (0, 0)
    assert tw.CPKCS11Lib_C_GetInfo(bound, None) == CKR_CRYPTOKI_NOT_INITIALIZED


# -- None as the object ---------------------------------------------------------

BINDING_CALLS = {"Load": ("path",), "Unload": (), "Duplicate": ("lib",)}


@pytest.mark.parametrize("name", sorted(BINDING_CALLS) + sorted(PROVIDER_CALLS))
def test_none_as_the_object_raises_value_error(made, mock_provider, name):
    if name in BINDING_CALLS:
        args = [made("CPKCS11Lib") if kind == "lib" else "/nonexistent.so" for kind in BINDING_CALLS[name]]
    else:
        args, _ = call_args(made, name)
    function = getattr(tw, "CPKCS11Lib_" + name)
    with pytest.raises(ValueError) as error:
        function(*([None] + args)) if args else function(None)
    assert str(error.value) == f"invalid null reference in method 'CPKCS11Lib_{name}', argument 1 of type 'CPKCS11Lib *'"
    assert mock_provider.calls() == []


def test_duplicate_refuses_none_as_the_source(bound):
    with pytest.raises(ValueError, match=r"^invalid null reference in method 'CPKCS11Lib_Duplicate', "
                                         r"argument 2 of type 'CPKCS11Lib \*'$"):
        tw.CPKCS11Lib_Duplicate(bound, None)
    assert all(fields(bound))


def test_delete_of_none_returns_none():
    assert tw.delete_CPKCS11Lib(None) is None


# -- The object protocol ------------------------------------------------------

def test_new_returns_a_bare_owning_proxy_object():
    obj = tw.new_CPKCS11Lib()
    try:
        assert type(obj).__name__ == "SwigPyObject"
        assert repr(obj) == f"<Swig Object of type 'CPKCS11Lib *' at {hex(id(obj))}>"
        assert obj.own() is True
        assert obj.next() is None
        assert fields(obj) == (0, 0)
    finally:
        tw.delete_CPKCS11Lib(obj)
    with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)"):
        tw.new_CPKCS11Lib(1)


def test_delete_takes_the_object_out_of_its_proxys_ownership():
    obj = tw.new_CPKCS11Lib()
    assert tw.delete_CPKCS11Lib(obj) is None
    assert obj.own() is False


def test_own_disown_and_acquire():
    obj = tw.new_CPKCS11Lib()
    try:
        assert obj.own.__doc__ == "returns/sets ownership of the pointer"
        assert obj.disown.__doc__ == "releases ownership of the pointer"
        assert obj.acquire.__doc__ == "acquires ownership of the pointer"
        assert obj.disown() is None and obj.own() is False
        assert obj.acquire() is None and obj.own() is True
        assert obj.own(0) is True and obj.own() is False
        assert obj.own([1]) is False and obj.own() is True
    finally:
        tw.delete_CPKCS11Lib(obj)


def test_append_next_repr_and_comparison_of_proxy_objects(made):
    head, tail = made("CK_INFO"), made("CPKCS11Lib")
    assert head.append(tail) is None
    assert head.next() == tail and head.next() is tail
    assert repr(head) == (f"<Swig Object of type 'CK_INFO *' at {hex(id(head))}>"
                          f"<Swig Object of type 'CPKCS11Lib *' at {hex(id(tail))}>")
    with pytest.raises(TypeError, match="^Attempt to append a non SwigPyObject$"):
        head.append(1)
    # The CPKCS11Lib in the chain is found behind the CK_INFO head.
    assert tw.CPKCS11Lib_Unload(head) is False
    assert head.next.__doc__ == "returns the next 'this' object"
    assert head.append.__doc__ == "appends another 'this' object"


@pytest.mark.parametrize("chain", ["itself", "a member of its chain"])
def test_a_proxy_object_cannot_join_its_own_chain(chain):
    # A cycle would make every walk of the chain endless: argument conversion
    # would loop with the interpreter lock held and repr would run out of stack.
    out = run_isolated(f"""
        import _Tarnwick as tw
        head, tail = tw.new_CK_INFO(), tw.new_CPKCS11Lib()
        head.append(tail)
        try:
            head.append(head if "{chain}" == "itself" else tail)
        except ValueError as e:
            print(e)
        print(repr(head).count("Swig Object"), tw.CPKCS11Lib_Unload(head))
        tw.delete_CK_INFO(head)
        tw.delete_CPKCS11Lib(tail)
    """)
    assert out.splitlines() == ["Attempt to append a SwigPyObject to its own chain", "2 False"]


def test_a_long_chain_or_a_this_that_leads_back_to_itself_cannot_exhaust_the_stack():
    out = run_isolated("""
        import _Tarnwick as tw
        class Loop:
            pass
        loop = Loop()
        loop.this = loop
        try:
            tw.CPKCS11Lib_C_GetInfo(loop, None)
        except TypeError as e:
            print(e)
        head = tail = tw.new_CK_INFO()
        for _ in range(100000):
            tail.append(tw.new_CK_INFO())
            tail = tail.next()
        try:
            repr(head)
        except RecursionError:
            print("RecursionError")
    """)
    assert [line for line in out.splitlines() if not line.startswith("swig/python")][:2] == [
        "in method 'CPKCS11Lib_C_GetInfo', argument 1 of type 'CPKCS11Lib *'", "RecursionError"]


def test_proxy_objects_compare_by_address(made):
    box = made.box("CK_SESSION_HANDLE", 2)
    other = made.box("CK_SESSION_HANDLE", 2)
    rv, view = tw.CPKCS11Lib_C_WaitForSlotEvent(made("CPKCS11Lib"), 1, box)
    assert view == box and not (view != box)
    assert box != other
    with pytest.raises(TypeError):
        box < other  # noqa: B015


def test_cdata_reads_and_memmove_writes_a_proxy_objects_memory(made):
    box = made.box("CK_OBJECT_HANDLE", 7)
    assert raw(box, ULONG_SIZE) == (7).to_bytes(ULONG_SIZE, sys.byteorder)
    assert tw.memmove(box, "abc") is None  # the text and one zero byte
    assert tw.cdata(box, 3) == "abc"
    assert tw.cdata(box) == "a"
    assert tw.CK_OBJECT_HANDLE_value(box) == int.from_bytes(b"abc\0".ljust(ULONG_SIZE, b"\0"), sys.byteorder)
    assert tw.cdata(None) is None
    with pytest.raises(TypeError, match=r"^in method 'cdata', argument 1 of type 'void \*'$"):
        tw.cdata(1)
    # Nothing is ever written through a null address.
    with pytest.raises(ValueError, match=r"^invalid null reference in method 'memmove', argument 1 of type 'void \*'$"):
        tw.memmove(None, "abc")
    assert tw.memmove(None, None) is None


class SmallProxy:
    """A class of the proxy layer reduced to what the protocol needs."""
    __swig_destroy__ = tw.delete_CPKCS11Lib


class NoDestructor:
    pass


@pytest.fixture
def proxy_module():
    """The generated proxy module; its registration is restored after a test
    registered a class of its own."""
    import Tarnwick
    yield Tarnwick
    tw.CPKCS11Lib_swigregister(Tarnwick.CPKCS11Lib)


def test_swiginit_attaches_and_then_chains_proxy_objects(mock_provider, provider_paths):
    instance = SmallProxy()
    first, second = tw.new_CPKCS11Lib(), tw.new_CPKCS11Lib()
    assert tw.CPKCS11Lib_swiginit(instance, first) is None
    assert instance.this is first
    assert tw.CPKCS11Lib_swiginit(instance, second) is None
    assert instance.this is first and first.next() is second
    with pytest.raises(TypeError, match="^swiginit expected 2 arguments, got 1$"):
        tw.CPKCS11Lib_swiginit(instance)
    # The instance stands for the first object wherever 'CPKCS11Lib *' is expected.
    assert tw.CPKCS11Lib_Load(instance, provider_paths.mock) == 0
    assert fields(first) != (0, 0) and fields(second) == (0, 0)
    assert tw.CPKCS11Lib_Unload(instance) is True
    tw.delete_CPKCS11Lib(second)
    tw.delete_CPKCS11Lib(first)


def test_swigregister_decides_how_an_owned_object_is_destroyed(proxy_module, capfd):
    tw.CPKCS11Lib_swigregister((SmallProxy,))  # a one-element tuple is unpacked
    obj = tw.new_CPKCS11Lib()
    del obj
    assert capfd.readouterr().out == ""
    assert tw.CPKCS11Lib_swigregister(NoDestructor) is None
    obj = tw.new_CPKCS11Lib()
    del obj  # leaks, by design of the protocol
    assert capfd.readouterr().out == "swig/python detected a memory leak of type 'CPKCS11Lib *', no destructor found.\n"


def test_the_generated_proxy_class_drives_the_flat_functions(proxy_module, mock_provider, provider_paths, capfd):
    lib = proxy_module.CPKCS11Lib()
    assert type(lib.this).__name__ == "SwigPyObject" and lib.thisown is True
    assert repr(lib).startswith("<Tarnwick.CPKCS11Lib; proxy of <Swig Object of type 'CPKCS11Lib *' at ")
    assert lib.Load(provider_paths.mock) == 0
    info = proxy_module.CK_INFO()
    assert lib.C_GetInfo(info) == 0
    other = proxy_module.CPKCS11Lib()
    other.Duplicate(lib)
    assert other.C_GetInfo(info) == 0
    assert lib.Unload() is True
    assert other.C_GetInfo(info) == CKR_CRYPTOKI_NOT_INITIALIZED
    assert len(mock_provider.calls("C_Finalize")) == 1
    del lib, other, info
    assert capfd.readouterr().out == ""


def test_an_instance_of_another_class_is_a_type_mismatch(made):
    with pytest.raises(TypeError, match=r"^in method 'CPKCS11Lib_Unload', argument 1 of type 'CPKCS11Lib \*'$"):
        tw.CPKCS11Lib_Unload(made("CK_INFO"))
