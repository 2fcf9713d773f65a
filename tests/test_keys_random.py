"""Key generation, wrapping, unwrapping, derivation and random numbers, judged
by what the test provider received as well as by what came back."""

import ctypes

import pytest

from ops_fixtures import (T, ULONG, blist, bound, call, flag, mechanism, nested, num, sent, session, signed32,
                          text, tw, ulong_bytes)
from ops_fixtures import handle as box

CKR_ARGUMENTS_BAD = 7
CKR_DEVICE_ERROR = 0x30
CKR_BUFFER_TOO_SMALL = 0x150


# Each key-creating call: its arguments after the session given (mechanism,
# templates, out boxes), and the log fields of its templates and handles.
def generate_key(s, mech, templates, outs):
    return [s, mech, templates[0], outs[0]]


def generate_key_pair(s, mech, templates, outs):
    return [s, mech, templates[0], templates[1], outs[0], outs[1]]


def unwrap_key(s, mech, templates, outs):
    return [s, mech, box(7), blist(b"wrapped!"), templates[0], outs[0]]


def derive_key(s, mech, templates, outs):
    return [s, mech, box(7), templates[0], outs[0]]


KEY_CALLS = {
    "C_GenerateKey": (generate_key, ["pTemplate"], ["ulCount"], ["phKey"]),
    "C_GenerateKeyPair": (generate_key_pair, ["pPublicKeyTemplate", "pPrivateKeyTemplate"],
                          ["ulPublicKeyAttributeCount", "ulPrivateKeyAttributeCount"],
                          ["phPublicKey", "phPrivateKey"]),
    "C_UnwrapKey": (unwrap_key, ["pTemplate"], ["ulAttributeCount"], ["phKey"]),
    "C_DeriveKey": (derive_key, ["pTemplate"], ["ulAttributeCount"], ["phKey"]),
}


def run_key_call(p11, s, name, templates=None, outs=None, mech=None):
    build, template_fields, _, handle_fields = KEY_CALLS[name]
    templates = templates or [[text(tw.CKA_LABEL, f"t{i}")] for i in range(len(template_fields))]
    outs = outs or [box(70 + i) for i in range(len(handle_fields))]
    rv = call(name, p11, *build(s, mech or mechanism(), templates, outs))
    return rv, outs


# -- handles -----------------------------------------------------------------

@pytest.mark.parametrize("name", KEY_CALLS)
def test_a_new_key_reaches_the_out_box_which_the_provider_saw_first(bound, session, mock_provider,
                                                                   name):
    mock_provider.next_object_handle_is(5000, 5001)
    rv, outs = run_key_call(bound, session, name)
    assert rv == 0
    log = mock_provider.last_call(name)
    handle_fields = KEY_CALLS[name][3]
    assert [log[f] for f in handle_fields] == [70 + i for i in range(len(handle_fields))]
    assert [b.value() for b in outs] == [5000 + i for i in range(len(handle_fields))]


@pytest.mark.parametrize("name", KEY_CALLS)
@pytest.mark.parametrize("rv,written", [(CKR_DEVICE_ERROR, None), (CKR_DEVICE_ERROR, 900),
                                        (0x80000005, 900)])
def test_a_failing_key_call_still_copies_the_handles_back(bound, session, mock_provider, name, rv,
                                                         written):
    mock_provider.entry_returns(name, rv)
    if written is not None:
        mock_provider.writes_handle_on_error(written)  # the pair gets written and written + 1
    result, outs = run_key_call(bound, session, name)
    assert result == signed32(rv)
    expected = [70 + i if written is None else written + i for i in range(len(outs))]
    assert [b.value() for b in outs] == expected


def test_one_box_for_both_keys_of_a_pair_ends_with_the_private_key(bound, session, mock_provider):
    mock_provider.next_object_handle_is(11, 22)
    shared = box(3)
    rv, _ = run_key_call(bound, session, "C_GenerateKeyPair", outs=[shared, shared])
    assert rv == 0
    assert shared.value() == 22


