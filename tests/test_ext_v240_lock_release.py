"""The per-object switch that releases the interpreter lock during provider
calls: off by default, shared through Duplicate, the same results and
provider log either way, other threads running while a call is in flight,
and nothing wrong when threads change what the calls were given meanwhile."""
import ctypes
import threading
import time

import pytest

import _Tarnwick as tw
import _TarnwickExt as ext
import Tarnwick as T
import TarnwickExt
from lib_fixtures import PROVIDER_CALLS, call_args, made, snapshot  # noqa: F401
from pkcs11_layouts import CK_TOKEN_INFO as TOKEN_INFO_LAYOUT
from test_ext_v240_calls import ALL as V240_CALLS, arguments as v240_arguments, observed

ON_OFF = [False, True]


@pytest.fixture
def loaded(made, mock_provider, provider_paths):
    """A fresh object bound to the test provider; the log empty."""
    lib = made("CPKCS11Lib")
    assert tw.CPKCS11Lib_Load(lib, provider_paths.mock) == 0
    mock_provider.clear_log()
    yield lib
    tw.CPKCS11Lib_Unload(lib)


# -- the switch ---------------------------------------------------------------------

def test_the_switch_is_off_by_default_and_belongs_to_the_object(made):
    first, second = made("CPKCS11Lib"), made("CPKCS11Lib")
    assert ext.CPKCS11Lib_GetInterpreterLockRelease(first) is False
    ext.CPKCS11Lib_SetInterpreterLockRelease(first, True)
    assert ext.CPKCS11Lib_GetInterpreterLockRelease(first) is True
    assert ext.CPKCS11Lib_GetInterpreterLockRelease(second) is False


def test_duplicated_objects_share_the_switch(made, mock_provider, provider_paths):
    original, duplicate = made("CPKCS11Lib"), made("CPKCS11Lib")
    assert tw.CPKCS11Lib_Load(original, provider_paths.mock) == 0
    tw.CPKCS11Lib_Duplicate(duplicate, original)
    ext.CPKCS11Lib_SetInterpreterLockRelease(duplicate, True)
    assert ext.CPKCS11Lib_GetInterpreterLockRelease(original) is True
    # A later Load of either keeps the switch and its sharing.
    assert tw.CPKCS11Lib_Load(duplicate, provider_paths.mock) == 0
    ext.CPKCS11Lib_SetInterpreterLockRelease(original, False)
    assert ext.CPKCS11Lib_GetInterpreterLockRelease(duplicate) is False
    tw.CPKCS11Lib_Unload(original)


@pytest.mark.parametrize("bad, error, message", [
    (None, ValueError, "invalid null reference in method 'CPKCS11Lib_SetInterpreterLockRelease', argument 1 of type 'CPKCS11Lib *'"),
    (T.CK_INFO, TypeError, "in method 'CPKCS11Lib_SetInterpreterLockRelease', argument 1 of type 'CPKCS11Lib *'"),
])
def test_the_switch_refuses_a_wrong_object(bad, error, message):
    with pytest.raises(error) as raised:
        ext.CPKCS11Lib_SetInterpreterLockRelease(bad() if callable(bad) else bad, True)
    assert str(raised.value) == message


@pytest.mark.parametrize("value", [1, 0, "yes", None])
def test_the_switch_takes_a_bool_only(made, value):
    with pytest.raises(TypeError, match=r"^in method 'CPKCS11Lib_SetInterpreterLockRelease', argument 2 of type 'bool'$"):
        ext.CPKCS11Lib_SetInterpreterLockRelease(made("CPKCS11Lib"), value)


def test_the_proxy_class_has_the_switch():
    lib = TarnwickExt.CPKCS11Lib()
    lib.SetInterpreterLockRelease(True)
    assert lib.GetInterpreterLockRelease() is True


# -- the same calls either way --------------------------------------------------------

def _logged(mock_provider):
    # Where the module's private buffers lie differs from run to run.
    return [{k: v for k, v in c.items() if not k.endswith("_addr")} for c in mock_provider.calls()]


def _fresh(made, mock_provider, provider_paths, on):
    """A fresh provider, an object bound to it with the switch as given, an open session."""
    mock_provider.reset()
    lib = made("CPKCS11Lib")
    ext.CPKCS11Lib_SetInterpreterLockRelease(lib, on)
    assert tw.CPKCS11Lib_Load(lib, provider_paths.mock) == 0
    session = made.box("CK_SESSION_HANDLE")
    assert tw.CPKCS11Lib_C_OpenSession(lib, 1, tw.CKF_SERIAL_SESSION, session) == 0
    return lib, session


def _run_core(made, mock_provider, provider_paths, name, on, failing):
    lib, session = _fresh(made, mock_provider, provider_paths, on)
    mock_provider.clear_log()
    if failing:
        mock_provider.entry_returns(name, 0x30)
        mock_provider.writes_output_on_error()
        mock_provider.writes_length_on_error(3)
        mock_provider.writes_handle_on_error(0x99)
    args, kinds = call_args(made, name)
    args = [session if kind == "session" else a for a, kind in zip(args, kinds)]
    rv = getattr(tw, "CPKCS11Lib_" + name)(lib, *args)
    if isinstance(rv, list):  # C_WaitForSlotEvent: a new proxy object for a box
        rv = [x if isinstance(x, int) or x is None else type(x).__name__ for x in rv]
    outcome = rv, snapshot(args, kinds), _logged(mock_provider)
    tw.CPKCS11Lib_Unload(lib)
    return outcome


