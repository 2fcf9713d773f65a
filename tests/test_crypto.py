"""Encryption, decryption, digests, signatures and verification: the output
rules, the input checks and the mechanism records, judged by what the test
provider received as well as by what came back."""

import ctypes

import pytest

from ops_fixtures import (ULONG_MAX, T, assert_memory_stays_flat, blist, bound, call, handle, mechanism,
                          session, signed32, tw)

CKR_ARGUMENTS_BAD = 7
CKR_DEVICE_ERROR = 0x30
CKR_SIGNATURE_INVALID = 0xC0
CKR_BUFFER_TOO_SMALL = 0x150

DATA = bytes(range(1, 17))
OUTPUT = b"sixteen-byte-out"


@pytest.fixture
def key():
    return handle(0xABCDEF)


def start(p11, session, init, key=None):
    """Begins an operation; every output call needs one."""
    mech = mechanism(tw.CKM_SHA256 if init == "C_DigestInit" else tw.CKM_AES_CBC_PAD)
    args = [p11, session, mech] + ([] if init == "C_DigestInit" else [key or T.CK_OBJECT_HANDLE()])
    assert call(init, *args) == 0


# name: (init, (input buffer, input length) or None, (output buffer, output length))
LIST_SIZED = {
    "C_Encrypt": ("C_EncryptInit", ("pData", "ulDataLen"), ("pEncryptedData", "pulEncryptedDataLen")),
    "C_Decrypt": ("C_DecryptInit", ("pEncryptedData", "ulEncryptedDataLen"), ("pData", "pulDataLen")),
    "C_Digest": ("C_DigestInit", ("pData", "ulDataLen"), ("pDigest", "pulDigestLen")),
    "C_Sign": ("C_SignInit", ("pData", "ulDataLen"), ("pSignature", "pulSignatureLen")),
    "C_DigestFinal": ("C_DigestInit", None, ("pDigest", "pulDigestLen")),
    "C_SignFinal": ("C_SignInit", None, ("pSignature", "pulSignatureLen")),
}

# name: (init, input fields or None, output fields, elements beyond the announced length)
TWO_CALL = {
    "C_EncryptUpdate": ("C_EncryptInit", ("pPart", "ulPartLen"),
                        ("pEncryptedPart", "pulEncryptedPartLen"), 0),
    "C_DecryptUpdate": ("C_DecryptInit", ("pEncryptedPart", "ulEncryptedPartLen"), ("pPart", "pulPartLen"), 0),
    "C_EncryptFinal": ("C_EncryptInit", None, ("pLastEncryptedPart", "pulLastEncryptedPartLen"), 1),
    "C_DecryptFinal": ("C_DecryptInit", None, ("pLastPart", "pulLastPartLen"), 1),
}

# name: (init, input buffer, input length)
INPUT_ONLY = {
    "C_DigestUpdate": ("C_DigestInit", "pPart", "ulPartLen"),
    "C_SignUpdate": ("C_SignInit", "pPart", "ulPartLen"),
    "C_VerifyUpdate": ("C_VerifyInit", "pPart", "ulPartLen"),
    "C_VerifyFinal": ("C_VerifyInit", "pSignature", "ulSignatureLen"),
}

INITS = ["C_EncryptInit", "C_DecryptInit", "C_SignInit", "C_VerifyInit", "C_DigestInit"]


def run_output(p11, session, table, name, out, data=DATA):
    init, has_input = table[name][0], table[name][1]
    args = [p11, session] + ([data] if has_input else []) + [out]
    return call(name, *args)


def assert_empty_input_is_refused_without_a_call(p11, session, mock_provider, table, name):
    start(p11, session, table[name][0])
    mock_provider.clear_log()
    out = blist(b"\x05")
    assert run_output(p11, session, table, name, out, data=[]) == CKR_ARGUMENTS_BAD
    assert mock_provider.calls() == []
    assert bytes(out) == b"\x05"


# -- list-sized output -------------------------------------------------------

@pytest.fixture(params=list(LIST_SIZED))
def list_sized(request, bound, session, mock_provider):
    name = request.param
    start(bound, session, LIST_SIZED[name][0])
    mock_provider.clear_log()
    mock_provider.output_is(name, OUTPUT)
    return name, lambda out, data=DATA: run_output(bound, session, LIST_SIZED, name, out, data)


