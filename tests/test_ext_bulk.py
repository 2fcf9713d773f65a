"""Bulk data: byte and handle lists out in one step through the companion
module, and the private copies of the call path (inputs, output buffers,
template values) as the test provider saw them."""
import ctypes
import threading

import pytest

import Tarnwick
import TarnwickExt
import _TarnwickExt
from ops_fixtures import (ULONG_MAX, T, binary, blist, bound, call, handle, mechanism, nested, num,  # noqa: F401
                          record_pointers, rss_bytes, session, tw)

MIB = bytes(range(256)) * 4096
CKR_DEVICE_ERROR = 0x30


# -- bytes() and tolist() -------------------------------------------------------

@pytest.mark.parametrize("data", [b"", b"\x00abc\xff", MIB], ids=["empty", "five bytes", "1 MiB"])
def test_bytes_of_a_byte_list(data):
    assert bytes(Tarnwick.ckbytelist(data)) == data


def test_bytes_is_a_copy_taken_when_asked():
    lst = Tarnwick.ckbytelist(b"abc")
    before = bytes(lst)
    lst.append(0x64)
    lst[0] = 0x41
    assert before == b"abc" and bytes(lst) == b"Abcd"


@pytest.mark.parametrize("value", [b"", b"\x01\x02", MIB], ids=["empty", "two bytes", "1 MiB"])
def test_bytes_of_a_list_made_from_an_attribute_value(value):
    attr = T.CK_ATTRIBUTE_SMART()
    attr.SetBin(tw.CKA_VALUE, value)
    assert bytes(Tarnwick.ckbytelist(attr.GetBin())) == value


def test_bytes_of_lists_the_output_calls_filled(bound, session):
    """The list-sized rule hands the list new storage, the two-call rule resizes it in place."""
    assert call("C_EncryptInit", bound, session, mechanism(tw.CKM_AES_ECB), handle(1)) == 0
    single = blist(bytes(len(MIB)))
    assert call("C_Encrypt", bound, session, MIB, single) == 0
    assert bytes(single) == bytes(b ^ 0x5A for b in MIB)
    assert call("C_EncryptInit", bound, session, mechanism(tw.CKM_AES_ECB), handle(1)) == 0
    parts = T.ckbytelist()
    assert call("C_EncryptUpdate", bound, session, b"\x00\x01\x02", parts) == 0
    assert bytes(parts) == b"\x5a\x5b\x58"
    random = T.ckbytelist(48)
    assert call("C_GenerateRandom", bound, session, random) == 0
    assert bytes(random) == bytes(random[i] for i in range(48)) and len(bytes(random)) == 48


@pytest.mark.parametrize("handles", [[], [0, 1, ULONG_MAX]])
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


# -- private copies on the call path --------------------------------------------

# name: (init, input field, output field)
SINGLE_PART = {
    "C_Encrypt": ("C_EncryptInit", "pData", "pEncryptedData"),
    "C_Decrypt": ("C_DecryptInit", "pEncryptedData", "pData"),
    "C_Digest": ("C_DigestInit", "pData", "pDigest"),
    "C_Sign": ("C_SignInit", "pData", "pSignature"),
}


def start(p11, s, init):
    args = [p11, s, mechanism(tw.CKM_SHA256)] + ([] if init == "C_DigestInit" else [handle(7)])
    assert call(init, *args) == 0


def buffer_range(obj):
    """Where a bytearray's bytes lie."""
    view = (ctypes.c_char * len(obj)).from_buffer(obj)
    return range(ctypes.addressof(view), ctypes.addressof(view) + len(obj))


@pytest.mark.parametrize("name", list(SINGLE_PART))
@pytest.mark.parametrize("size", [1, 4096, len(MIB)])
def test_the_provider_reads_a_private_copy_of_the_input(bound, session, mock_provider, name, size):
    init, field, out_field = SINGLE_PART[name]
    start(bound, session, init)
    data = bytearray(MIB[:size])
    out = T.ckbytelist(64)
    call(name, bound, session, data, out)
    log = mock_provider.last_call(name)
    assert log[field] == data.hex()
    assert log[field + "_addr"] not in buffer_range(data)
    assert log[out_field + "_addr"] not in (0, log[field + "_addr"])


@pytest.mark.parametrize("name", list(SINGLE_PART) + ["C_DigestFinal", "C_SignFinal"])
@pytest.mark.parametrize("rv", [CKR_DEVICE_ERROR, tw.CKR_BUFFER_TOO_SMALL])
def test_a_failing_call_that_wrote_into_its_buffer_leaves_the_list(bound, session, mock_provider, name, rv):
    start(bound, session, SINGLE_PART.get(name, ("C_DigestInit" if "Digest" in name else "C_SignInit",))[0])
    mock_provider.entry_returns(name, rv)
    mock_provider.writes_output_on_error()
    mock_provider.writes_length_on_error(1)
    before = bytes(range(100, 164))
    out = blist(before)
    args = [bound, session] + ([b"input"] if name in SINGLE_PART else []) + [out]
    assert call(name, *args) == rv
    assert bytes(out) == before