@pytest.mark.parametrize("name", KEY_CALLS)
def test_without_a_provider_key_calls_answer_400_and_leave_the_boxes(lib, name):
    rv, outs = run_key_call(lib, T.CK_SESSION_HANDLE(), name)
    assert rv == 0x190
    assert [b.value() for b in outs] == [70 + i for i in range(len(outs))]


def test_unwrap_key_refuses_an_empty_wrapped_key_without_a_call(bound, session, mock_provider):
    out = box(42)
    for empty in ([], blist()):
        assert call("C_UnwrapKey", bound, session, mechanism(), box(7), empty, [], out) == CKR_ARGUMENTS_BAD
    assert mock_provider.calls() == []
    assert out.value() == 42


def test_unwrap_key_passes_the_wrapped_bytes_and_the_unwrapping_key(bound, session, mock_provider):
    assert run_key_call(bound, session, "C_UnwrapKey")[0] == 0
    log = mock_provider.last_call("C_UnwrapKey")
    assert (log["pWrappedKey"], log["ulWrappedKeyLen"], log["hUnwrappingKey"]) == (b"wrapped!".hex(), 8, 7)


# -- templates ---------------------------------------------------------------

@pytest.mark.parametrize("name", KEY_CALLS)
def test_key_templates_go_through_the_template_conversion(bound, session, mock_provider, name):
    _, template_fields, count_fields, _ = KEY_CALLS[name]
    templates = [[num(tw.CKA_VALUE_LEN, 32 + i), flag(tw.CKA_SENSITIVE, True), text(tw.CKA_LABEL, ""),
                  nested(tw.CKA_WRAP_TEMPLATE, [num(tw.CKA_CLASS, 4)])] for i in range(len(template_fields))]
    assert run_key_call(bound, session, name, templates=templates)[0] == 0
    log = mock_provider.last_call(name)
    for i, (field, count) in enumerate(zip(template_fields, count_fields)):
        records = log[field]
        assert log[count] == 4
        assert [sent(r) for r in records[:3]] == [
            (tw.CKA_VALUE_LEN, False, ULONG, ulong_bytes(32 + i).hex()),
            (tw.CKA_SENSITIVE, False, 1, "01"),
            (tw.CKA_LABEL, True, 0, None),
        ]
        assert [sent(r) for r in records[3]["nested"]] == [(tw.CKA_CLASS, False, ULONG, ulong_bytes(4).hex())]


@pytest.mark.parametrize("name", KEY_CALLS)
def test_empty_key_templates_go_as_null_and_zero(bound, session, mock_provider, name):
    _, template_fields, count_fields, _ = KEY_CALLS[name]
    assert run_key_call(bound, session, name, templates=[T.ckattrlist() for _ in template_fields])[0] == 0
    log = mock_provider.last_call(name)
    assert [(log[f + "_null"], log[c]) for f, c in zip(template_fields, count_fields)] == \
        [(True, 0)] * len(template_fields)


def test_the_pair_keeps_public_and_private_templates_apart(bound, session, mock_provider):
    public, private = [text(tw.CKA_LABEL, "pub")], [text(tw.CKA_LABEL, "priv"), flag(tw.CKA_SIGN, True)]
    run_key_call(bound, session, "C_GenerateKeyPair", templates=[public, private])
    log = mock_provider.last_call("C_GenerateKeyPair")
    assert [r["value"] for r in log["pPublicKeyTemplate"]] == [b"pub".hex()]
    assert [r["value"] for r in log["pPrivateKeyTemplate"]] == [b"priv".hex(), "01"]


@pytest.mark.parametrize("name,position", [("C_GenerateKey", 4), ("C_GenerateKeyPair", 4),
                                           ("C_GenerateKeyPair", 5), ("C_UnwrapKey", 6),
                                           ("C_DeriveKey", 5)])