def test_list_sized_an_empty_list_is_a_length_query_then_a_second_call_delivers(list_sized,
                                                                               mock_provider):
    name, run = list_sized
    inp, (buffer, length) = LIST_SIZED[name][1], LIST_SIZED[name][2]
    out = blist()
    assert run(out) == 0
    first = mock_provider.last_call(name)
    assert (first[buffer + "_null"], first[length]) == (True, 0)
    if inp:
        assert (first[inp[0]], first[inp[1]]) == (DATA.hex(), len(DATA))
    assert bytes(out) == bytes(len(OUTPUT))
    assert run(out) == 0
    second = mock_provider.last_call(name)
    assert (second[buffer + "_null"], second[length]) == (False, len(OUTPUT))
    assert bytes(out) == OUTPUT


def test_list_sized_a_short_list_is_too_small_and_stays_as_it_was(list_sized, mock_provider):
    name, run = list_sized
    buffer, length = LIST_SIZED[name][2]
    out = blist(b"\x09\x08\x07")
    assert run(out) == CKR_BUFFER_TOO_SMALL
    log = mock_provider.last_call(name)
    assert (log[buffer + "_null"], log[length]) == (False, 3)
    assert bytes(out) == b"\x09\x08\x07"


def test_list_sized_a_long_list_shrinks_to_the_output(list_sized):
    _, run = list_sized
    out = blist(b"\xff" * 64)
    assert run(out) == 0
    assert bytes(out) == OUTPUT


def test_list_sized_a_provider_claiming_more_than_the_buffer_gets_only_the_buffer(list_sized,
                                                                                 mock_provider):
    name, run = list_sized
    mock_provider.output_is(name, b"ABCD")
    mock_provider.real_call_reports_length(name, 100)
    out = blist(bytes(8))
    assert run(out) == 0
    # What the provider wrote into the 8 bytes it was given (it pads with EE), nothing past them.
    assert bytes(out) == b"ABCD" + b"\xee" * 4


def test_list_sized_a_length_too_large_to_allocate_raises_and_leaves_the_list(list_sized,
                                                                              mock_provider):
    name, run = list_sized
    mock_provider.length_query_reports(name, ULONG_MAX)
    out = T.ckbytelist()
    with pytest.raises(MemoryError):
        run(out)
    assert len(out) == 0


@pytest.mark.parametrize("rv", [CKR_DEVICE_ERROR, 0x80000001])
def test_list_sized_errors_leave_the_list_alone(list_sized, mock_provider, rv):
    name, run = list_sized
    mock_provider.entry_returns(name, rv)
    mock_provider.writes_length_on_error(50)
    out = blist(b"\x01\x02\x03")
    assert run(out) == signed32(rv)
    assert bytes(out) == b"\x01\x02\x03"


@pytest.mark.parametrize("name", [n for n, row in LIST_SIZED.items() if row[1]])
def test_list_sized_empty_input_is_refused_without_a_call(bound, session, mock_provider, name):
    assert_empty_input_is_refused_without_a_call(bound, session, mock_provider, LIST_SIZED, name)


def test_the_same_list_serves_as_input_and_output(bound, session, mock_provider):
    start(bound, session, "C_EncryptInit")
    buf = blist(DATA)
    assert call("C_Encrypt", bound, session, buf, buf) == 0
    assert mock_provider.last_call("C_Encrypt")["pData"] == DATA.hex()
    assert bytes(buf) == bytes(b ^ 0x5A for b in DATA)


def test_a_signature_too_long_for_the_list_leaves_its_bytes(bound, session, mock_provider):
    start(bound, session, "C_SignInit")
    mock_provider.output_is("C_Sign", bytes(range(256)))
    out = blist(b"0123456789")
    assert call("C_Sign", bound, session, [1, 2, 3], out) == CKR_BUFFER_TOO_SMALL
    assert bytes(out) == b"0123456789"


# -- two-call output ---------------------------------------------------------