@pytest.mark.parametrize("failing", [False, True], ids=["normal", "failing"])
@pytest.mark.parametrize("name", list(PROVIDER_CALLS))
def test_every_main_module_call_does_the_same_with_the_switch_on(made, mock_provider, provider_paths, name, failing):
    off = _run_core(made, mock_provider, provider_paths, name, False, failing)
    on = _run_core(made, mock_provider, provider_paths, name, True, failing)
    assert on == off


def _run_v240(made, mock_provider, provider_paths, name, on):
    lib, session = _fresh(made, mock_provider, provider_paths, on)
    digest = T.CK_MECHANISM()
    digest.mechanism = tw.CKM_SHA256
    assert tw.CPKCS11Lib_C_DigestInit(lib, session, digest) == 0
    mock_provider.clear_log()
    args = v240_arguments(name, session)
    rv = getattr(ext, "CPKCS11Lib_" + name)(lib, *args)
    outcome = rv, observed(args), _logged(mock_provider)
    tw.CPKCS11Lib_Unload(lib)
    return outcome


@pytest.mark.parametrize("name", V240_CALLS)
def test_every_v240_call_does_the_same_with_the_switch_on(made, mock_provider, provider_paths, name):
    assert _run_v240(made, mock_provider, provider_paths, name, True) == _run_v240(
        made, mock_provider, provider_paths, name, False)


# -- other threads run while a call is in flight ---------------------------------------

def _held(mock_provider, entry, run, timeout):
    """Runs `run` while another thread waits to release the held call of `entry`;
    the result and how many held calls were not released in time."""
    mock_provider.entry_waits_for_release(entry, timeout=timeout)
    done = threading.Event()

    def release():
        while mock_provider.waiting_calls() == 0:
            if done.wait(0.001):
                return
        mock_provider.release_waiting()

    releaser = threading.Thread(target=release)
    releaser.start()
    try:
        result = run()
    finally:
        done.set()
        releaser.join()
    return result, mock_provider.timed_out_waits()


def _info(lib):
    return tw.CPKCS11Lib_C_GetInfo(lib, T.CK_INFO())


def _session_cancel(lib):
    found = TarnwickExt.CK_INTERFACE()
    assert ext.CPKCS11Lib_C_GetInterface(lib, "PKCS 11", None, 0, found) == 0
    assert ext.CPKCS11Lib_UseInterface(lib, found) == 0
    session = T.CK_SESSION_HANDLE()
    assert tw.CPKCS11Lib_C_OpenSession(lib, 1, tw.CKF_SERIAL_SESSION, session) == 0
    return ext.CPKCS11Lib_C_SessionCancel(lib, session, 0)


def _function_status(lib):
    session = T.CK_SESSION_HANDLE()
    assert tw.CPKCS11Lib_C_OpenSession(lib, 1, tw.CKF_SERIAL_SESSION, session) == 0
    return ext.CPKCS11Lib_C_GetFunctionStatus(lib, session)


HELD = {
    "main module": ("C_GetInfo", _info, 0),
    "v2.40 call": ("C_GetFunctionStatus", _function_status, 0x51),
    "3.0 call": ("C_SessionCancel", _session_cancel, 0),
}


@pytest.mark.parametrize("case", list(HELD))
def test_with_the_switch_on_another_thread_runs_during_the_call(loaded, mock_provider, case):
    entry, run, expected = HELD[case]
    ext.CPKCS11Lib_SetInterpreterLockRelease(loaded, True)
    assert _held(mock_provider, entry, lambda: run(loaded), timeout=30) == (expected, 0)


def test_with_the_switch_off_no_other_thread_runs_during_the_call(loaded, mock_provider):
    # The releasing thread cannot run: the held call ends by its timeout.
    assert _held(mock_provider, "C_GetInfo", lambda: _info(loaded), timeout=0.2) == (0, 1)


def test_load_initialises_with_the_lock_released(made, mock_provider, provider_paths):
    lib = made("CPKCS11Lib")
    ext.CPKCS11Lib_SetInterpreterLockRelease(lib, True)
    assert _held(mock_provider, "C_Initialize", lambda: tw.CPKCS11Lib_Load(lib, provider_paths.mock), 30) == (0, 0)
    assert _held(mock_provider, "C_Finalize", lambda: tw.CPKCS11Lib_Unload(lib), 30) == (True, 0)