def test_a_box_where_a_template_belongs_names_the_argument(bound, session, mock_provider, name,
                                                           position):
    build = KEY_CALLS[name][0]
    args = build(session, mechanism(), [[], []], [box(0), box(0)])
    args[position - 2] = box(1)
    with pytest.raises(TypeError) as err:
        call(name, bound, *args)
    assert str(err.value) == (f"in method 'CPKCS11Lib_{name}', argument {position} "
                              "of type 'std::vector< CK_ATTRIBUTE_SMART >'")
    assert mock_provider.calls() == []


@pytest.mark.parametrize("name,position", [("C_GenerateKey", 5), ("C_GenerateKeyPair", 6),
                                           ("C_GenerateKeyPair", 7), ("C_UnwrapKey", 7),
                                           ("C_DeriveKey", 6)])
@pytest.mark.parametrize("wrong,error,prefix", [(None, ValueError, "invalid null reference "),
                                                (T.CK_SESSION_HANDLE, TypeError, "")])
def test_out_keys_must_be_object_handle_boxes(bound, session, mock_provider, name, position, wrong,
                                              error, prefix):
    build = KEY_CALLS[name][0]
    args = build(session, mechanism(), [[], []], [box(0), box(0)])
    args[position - 2] = wrong() if wrong else None
    with pytest.raises(error) as err:
        call(name, bound, *args)
    assert str(err.value) == f"{prefix}in method 'CPKCS11Lib_{name}', argument {position} of type 'CK_OBJECT_HANDLE &'"
    assert mock_provider.calls() == []


# -- derivation with a parameter block ---------------------------------------

def test_derive_key_passes_an_ecdh1_block_untouched(bound, session, mock_provider):
    shared, public = blist(b"shared-info"), blist(b"\x04" + bytes(range(64)))
    params = T.CK_ECDH1_DERIVE_PARAMS()
    params.kdf = tw.CKD_SHA256_KDF
    params.pSharedData, params.ulSharedDataLen = shared, len(shared)
    params.pPublicData, params.ulPublicDataLen = public, len(public)
    mech = mechanism(tw.CKM_ECDH1_DERIVE)
    mech.pParameter, mech.ulParameterLen = params, tw.CK_ECDH1_DERIVE_PARAMS_LENGTH
    block = ctypes.string_at(int(params.this), tw.CK_ECDH1_DERIVE_PARAMS_LENGTH)
    assert run_key_call(bound, session, "C_DeriveKey", mech=mech)[0] == 0
    m = mock_provider.last_call("C_DeriveKey")["pMechanism"]
    assert (m["mechanism"], m["ulParameterLen"], m["parameter"]) == (
        tw.CKM_ECDH1_DERIVE, tw.CK_ECDH1_DERIVE_PARAMS_LENGTH, block.hex())
    assert m["params"] == {
        "kdf": tw.CKD_SHA256_KDF, "ulSharedDataLen": 11, "pSharedData_null": False,
        "pSharedData": b"shared-info".hex(), "ulPublicDataLen": 65, "pPublicData_null": False,
        "pPublicData": (b"\x04" + bytes(range(64))).hex(),
    }
    assert ctypes.string_at(int(params.this), tw.CK_ECDH1_DERIVE_PARAMS_LENGTH) == block


@pytest.mark.parametrize("name", KEY_CALLS)
def test_a_none_mechanism_reaches_the_provider_as_null(bound, session, mock_provider, name):
    build = KEY_CALLS[name][0]
    outs = [box(1), box(2)]
    assert call(name, bound, *build(session, None, [[], []], outs)) == CKR_ARGUMENTS_BAD
    assert mock_provider.last_call(name)["pMechanism_null"] is True


# -- wrapping: the list-sized rule -------------------------------------------

def wrap(p11, s, out):
    return call("C_WrapKey", p11, s, mechanism(tw.CKM_AES_KEY_WRAP), box(0x11), box(0x22), out)