@pytest.fixture(params=list(TWO_CALL))
def two_call(request, bound, session, mock_provider):
    name = request.param
    start(bound, session, TWO_CALL[name][0])
    mock_provider.clear_log()
    return name, lambda out, data=DATA: run_output(bound, session, TWO_CALL, name, out, data)


@pytest.mark.parametrize("incoming", [b"", b"\x01\x02\x03", b"\xff" * 40])
def test_two_call_asks_the_length_then_delivers_whatever_the_list_held(two_call, mock_provider,
                                                                      incoming):
    name, run = two_call
    inp, (buffer, length) = TWO_CALL[name][1], TWO_CALL[name][2]
    mock_provider.output_is(name, b"final-part")
    out = blist(incoming)
    assert run(out) == 0
    first, second = mock_provider.calls(name)
    assert (first[buffer + "_null"], first[length]) == (True, 0)
    assert (second[buffer + "_null"], second[length]) == (False, 10)  # the extra element is not announced
    if inp:
        assert first[inp[0]] == second[inp[0]] == DATA.hex()
    assert bytes(out) == b"final-part"


@pytest.mark.parametrize("incoming", [None, b"abc"])
def test_two_call_a_zero_length_still_gets_a_real_buffer(two_call, mock_provider, incoming):
    name, run = two_call
    buffer, length = TWO_CALL[name][2]
    mock_provider.output_is(name, b"")
    out = T.ckbytelist() if incoming is None else blist(incoming)  # None: never held elements
    assert run(out) == 0
    first, second = mock_provider.calls(name)
    assert (first[buffer + "_null"], first[length]) == (True, 0)
    assert (second[buffer + "_null"], second[length]) == (False, 0)
    assert bytes(out) == b""


@pytest.mark.parametrize("claimed,expected", [(100, b"ABCD"), (5, b"ABCD"), (2, b"AB")])
def test_two_call_the_second_answer_never_reaches_past_what_was_announced(two_call, mock_provider,
                                                                         claimed, expected):
    name, run = two_call
    mock_provider.output_is(name, b"ABCD")
    mock_provider.real_call_reports_length(name, claimed)
    out = blist()
    assert run(out) == 0
    assert mock_provider.calls(name)[1][TWO_CALL[name][2][1]] == 4
    assert bytes(out) == expected


@pytest.mark.parametrize("reported", [ULONG_MAX, ULONG_MAX - 1])
def test_two_call_a_length_too_large_to_allocate_raises_before_a_second_call(two_call, mock_provider,
                                                                            reported):
    name, run = two_call
    mock_provider.length_query_reports(name, reported)
    out = blist(b"keep")
    with pytest.raises(MemoryError):
        run(out)
    assert len(mock_provider.calls(name)) == 1
    assert bytes(out) == b"keep"


def test_two_call_a_failing_length_query_ends_the_call(two_call, mock_provider):
    name, run = two_call
    mock_provider.entry_returns_once(name, 0x80000002)
    mock_provider.writes_length_on_error(9)
    out = blist(b"keep")
    assert run(out) == signed32(0x80000002)
    assert len(mock_provider.calls(name)) == 1
    assert bytes(out) == b"keep"


def test_two_call_a_failing_second_call_returns_its_code(two_call, mock_provider):
    name, run = two_call
    # The first call succeeds reporting 0; the second fails and claims 2 bytes.
    mock_provider.entry_returns_once(name, 0, CKR_DEVICE_ERROR)
    mock_provider.writes_length_on_error(2)
    out = blist(b"old")
    assert run(out) == CKR_DEVICE_ERROR
    assert len(mock_provider.calls(name)) == 2
    assert bytes(out) == b""


@pytest.mark.parametrize("name", [n for n, row in TWO_CALL.items() if row[1]])
def test_two_call_empty_input_is_refused_without_a_call(bound, session, mock_provider, name):
    assert_empty_input_is_refused_without_a_call(bound, session, mock_provider, TWO_CALL, name)


def test_a_multi_part_encryption_runs_through(bound, session, mock_provider):
    start(bound, session, "C_EncryptInit")
    part = blist()
    assert call("C_EncryptUpdate", bound, session, b"hello", part) == 0
    assert bytes(part) == bytes(b ^ 0x5A for b in b"hello")
    last = blist(b"stale")
    assert call("C_EncryptFinal", bound, session, last) == 0
    assert bytes(last) == b""
    assert call("C_EncryptFinal", bound, session, last) == 0x91  # the operation has ended