def test_unload_waits_for_the_calls_in_flight(loaded, mock_provider):
    ext.CPKCS11Lib_SetInterpreterLockRelease(loaded, True)
    mock_provider.entry_waits_for_release("C_GetInfo", timeout=30)
    results = []
    caller = threading.Thread(target=lambda: results.append(_info(loaded)))
    caller.start()
    while mock_provider.waiting_calls() == 0:
        time.sleep(0.001)

    def release_once_finalised():
        while not mock_provider.calls("C_Finalize"):
            time.sleep(0.001)
        time.sleep(0.05)  # Unload is waiting for the call now, or about to
        mock_provider.release_waiting()

    releaser = threading.Thread(target=release_once_finalised)
    releaser.start()
    assert tw.CPKCS11Lib_Unload(loaded) is True
    caller.join()
    releaser.join()
    # The held call met a finalised provider; the library was released after it.
    assert results == [400] and mock_provider.timed_out_waits() == 0
    assert _info(loaded) == 400


# -- threads changing what calls in flight were given ------------------------------------

def test_threads_changing_lists_boxes_and_records_in_flight_find_no_wrong_result(made, mock_provider, provider_paths):
    lib = made("CPKCS11Lib")
    assert tw.CPKCS11Lib_Load(lib, provider_paths.mock) == 0
    sign = T.CK_MECHANISM()
    sign.mechanism = tw.CKM_SHA256_RSA_PKCS
    key = T.CK_OBJECT_HANDLE()

    def signature(data):
        s = T.CK_SESSION_HANDLE()
        assert tw.CPKCS11Lib_C_OpenSession(lib, 1, tw.CKF_SERIAL_SESSION, s) == 0
        assert tw.CPKCS11Lib_C_SignInit(lib, s, sign, key) == 0
        out = T.ckbytelist(64)
        assert tw.CPKCS11Lib_C_Sign(lib, s, data, out) == 0
        return bytes(out)

    inputs = [bytes(range(16)), bytes(range(100, 140))]
    signatures = {signature(d) for d in inputs}
    token_info = T.CK_TOKEN_INFO()
    assert tw.CPKCS11Lib_C_GetTokenInfo(lib, 1, token_info) == 0
    record_size = ctypes.sizeof(TOKEN_INFO_LAYOUT)
    good_record = tw.cdata(token_info, record_size)
    noise = "\x11" * (record_size - 1)  # memmove copies a str with its terminating NUL
    noise_record = noise + "\0"

    shared_data = T.ckbytelist(inputs[0])
    shared_out = T.ckbytelist(64)
    shared_box = T.CK_OBJECT_HANDLE()
    shared_record = T.CK_TOKEN_INFO()
    noise_out = [b"", b"\xaa" * 10, b"\xbb" * 100]
    noise_box = 0xDEAD
    ext.CPKCS11Lib_SetInterpreterLockRelease(lib, True)
    mock_provider.entry_takes("C_Sign", 0.0002)
    mock_provider.entry_takes("C_GetTokenInfo", 0.0002)
    mock_provider.entry_takes("C_CreateObject", 0.0002)
    stop = threading.Event()
    wrong, errors = [], []

    def mutate():
        i = 0
        while not stop.is_set():
            i += 1
            shared_data[:] = inputs[i % 2]
            shared_out[:] = noise_out[i % 3]
            shared_box.assign(noise_box)
            tw.memmove(shared_record, noise)
            if i % 7 == 0:
                shared_out.reserve(4096 + i % 512)  # moves the storage

    def work():
        s = T.CK_SESSION_HANDLE()
        assert tw.CPKCS11Lib_C_OpenSession(lib, 1, tw.CKF_SERIAL_SESSION, s) == 0
        template = T.ckattrlist()
        for _ in range(150):
            rv = tw.CPKCS11Lib_C_SignInit(lib, s, sign, key)
            if rv not in (0, tw.CKR_OPERATION_ACTIVE):
                wrong.append(("C_SignInit", rv))
            rv = tw.CPKCS11Lib_C_Sign(lib, s, shared_data, shared_out)
            got = bytes(shared_out)
            if rv not in (0, tw.CKR_BUFFER_TOO_SMALL) or (
                    rv == 0 and got not in signatures | {bytes(64)} | set(noise_out)):
                wrong.append(("C_Sign", rv, got.hex()))
            rv = tw.CPKCS11Lib_C_GetTokenInfo(lib, 1, shared_record)
            got = tw.cdata(shared_record, record_size)
            # The texts lead the record; the counts after them change as sessions open.
            if rv != 0 or (got != noise_record and got[:96] != good_record[:96]):
                wrong.append(("C_GetTokenInfo", rv))
            rv = tw.CPKCS11Lib_C_CreateObject(lib, s, template, shared_box)
            if rv != 0 or not (shared_box.value() >= 100 or shared_box.value() == noise_box):
                wrong.append(("C_CreateObject", rv, shared_box.value()))

    def guarded(fn):
        def run():
            try:
                fn()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)
        return run

    mutators = [threading.Thread(target=guarded(mutate)) for _ in range(2)]
    workers = [threading.Thread(target=guarded(work)) for _ in range(4)]
    for t in mutators + workers:
        t.start()
    for t in workers:
        t.join()
    stop.set()
    for t in mutators:
        t.join()
    assert errors == [] and wrong == []
    tw.CPKCS11Lib_Unload(lib)
