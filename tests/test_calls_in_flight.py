"""Objects destroyed through their destructor entry while a call still uses
them: from another thread while the provider call runs with the lock
released, or from a callback that the argument conversion runs. The script
object lets go at once; the native object lives until the call returned."""
import re
import threading
import weakref
import time

import pytest

import _Tarnwick as tw
import _TarnwickExt as ext
import Tarnwick as T
import TarnwickExt
from lib_fixtures import made  # noqa: F401

NULL_LIBRARY = "invalid null reference in method 'CPKCS11Lib_C_GetInfo', argument 1 of type 'CPKCS11Lib *'"


@pytest.fixture
def library(made, mock_provider, provider_paths):
    """A bound library object with the lock released around its calls, and a
    session open on slot 1; the log empty."""
    lib, session = made("CPKCS11Lib"), made("CK_SESSION_HANDLE")
    assert tw.CPKCS11Lib_Load(lib, provider_paths.mock) == 0
    ext.CPKCS11Lib_SetInterpreterLockRelease(lib, True)
    assert tw.CPKCS11Lib_C_OpenSession(lib, 1, tw.CKF_SERIAL_SESSION, session) == 0
    mock_provider.clear_log()
    return lib, session


def destroy(made_objects):
    for cls, obj in made_objects:
        getattr(tw, "delete_" + cls)(obj)


def during_held_call(mock_provider, entry, run, on_hold):
    """Runs `run` on another thread, calls `on_hold` while the provider holds
    the call of `entry`, then lets it go; the call's result."""
    mock_provider.entry_waits_for_release(entry, timeout=30)
    results = []
    caller = threading.Thread(target=lambda: results.append(run()))
    caller.start()
    try:
        while mock_provider.waiting_calls() == 0:
            time.sleep(0.001)
        on_hold()
    finally:
        mock_provider.release_waiting()
        caller.join()
    assert mock_provider.timed_out_waits() == 0
    return results


USE = {
    "CK_INFO": tw.CK_INFO_flags_get,
    "ckbytelist": tw.ckbytelist_size,
    "CK_SESSION_HANDLE": tw.CK_SESSION_HANDLE_value,
    "CPKCS11Lib": lambda lib: tw.CPKCS11Lib_C_GetInfo(lib, T.CK_INFO()),
}

CASES = {
    # entry, the call, what it is given that the test destroys
    "information record": ("C_GetInfo", lambda lib, s, made: [("CK_INFO", made("CK_INFO"))],
                           lambda lib, s, objs: tw.CPKCS11Lib_C_GetInfo(lib, objs[0][1])),
    "output list": ("C_GenerateRandom", lambda lib, s, made: [("ckbytelist", made("ckbytelist", 16))],
                    lambda lib, s, objs: tw.CPKCS11Lib_C_GenerateRandom(lib, s, objs[0][1])),
    "box": ("C_OpenSession", lambda lib, s, made: [("CK_SESSION_HANDLE", made("CK_SESSION_HANDLE"))],
            lambda lib, s, objs: tw.CPKCS11Lib_C_OpenSession(lib, 1, tw.CKF_SERIAL_SESSION, objs[0][1])),
    "library and record": ("C_GetInfo", lambda lib, s, made: [("CPKCS11Lib", lib), ("CK_INFO", made("CK_INFO"))],
                           lambda lib, s, objs: tw.CPKCS11Lib_C_GetInfo(lib, objs[1][1])),
}


@pytest.mark.parametrize("case", list(CASES))
def test_an_object_destroyed_during_a_call_with_the_lock_released_outlives_the_call(library, made, mock_provider, case):
    lib, session = library
    entry, given, run = CASES[case]
    objects = given(lib, session, made)
    assert during_held_call(mock_provider, entry, lambda: run(lib, session, objects), lambda: destroy(objects)) == [0]
    # The script objects let go when they were destroyed.
    for cls, obj in objects:
        with pytest.raises(ValueError, match="invalid null reference"):
            USE[cls](obj)


def parameter_of(mechanism):
    """Sets a 16-byte parameter on the mechanism; a weak reference to it."""
    parameter = T.ckbytelist(bytes(range(16)))
    mechanism.pParameter, mechanism.ulParameterLen = parameter, 16
    return weakref.ref(parameter)


def test_what_a_destroyed_object_held_lives_until_the_call_returned(library, mock_provider):
    lib, session = library
    mechanism = T.CK_MECHANISM()
    parameter = parameter_of(mechanism)
    seen = []
    results = during_held_call(
        mock_provider, "C_EncryptInit",
        lambda: tw.CPKCS11Lib_C_EncryptInit(lib, session, mechanism, T.CK_OBJECT_HANDLE()),
        lambda: (tw.delete_CK_MECHANISM(mechanism), seen.append(parameter() is not None)))
    # The provider read the parameter while the mechanism was already destroyed.
    assert results == [0] and seen == [True]
    assert mock_provider.last_call("C_EncryptInit")["pMechanism"]["parameter"] == bytes(range(16)).hex()
    T.CK_VERSION()  # the next call of any kind releases what was kept
    assert parameter() is None
    # Destroyed with nothing running, an object lets go at once.
    other = T.CK_MECHANISM()
    parameter = parameter_of(other)
    tw.delete_CK_MECHANISM(other)
    assert parameter() is None