# -- input-only calls and verification ---------------------------------------

@pytest.mark.parametrize("name", INPUT_ONLY)
@pytest.mark.parametrize("make", [list, blist], ids=["sequence", "ckbytelist"])
def test_input_only_calls_pass_their_bytes(bound, session, mock_provider, name, make):
    init, buffer, length = INPUT_ONLY[name]
    start(bound, session, init)
    assert call(name, bound, session, make(b"\x00part\xff")) == 0
    log = mock_provider.last_call(name)
    assert (log[buffer], log[length]) == (b"\x00part\xff".hex(), 6)


@pytest.mark.parametrize("name", INPUT_ONLY)
def test_input_only_calls_refuse_empty_input_without_a_call(bound, session, mock_provider, name):
    assert call(name, bound, session, blist()) == CKR_ARGUMENTS_BAD
    assert call(name, bound, session, []) == CKR_ARGUMENTS_BAD
    assert mock_provider.calls() == []


@pytest.mark.parametrize("data,signature", [(b"", b"sig"), (b"data", b""), (b"", b"")])
def test_verify_refuses_empty_data_or_signature_without_a_call(bound, session, mock_provider, data,
                                                              signature):
    assert call("C_Verify", bound, session, list(data), list(signature)) == CKR_ARGUMENTS_BAD
    assert mock_provider.calls() == []


def test_verify_passes_both_inputs_and_returns_the_providers_verdict(bound, session, mock_provider):
    start(bound, session, "C_VerifyInit")
    assert call("C_Verify", bound, session, blist(b"data"), [0xAA, 0xBB]) == 0
    log = mock_provider.last_call("C_Verify")
    assert (log["pData"], log["ulDataLen"], log["pSignature"], log["ulSignatureLen"]) == (
        b"data".hex(), 4, "aabb", 2)
    mock_provider.entry_returns("C_Verify", CKR_SIGNATURE_INVALID)
    assert call("C_Verify", bound, session, blist(b"data"), [0xAA]) == CKR_SIGNATURE_INVALID


# -- mechanisms --------------------------------------------------------------

def gcm():
    iv, aad, params = blist(range(12)), blist(b"adata"), T.CK_GCM_PARAMS()
    params.pIv, params.ulIvLen, params.ulIvBits = iv, 12, 96
    params.pAAD, params.ulAADLen, params.ulTagBits = aad, 5, 128
    expected = {"pIv_null": False, "pIv": bytes(range(12)).hex(), "ulIvLen": 12, "ulIvBits": 96,
                "pAAD_null": False, "pAAD": b"adata".hex(), "ulAADLen": 5, "ulTagBits": 128}
    return tw.CKM_AES_GCM, params, tw.CK_GCM_PARAMS_LENGTH, expected, (iv, aad)


def gcm_without_aad():
    iv, aad, params = blist(range(12)), T.ckbytelist(), T.CK_GCM_PARAMS()
    params.pIv, params.ulIvLen, params.pAAD = iv, 12, aad  # a list that never held elements: null
    expected = {"pIv_null": False, "pIv": bytes(range(12)).hex(), "ulIvLen": 12, "ulIvBits": 0,
                "pAAD_null": True, "pAAD": None, "ulAADLen": 0, "ulTagBits": 0}
    return tw.CKM_AES_GCM, params, tw.CK_GCM_PARAMS_LENGTH, expected, (iv, aad)


def ctr():
    params = T.CK_AES_CTR_PARAMS()
    params.ulCounterBits = 64
    params.cb = blist(range(0xF0, 0x100))
    return (tw.CKM_AES_CTR, params, tw.CK_AES_CTR_PARAMS_LENGTH,
            {"ulCounterBits": 64, "cb": bytes(range(0xF0, 0x100)).hex()}, ())