def test_the_same_list_as_input_and_output_stays_whole_when_the_call_fails(bound, session, mock_provider):
    start(bound, session, "C_EncryptInit")
    mock_provider.entry_returns("C_Encrypt", CKR_DEVICE_ERROR)
    mock_provider.writes_output_on_error()
    lst = blist(MIB[:1000])
    assert call("C_Encrypt", bound, session, lst, lst) == CKR_DEVICE_ERROR
    assert bytes(lst) == MIB[:1000]
    assert mock_provider.last_call("C_Encrypt")["pData"] == MIB[:1000].hex()


@pytest.mark.parametrize("source", [bytes, bytearray, memoryview, Tarnwick.ckbytelist, list])
def test_every_input_source_reaches_the_provider_as_the_same_bytes(bound, session, mock_provider, source):
    data = MIB[:300]
    for name in ("C_DigestUpdate", "C_SignUpdate"):
        start(bound, session, name.replace("Update", "Init"))
        assert call(name, bound, session, source(data)) == 0
        assert mock_provider.last_call(name)["pPart"] == data.hex()
    start(bound, session, "C_VerifyInit")
    assert call("C_Verify", bound, session, source(data), source(data[:64])) in (0, 0xC0)
    log = mock_provider.last_call("C_Verify")
    assert (log["pData"], log["pSignature"]) == (data.hex(), data[:64].hex())


def test_the_list_sized_output_is_the_provider_s_bytes_at_every_size(bound, session, mock_provider):
    for size in (1, 17, 4096, 100_000, len(MIB)):
        start(bound, session, "C_EncryptInit")
        out = T.ckbytelist(size)
        assert call("C_Encrypt", bound, session, MIB[:size], out) == 0
        assert bytes(out) == bytes(b ^ 0x5A for b in MIB[:size])


def test_output_lists_hold_no_more_room_than_twice_their_bytes(bound, session):
    """The storage a list receives from the scratch area fits its size, whatever was kept before."""
    sizes = [len(MIB), 1, 32, 5000, 100_000, len(MIB), 64]
    for size in sizes * 2:
        start(bound, session, "C_EncryptInit")
        out = T.ckbytelist(size)
        assert call("C_Encrypt", bound, session, MIB[:size], out) == 0
        assert len(out) == size and out.capacity() <= max(2 * size, 64)


@pytest.mark.measures_rss
def test_a_call_larger_than_the_scratch_cap_gives_its_memory_back(bound, session, mock_provider):
    """At most 4 MiB stay kept per thread; the copies of a 40 MiB call do not."""
    data = bytes(40 << 20)
    before = rss_bytes()
    for _ in range(3):
        start(bound, session, "C_DigestInit")
        assert call("C_Digest", bound, session, data, T.ckbytelist(32)) == 0
    assert rss_bytes() - before < 8 << 20


def test_calls_on_several_threads_keep_their_copies_apart(bound, mock_provider):
    """Each thread keeps its own scratch storage."""
    results, errors = {}, []

    def worker(n):
        try:
            s = T.CK_SESSION_HANDLE()
            assert tw.CPKCS11Lib_C_OpenSession(bound, 1, tw.CKF_SERIAL_SESSION, s) == 0
            data = bytes([n]) * (50_000 + n)
            for _ in range(20):
                start(bound, s, "C_EncryptInit")
                out = T.ckbytelist(len(data))
                assert call("C_Encrypt", bound, s, data, out) == 0
                assert bytes(out) == bytes([n ^ 0x5A]) * len(data)
            results[n] = True
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and len(results) == 4


def test_template_values_arrive_whole_and_aligned(bound, session, mock_provider):
    inner = [binary(tw.CKA_VALUE, b"\x01" * 3), num(tw.CKA_CLASS, tw.CKO_SECRET_KEY)]
    template = T.ckattrlist([binary(tw.CKA_LABEL, b"x"), binary(tw.CKA_VALUE, MIB),
                             nested(tw.CKA_WRAP_TEMPLATE, inner), binary(tw.CKA_ID, b"")])
    assert call("C_CreateObject", bound, session, template, handle(0)) == 0
    sent = mock_provider.last_call("C_CreateObject")["pTemplate"]
    assert [bytes.fromhex(r["value"] or "") for r in sent[:2]] == [b"x", MIB]
    assert sent[3]["pValue_null"] and sent[3]["ulValueLen"] == 0
    pointers = record_pointers(bytes.fromhex(sent[2]["value"]))
    assert len(pointers) == 2 and all(p % 16 == 0 for p in pointers)
    assert [bytes.fromhex(r["value"]) for r in sent[2]["nested"]] == [b"\x01" * 3,
                                                                       bytes(inner[1].GetBin())]
