"""Loading and initialising with the caller's C_Initialize arguments: the
companion's Load and C_Initialize, on the test provider and on NSS's softoken."""
import shutil

import pytest

import _Tarnwick as tw
import _TarnwickExt as ext
import Tarnwick
import TarnwickExt
from isolated import run_isolated
from lib_fixtures import *  # noqa: F401,F403
from nss_fixtures import make_nss_database, nss_config

OS_LOCKING = tw.CKF_OS_LOCKING_OK


def initialize_args(mock_provider):
    return mock_provider.last_call("C_Initialize")["pInitArgs"]


# -- what C_Initialize receives ----------------------------------------------

@pytest.mark.parametrize("reserved, sent", [
    ("configdir='sql:/tmp/x'", b"configdir='sql:/tmp/x'\0"),
    (b"flags=readOnly", b"flags=readOnly\0"),
    ("d\u00e9j\u00e0", "d\u00e9j\u00e0".encode() + b"\0"),
    ("", b"\0"),
], ids=["str", "bytes", "non-ascii str", "empty"])
def test_load_hands_the_reserved_string_over_nul_terminated(lib, mock_provider, provider_paths, reserved, sent):
    mock_provider.initialize_accepts_reserved()
    assert ext.CPKCS11Lib_Load(lib, provider_paths.mock, OS_LOCKING, reserved) == 0
    args = initialize_args(mock_provider)
    assert args["pReserved_null"] is False and bytes.fromhex(args["pReserved"]) == sent
    assert args["flags"] == OS_LOCKING
    assert all(args[f"{name}Mutex_null"] for name in ("Create", "Destroy", "Lock", "Unlock"))
    tw.CPKCS11Lib_Unload(lib)


@pytest.mark.parametrize("flags", [0, OS_LOCKING, tw.CKF_LIBRARY_CANT_CREATE_OS_THREADS | OS_LOCKING, ULONG_MAX])
def test_load_passes_the_flags_and_a_null_reserved_pointer_for_none(lib, mock_provider, provider_paths, flags):
    assert ext.CPKCS11Lib_Load(lib, provider_paths.mock, flags, None) == 0
    args = initialize_args(mock_provider)
    assert args["flags"] == flags and args["pReserved_null"] is True
    tw.CPKCS11Lib_Unload(lib)


def test_a_refused_initialisation_returns_its_code_and_leaves_the_object_bound(lib, mock_provider, provider_paths):
    # The test provider, like most, refuses a reserved pointer.
    assert ext.CPKCS11Lib_Load(lib, provider_paths.mock, OS_LOCKING, "x") == tw.CKR_ARGUMENTS_BAD
    assert fields(lib)[0] != 0 and fields(lib)[1] != 0
    assert ext.CPKCS11Lib_C_Initialize(lib, OS_LOCKING, None) == 0
    tw.CPKCS11Lib_Unload(lib)


def test_c_initialize_of_a_bound_object_passes_its_arguments_and_returns_the_code(bound, mock_provider):
    assert ext.CPKCS11Lib_C_Initialize(bound, OS_LOCKING, None) == tw.CKR_CRYPTOKI_ALREADY_INITIALIZED
    assert tw.CPKCS11Lib_C_Finalize(bound) == 0
    mock_provider.initialize_accepts_reserved()
    assert ext.CPKCS11Lib_C_Initialize(bound, 0, b"a=b") == 0
    args = initialize_args(mock_provider)
    assert args["flags"] == 0 and bytes.fromhex(args["pReserved"]) == b"a=b\0"


def test_c_initialize_of_an_unbound_object_returns_400_and_calls_nothing(lib, mock_provider):
    assert ext.CPKCS11Lib_C_Initialize(lib, OS_LOCKING, "x") == 400
    assert mock_provider.calls() == []


# -- the same loader steps as the main module's Load --------------------------

def _outcome(load, lib, path, capfd):
    result = load(lib, path)
    bound = tuple(bool(f) for f in fields(lib))
    tw.CPKCS11Lib_Unload(lib)
    return result, bound, capfd.readouterr().out


@pytest.mark.parametrize("path_of", [
    lambda paths, tmp: str(tmp / "missing.so"),
    lambda paths, tmp: None,
    lambda paths, tmp: paths.noexport,
    lambda paths, tmp: paths.listfail,
    lambda paths, tmp: paths.nulllist,
    lambda paths, tmp: paths.mock,
], ids=["missing", "None", "no export", "list fails", "null list", "mock"])
def test_load_with_the_default_arguments_matches_the_main_module(
        made, mock_provider, provider_paths, tmp_path, capfd, path_of):
    path = path_of(provider_paths, tmp_path)
    capfd.readouterr()
    core = _outcome(tw.CPKCS11Lib_Load, made("CPKCS11Lib"), path, capfd)
    mock_provider.reset()
    ours = _outcome(lambda lib, p: ext.CPKCS11Lib_Load(lib, p, OS_LOCKING, None), made("CPKCS11Lib"), path, capfd)
    assert ours == core


@pytest.mark.parametrize("code, result", [(0x80000001, -2147483647), (tw.CKR_CRYPTOKI_ALREADY_INITIALIZED, 0)])
def test_load_maps_initialisation_codes_as_the_main_module(lib, mock_provider, provider_paths, code, result):
    mock_provider.entry_returns_once("C_Initialize", code)
    assert ext.CPKCS11Lib_Load(lib, provider_paths.mock, OS_LOCKING, None) == result
    tw.CPKCS11Lib_Unload(lib)