def oaep():
    label, params = blist(b"label"), T.CK_RSA_PKCS_OAEP_PARAMS()
    params.hashAlg, params.mgf, params.source = tw.CKM_SHA256, tw.CKG_MGF1_SHA256, tw.CKZ_DATA_SPECIFIED
    params.pSourceData, params.ulSourceDataLen = label, 5
    expected = {"hashAlg": tw.CKM_SHA256, "mgf": tw.CKG_MGF1_SHA256, "source": tw.CKZ_DATA_SPECIFIED,
                "pSourceData_null": False, "pSourceData": b"label".hex(), "ulSourceDataLen": 5}
    return tw.CKM_RSA_PKCS_OAEP, params, tw.CK_RSA_PKCS_OAEP_PARAMS_LENGTH, expected, (label,)


def pss():
    params = T.CK_RSA_PKCS_PSS_PARAMS()
    params.hashAlg, params.mgf, params.sLen = tw.CKM_SHA256, tw.CKG_MGF1_SHA256, 32
    return (tw.CKM_SHA256_RSA_PKCS_PSS, params, tw.CK_RSA_PKCS_PSS_PARAMS_LENGTH,
            {"hashAlg": tw.CKM_SHA256, "mgf": tw.CKG_MGF1_SHA256, "sLen": 32}, ())


@pytest.mark.parametrize("init", INITS)
@pytest.mark.parametrize("make", [gcm, gcm_without_aad, ctr, oaep, pss])
def test_init_calls_pass_the_mechanism_and_its_parameter_block_as_they_stand(
        bound, session, key, mock_provider, init, make):
    code, params, size, expected, keep_alive = make()
    mech = T.CK_MECHANISM()
    mech.mechanism, mech.pParameter, mech.ulParameterLen = code, params, size
    block = ctypes.string_at(int(params.this), size)
    args = [bound, session, mech] + ([] if init == "C_DigestInit" else [key])
    assert call(init, *args) == 0
    log = mock_provider.last_call(init)
    m = log["pMechanism"]
    assert (m["mechanism"], m["pParameter_null"], m["ulParameterLen"]) == (code, False, size)
    assert m["parameter"] == block.hex()
    assert m["params"] == expected
    if init != "C_DigestInit":
        assert log["hKey"] == 0xABCDEF
    assert ctypes.string_at(int(params.this), size) == block
    del keep_alive


@pytest.mark.parametrize("init", INITS)
def test_a_none_mechanism_reaches_the_provider_as_null(bound, session, key, mock_provider, init):
    args = [bound, session, None] + ([] if init == "C_DigestInit" else [key])
    assert call(init, *args) == CKR_ARGUMENTS_BAD  # the provider's answer to a null mechanism
    assert mock_provider.last_call(init)["pMechanism_null"] is True


def test_digest_key_passes_the_key(bound, session, key, mock_provider):
    start(bound, session, "C_DigestInit")
    assert call("C_DigestKey", bound, session, key) == 0
    assert mock_provider.last_call("C_DigestKey")["hKey"] == 0xABCDEF


# -- every function: codes, prologue, argument checks -------------------------

SIGNATURES = {
    "C_EncryptInit": "smk", "C_Encrypt": "sdo", "C_EncryptUpdate": "sdo", "C_EncryptFinal": "so",
    "C_DecryptInit": "smk", "C_Decrypt": "sdo", "C_DecryptUpdate": "sdo", "C_DecryptFinal": "so",
    "C_DigestInit": "sm", "C_Digest": "sdo", "C_DigestUpdate": "sd", "C_DigestKey": "sk",
    "C_DigestFinal": "so", "C_SignInit": "smk", "C_Sign": "sdo", "C_SignUpdate": "sd",
    "C_SignFinal": "so", "C_VerifyInit": "smk", "C_Verify": "sdd", "C_VerifyUpdate": "sd",
    "C_VerifyFinal": "sd",
}
TYPE_TEXTS = {"s": "CK_SESSION_HANDLE", "m": "CK_MECHANISM *", "k": "CK_OBJECT_HANDLE",
              "d": "std::vector< unsigned char >", "o": "std::vector< unsigned char > &"}


def arguments(kinds, session, key):
    values = {"s": lambda: session, "m": T.CK_MECHANISM, "k": lambda: key,
              "d": lambda: blist(b"input"), "o": lambda: blist(b"old output")}
    return [values[k]() for k in kinds]


def test_the_table_holds_the_21_functions():
    assert len(SIGNATURES) == 21