def test_wrap_key_asks_the_length_with_an_empty_list_then_delivers(bound, session, mock_provider):
    out = blist()
    assert wrap(bound, session, out) == 0
    first = mock_provider.last_call("C_WrapKey")
    assert (first["pWrappedKey_null"], first["pulWrappedKeyLen"]) == (True, 0)
    assert (first["hWrappingKey"], first["hKey"]) == (0x11, 0x22)
    assert bytes(out) == bytes(16)
    assert wrap(bound, session, out) == 0
    second = mock_provider.last_call("C_WrapKey")
    assert (second["pWrappedKey_null"], second["pulWrappedKeyLen"]) == (False, 16)
    assert bytes(out) == (0x11).to_bytes(8, "little") + (0x22).to_bytes(8, "little")


@pytest.mark.parametrize("incoming,script,rv,expected", [
    (b"\x01" * 4, {}, CKR_BUFFER_TOO_SMALL, b"\x01" * 4),                         # too short
    (b"\x02" * 40, {"output_is": b"WRAPPED"}, 0, b"WRAPPED"),                    # shrinks
    (bytes(8), {"output_is": b"ABC", "real_call_reports_length": 99}, 0, b"ABC" + b"\xee" * 5),  # capped
    (b"keep", {"entry_returns": 0x80000009, "writes_length_on_error": 70}, signed32(0x80000009), b"keep"),
])
def test_wrap_key_follows_the_list_sized_rule(bound, session, mock_provider, incoming, script, rv,
                                              expected):
    for method, value in script.items():
        getattr(mock_provider, method)(*(("C_WrapKey", value) if method != "writes_length_on_error"
                                         else (value,)))
    out = blist(incoming)
    assert wrap(bound, session, out) == rv
    assert bytes(out) == expected


def test_wrap_key_without_a_provider_answers_400(lib):
    out = blist(b"x")
    assert wrap(lib, T.CK_SESSION_HANDLE(), out) == 0x190
    assert bytes(out) == b"x"


# -- random numbers ----------------------------------------------------------

@pytest.mark.parametrize("length", [1, 32, 1000])
def test_generate_random_asks_for_the_lists_length(bound, session, mock_provider, length):
    wanted = bytes((7 * i + 3) % 256 for i in range(length))
    mock_provider.output_is("C_GenerateRandom", wanted)
    out = blist(bytes(length))
    assert call("C_GenerateRandom", bound, session, out) == 0
    log = mock_provider.last_call("C_GenerateRandom")
    assert (log["RandomData_null"], log["ulRandomLen"]) == (False, length)
    assert bytes(out) == wanted


def test_generate_random_for_an_empty_list_still_calls_with_null(bound, session, mock_provider):
    out = T.ckbytelist()
    assert call("C_GenerateRandom", bound, session, out) == 0
    log = mock_provider.last_call("C_GenerateRandom")
    assert (log["RandomData_null"], log["ulRandomLen"]) == (True, 0)
    assert len(out) == 0


def test_generate_random_failing_leaves_the_list(bound, session, mock_provider):
    mock_provider.entry_returns("C_GenerateRandom", CKR_DEVICE_ERROR)
    out = blist(b"same")
    assert call("C_GenerateRandom", bound, session, out) == CKR_DEVICE_ERROR
    assert bytes(out) == b"same"


@pytest.mark.parametrize("seed,expected", [([], (True, None, 0)), (blist(), (True, None, 0)),
                                           ([1, 2, 250], (False, "0102fa", 3))])
def test_seed_random_passes_the_seed_even_when_empty(bound, session, mock_provider, seed, expected):
    mock_provider.entry_returns("C_SeedRandom", 0x80000001)
    assert call("C_SeedRandom", bound, session, seed) == signed32(0x80000001)
    log = mock_provider.last_call("C_SeedRandom")
    assert (log["pSeed_null"], log["pSeed"], log["ulSeedLen"]) == expected


@pytest.mark.parametrize("name", ["C_SeedRandom", "C_GenerateRandom"])
def test_random_calls_without_a_provider_answer_400(lib, name):
    out = blist(b"ab")
    assert call(name, lib, T.CK_SESSION_HANDLE(), out) == 0x190
    assert bytes(out) == b"ab"