def test_proxy_class_methods_default_to_the_main_module_s_arguments(mock_provider, provider_paths):
    lib = TarnwickExt.CPKCS11Lib()
    assert isinstance(lib, Tarnwick.CPKCS11Lib)
    assert lib.Load(provider_paths.mock) == 0
    assert initialize_args(mock_provider)["flags"] == OS_LOCKING
    assert lib.C_Initialize() == tw.CKR_CRYPTOKI_ALREADY_INITIALIZED
    assert lib.C_GetInfo(Tarnwick.CK_INFO()) == 0  # the main module's methods too
    assert lib.Unload() is True


# -- bad arguments --------------------------------------------------------------

@pytest.mark.parametrize("args, error, message", [
    ((None, "p", 2, None), ValueError, "invalid null reference in method 'CPKCS11Lib_Load', argument 1 of type 'CPKCS11Lib *'"),
    (("lib", "p", 2, None), TypeError, "in method 'CPKCS11Lib_Load', argument 1 of type 'CPKCS11Lib *'"),
    ((..., b"p", 2, None), TypeError, "in method 'CPKCS11Lib_Load', argument 2 of type 'char const *'"),
    ((..., "p", -1, None), OverflowError, "in method 'CPKCS11Lib_Load', argument 3 of type 'unsigned long'"),
    ((..., "p", ULONG_MAX + 1, None), OverflowError, "in method 'CPKCS11Lib_Load', argument 3 of type 'unsigned long'"),
    ((..., "p", "2", None), TypeError, "in method 'CPKCS11Lib_Load', argument 3 of type 'unsigned long'"),
    ((..., "p", 2, 5), TypeError, "in method 'CPKCS11Lib_Load', argument 4 of type 'char const *'"),
    ((..., "p", 2, bytearray(b"x")), TypeError, "in method 'CPKCS11Lib_Load', argument 4 of type 'char const *'"),
    ((..., "p", 2, b"a\0b"), ValueError, "in method 'CPKCS11Lib_Load', argument 4 of type 'char const *'"),
    ((..., "p", 2, "a\0b"), ValueError, "in method 'CPKCS11Lib_Load', argument 4 of type 'char const *'"),
    ((..., "p", 2, "\ud800"), TypeError, "in method 'CPKCS11Lib_Load', argument 4 of type 'char const *'"),
], ids=lambda v: repr(v)[:40] if not isinstance(v, type) else v.__name__)
def test_load_refuses_bad_arguments_as_the_main_module_does(lib, mock_provider, args, error, message):
    args = tuple(lib if a is ... else a for a in args)
    with pytest.raises(error) as raised:
        ext.CPKCS11Lib_Load(*args)
    assert str(raised.value) == message
    assert mock_provider.calls() == []


@pytest.mark.parametrize("args, error, message", [
    ((None, 2, None), ValueError, "invalid null reference in method 'CPKCS11Lib_C_Initialize', argument 1 of type 'CPKCS11Lib *'"),
    ((..., -1, None), OverflowError, "in method 'CPKCS11Lib_C_Initialize', argument 2 of type 'unsigned long'"),
    ((..., 2, 2.5), TypeError, "in method 'CPKCS11Lib_C_Initialize', argument 3 of type 'char const *'"),
])
def test_c_initialize_refuses_bad_arguments(lib, args, error, message):
    args = tuple(lib if a is ... else a for a in args)
    with pytest.raises(error) as raised:
        ext.CPKCS11Lib_C_Initialize(*args)
    assert str(raised.value) == message


@pytest.mark.parametrize("function, count", [(ext.CPKCS11Lib_Load, 4), (ext.CPKCS11Lib_C_Initialize, 3)])
def test_every_argument_is_required(lib, function, count):
    with pytest.raises(TypeError):
        function(lib, *(["x"] * (count - 2)))


# -- NSS's softoken ---------------------------------------------------------------

def test_nss_loads_with_its_configuration_where_the_main_module_s_load_fails(nss_softokn_path, tmp_path):
    # In a process of its own: the softoken is initialised once per process.
    directory = make_nss_database(str(tmp_path / "db"))
    out = run_isolated(f"""
        import _Tarnwick as tw, _TarnwickExt as ext, Tarnwick
        lib = Tarnwick.CPKCS11Lib()
        print(tw.CPKCS11Lib_Load(lib, {nss_softokn_path!r}))
        slots = Tarnwick.ckulonglist([9])  # refused, it stays bound and offers no slot
        print(tw.CPKCS11Lib_C_GetSlotList(lib, True, slots), list(slots))
        print(ext.CPKCS11Lib_Load(lib, {nss_softokn_path!r}, tw.CKF_OS_LOCKING_OK, {nss_config(directory)!r}))
        print(tw.CPKCS11Lib_C_GetSlotList(lib, True, slots), len(slots))
        print(tw.CPKCS11Lib_Unload(lib))
    """)
    assert out.split("\n")[:5] == ["7", "0 []", "0", "0 2", "True"]


def test_nss_database_token_is_initialised_and_needs_no_login(nss):
    info = Tarnwick.CK_TOKEN_INFO()
    assert tw.CPKCS11Lib_C_GetTokenInfo(nss.lib, nss.database_slot, info) == 0
    assert info.flags & tw.CKF_TOKEN_INITIALIZED and not info.flags & tw.CKF_LOGIN_REQUIRED


def test_nss_c_initialize_with_the_configuration_again_is_already_initialised(nss):
    assert ext.CPKCS11Lib_C_Initialize(nss.lib, OS_LOCKING, nss.config) == tw.CKR_CRYPTOKI_ALREADY_INITIALIZED