@pytest.mark.parametrize("name", SIGNATURES)
def test_codes_from_0x80000000_come_back_negative_and_leave_the_output_alone(
        bound, session, key, mock_provider, name):
    mock_provider.entry_returns(name, 0x80000123)
    args = arguments(SIGNATURES[name], session, key)
    assert call(name, bound, *args) == -2147483357
    if SIGNATURES[name][-1] == "o":
        assert bytes(args[-1]) == b"old output"


@pytest.mark.parametrize("name", SIGNATURES)
def test_without_a_provider_every_function_answers_400(lib, key, name):
    args = arguments(SIGNATURES[name], T.CK_SESSION_HANDLE(), key)
    assert call(name, lib, *args) == 0x190
    if SIGNATURES[name][-1] == "o":
        assert bytes(args[-1]) == b"old output"


ARGUMENT_CASES = [(name, position) for name, kinds in SIGNATURES.items()
                  for position in range(2, len(kinds) + 2)]


@pytest.mark.parametrize("name,position", ARGUMENT_CASES)
def test_a_wrong_argument_names_its_type(bound, session, key, mock_provider, name, position):
    kinds = SIGNATURES[name]
    kind = kinds[position - 2]
    args = arguments(kinds, session, key)
    args[position - 2] = T.CK_SESSION_HANDLE() if kind == "m" else T.CK_MECHANISM()
    with pytest.raises(TypeError) as err:
        call(name, bound, *args)
    assert str(err.value) == f"in method 'CPKCS11Lib_{name}', argument {position} of type '{TYPE_TEXTS[kind]}'"
    assert mock_provider.calls() == []


@pytest.mark.parametrize("name,position", [c for c in ARGUMENT_CASES if SIGNATURES[c[0]][c[1] - 2] != "m"])
def test_none_is_refused_where_a_value_is_needed(bound, session, key, mock_provider, name, position):
    kind = SIGNATURES[name][position - 2]
    args = arguments(SIGNATURES[name], session, key)
    args[position - 2] = None
    message = f"in method 'CPKCS11Lib_{name}', argument {position} of type '{TYPE_TEXTS[kind]}'"
    with pytest.raises(TypeError if kind == "d" else ValueError) as err:
        call(name, bound, *args)
    assert str(err.value) == (message if kind == "d" else "invalid null reference " + message)
    assert mock_provider.calls() == []


@pytest.mark.parametrize("name", [n for n, kinds in SIGNATURES.items() if kinds.endswith("o")])
def test_an_output_list_must_be_a_ckbytelist(bound, session, key, name):
    args = arguments(SIGNATURES[name], session, key)
    args[-1] = [0, 0, 0]
    with pytest.raises(TypeError, match=r"of type 'std::vector< unsigned char > &'$"):
        call(name, bound, *args)


# -- memory ------------------------------------------------------------------

@pytest.mark.measures_rss
def test_crypto_calls_keep_memory_flat(bound, session, key, mock_provider):
    code, params, size, _, keep_alive = gcm()
    mech = T.CK_MECHANISM()
    mech.mechanism, mech.pParameter, mech.ulParameterLen = code, params, size
    data = blist(bytes(range(256)) * 4)

    def round_():
        call("C_EncryptInit", bound, session, mech, key)
        out = blist()
        call("C_Encrypt", bound, session, data, out)
        call("C_Encrypt", bound, session, data, out)
        call("C_EncryptInit", bound, session, mech, key)
        call("C_EncryptUpdate", bound, session, data, out)
        call("C_EncryptFinal", bound, session, out)
        call("C_DigestInit", bound, session, mech)
        call("C_DigestUpdate", bound, session, data)
        call("C_DigestFinal", bound, session, blist(bytes(32)))
        call("C_SignInit", bound, session, mech, key)
        call("C_Sign", bound, session, data, blist(bytes(64)))
        call("C_VerifyInit", bound, session, mech, key)
        call("C_Verify", bound, session, data, data)

    assert_memory_stays_flat(round_, mock_provider, warm_up=300)
    # Every round ended its operations, or the provider would be gathering input.
    assert call("C_DigestInit", bound, session, mech) == 0
    del keep_alive