def companion_record():
    record = TarnwickExt.CK_GCM_MESSAGE_PARAMS()
    iv = T.ckbytelist(bytes(12))
    record.pIv, record.ulIvLen = iv, 12
    return record, weakref.ref(iv), ext.delete_CK_GCM_MESSAGE_PARAMS


def main_mechanism():
    mechanism = T.CK_MECHANISM()
    return mechanism, parameter_of(mechanism), tw.delete_CK_MECHANISM


@pytest.mark.parametrize("entry, run, make", [
    ("C_GetInfo", lambda lib, s: tw.CPKCS11Lib_C_GetInfo(lib, T.CK_INFO()), companion_record),
    ("C_GetFunctionStatus", lambda lib, s: ext.CPKCS11Lib_C_GetFunctionStatus(lib, s), main_mechanism),
], ids=["main call, companion object", "companion call, main object"])
def test_each_module_keeps_what_it_destroys_while_the_other_runs_a_call(library, mock_provider, entry, run, make):
    lib, session = library
    obj, held, destroy_entry = make()
    seen = []
    during_held_call(mock_provider, entry, lambda: run(lib, session),
                     lambda: (destroy_entry(obj), seen.append(held() is not None)))
    assert seen == [True]
    T.CK_VERSION()
    assert held() is None


class DestroyingTemplate:
    """A template of one attribute whose fetch destroys what `destroy` does."""

    def __init__(self, destroy):
        self.destroy = destroy
        self.attribute = T.CK_ATTRIBUTE_SMART()
        self.attribute.SetNum(tw.CKA_CLASS, tw.CKO_SECRET_KEY)

    def __len__(self):
        return 1

    def __getitem__(self, i):
        if i >= 1:
            raise IndexError(i)
        self.destroy()
        return self.attribute


def test_an_object_destroyed_by_a_callback_of_the_conversion_outlives_the_call(made, mock_provider, provider_paths):
    lib, session = made("CPKCS11Lib"), made("CK_SESSION_HANDLE")
    assert tw.CPKCS11Lib_Load(lib, provider_paths.mock) == 0
    assert tw.CPKCS11Lib_C_OpenSession(lib, 1, tw.CKF_SERIAL_SESSION, session) == 0
    mechanism = T.CK_MECHANISM()
    parameter = parameter_of(mechanism)
    # The library and the mechanism are converted before the template.
    template = DestroyingTemplate(lambda: (tw.delete_CK_MECHANISM(mechanism), destroy([("CPKCS11Lib", lib)])))
    assert tw.CPKCS11Lib_C_GenerateKey(lib, session, mechanism, template, T.CK_OBJECT_HANDLE()) == 0
    received = mock_provider.last_call("C_GenerateKey")
    assert received["pMechanism"]["parameter"] == bytes(range(16)).hex()
    assert received["pTemplate"][0]["type"] == tw.CKA_CLASS
    T.CK_VERSION()
    assert parameter() is None
    with pytest.raises(ValueError, match=re.escape(NULL_LIBRARY)):
        tw.CPKCS11Lib_C_GetInfo(lib, T.CK_INFO())


def test_threads_destroying_what_their_calls_were_given_leave_nothing_kept(library, mock_provider):
    lib, _ = library
    mock_provider.entry_takes("C_GenerateRandom", 0.0005)
    held, errors = [], []

    def worker():
        try:
            session = T.CK_SESSION_HANDLE()
            assert tw.CPKCS11Lib_C_OpenSession(lib, 1, tw.CKF_SERIAL_SESSION, session) == 0
            for _ in range(200):
                out, mechanism = T.ckbytelist(32), T.CK_MECHANISM()
                held.append(parameter_of(mechanism))
                assert tw.CPKCS11Lib_C_GenerateRandom(lib, session, out) == 0
                tw.delete_ckbytelist(out)
                tw.delete_CK_MECHANISM(mechanism)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=worker) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    T.CK_VERSION()
    assert [ref for ref in held if ref() is not None] == []


class ChangingData:
    """Three bytes whose first item runs `change`."""

    def __init__(self, change):
        self.change = change

    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i >= 3:
            raise IndexError(i)
        if i == 0:
            self.change()
        return 1


@pytest.mark.parametrize("change", [
    lambda lst, a: lst.clear(),
    lambda lst, a: [lst.append(a) for _ in range(64)],
], ids=["cleared", "grew"])
def test_an_element_moved_by_a_callback_of_a_later_argument_is_refused(change):
    a = T.CK_ATTRIBUTE_SMART()
    a.SetBin(tw.CKA_VALUE, b"v" * 40)
    lst = T.ckattrlist([a, a])
    element = lst[0]
    with pytest.raises(ValueError, match="ckattrlist element: "):
        element.SetBin(tw.CKA_LABEL, ChangingData(lambda: change(lst, a)))
