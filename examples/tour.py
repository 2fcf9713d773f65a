"""A short tour of _Tarnwick against SoftHSM2, on a token made in a temporary directory.

Run it after installing the package:  python3 examples/tour.py
"""
import os
import secrets
import sys
import tempfile

SOFTHSM2_CANDIDATES = (
    "/usr/lib/softhsm/libsofthsm2.so",
    "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/lib/aarch64-linux-gnu/softhsm/libsofthsm2.so",
    "/usr/local/lib/softhsm/libsofthsm2.so",
)


def find_softhsm2():
    path = os.environ.get("TARNWICK_SOFTHSM2_LIB")
    if path:
        return path
    for candidate in SOFTHSM2_CANDIDATES:
        if os.path.exists(candidate):
            return candidate
    sys.exit("SoftHSM2 not found: install the softhsm2 package or set TARNWICK_SOFTHSM2_LIB")


def make_token_dir(root):
    """SoftHSM2 reads its configuration when the library initialises."""
    tokens = os.path.join(root, "tokens")
    os.mkdir(tokens)
    conf = os.path.join(root, "softhsm2.conf")
    with open(conf, "w") as f:
        f.write(f"directories.tokendir = {tokens}\nobjectstore.backend = file\nlog.level = ERROR\n")
    os.environ["SOFTHSM2_CONF"] = conf


def check(what, rv):
    """Provider codes come back as ints, never as exceptions: stop on the first failure."""
    if rv != 0:
        sys.exit(f"{what} failed: CK_RV {rv:#x}")


def main():
    import Tarnwick as tw  # the SWIG proxy module; the flat functions live in _Tarnwick
    import _TarnwickExt as ext  # the companion: the calls beyond the main module, on the same objects

    def template(*pairs):
        """A ckattrlist from (type, value) pairs, each value set by its kind."""
        attrs = tw.ckattrlist()
        for attr_type, value in pairs:
            attr = tw.CK_ATTRIBUTE_SMART()
            if value is None:
                attr.SetType(attr_type)  # empty: asks the provider for the length
            elif isinstance(value, bool):
                attr.SetBool(attr_type, value)
            elif isinstance(value, int):
                attr.SetNum(attr_type, value)
            elif isinstance(value, str):
                attr.SetString(attr_type, value)
            else:
                attr.SetBin(attr_type, tw.ckbytelist(list(value)))
            attrs.append(attr)
        return attrs

    def mechanism(mech_type, param=None, param_len=0):
        mech = tw.CK_MECHANISM()
        mech.mechanism = mech_type
        if param is not None:
            mech.pParameter = param  # borrowed: keep param alive while the provider reads it
            mech.ulParameterLen = param_len
        return mech

    def read(session, obj, *types):
        """The two-call read: empty values bring lengths, then those buffers bring values."""
        attrs = template(*[(t, None) for t in types])
        check("C_GetAttributeValue", lib.C_GetAttributeValue(session, obj, attrs))
        check("C_GetAttributeValue", lib.C_GetAttributeValue(session, obj, attrs))
        return attrs

    def output(call, *args):
        """The list-sized rule: an empty list gets the length, the second call the bytes."""
        out = tw.ckbytelist()
        check(call.__name__, call(*args, out))
        check(call.__name__, call(*args, out))
        return bytes(out)

    with tempfile.TemporaryDirectory(prefix="tarnwick-tour-") as root:
        make_token_dir(root)
        lib = tw.CPKCS11Lib()
        path = find_softhsm2()
        rv = lib.Load(path)
        print(f"Load({path}) -> {rv}")
        if rv != 0:
            sys.exit(1)
        try:
            # What the library and its slots say about themselves.
            info = tw.CK_INFO()
            check("C_GetInfo", lib.C_GetInfo(info))
            print(f"library: {info.GetManufacturerID().strip()} / {info.GetLibraryDescription().strip()}"
                  f" {info.GetLibraryVersion()}, Cryptoki {info.cryptokiVersion.major}.{info.cryptokiVersion.minor}")
            slots = tw.ckulonglist()
            check("C_GetSlotList", lib.C_GetSlotList(True, slots))
            tokens = {}
            for slot_id in slots:
                slot_info, token_info = tw.CK_SLOT_INFO(), tw.CK_TOKEN_INFO()
                check("C_GetSlotInfo", lib.C_GetSlotInfo(slot_id, slot_info))
                check("C_GetTokenInfo", lib.C_GetTokenInfo(slot_id, token_info))
                tokens[slot_id] = token_info
                initialised = bool(token_info.flags & tw.CKF_TOKEN_INITIALIZED)
                print(f"slot {slot_id}: {slot_info.GetSlotDescription().strip()!r},"
                      f" token {token_info.GetModel().strip()!r} initialised={initialised}")
            # SoftHSM2 always keeps one slot with an uninitialised token.
            slot = next(s for s in slots if not tokens[s].flags & tw.CKF_TOKEN_INITIALIZED)
            mechs = tw.ckulonglist()
            check("C_GetMechanismList", lib.C_GetMechanismList(slot, mechs))
            names = {v: k for k, v in vars(tw).items() if k.startswith("CKM_") and isinstance(v, int)}
            print(f"{len(mechs)} mechanisms, among them:",
                  ", ".join(names.get(m, hex(m)) for m in mechs
                            if m in (tw.CKM_RSA_PKCS_KEY_PAIR_GEN, tw.CKM_SHA256_RSA_PKCS,
                                     tw.CKM_AES_GCM, tw.CKM_SHA256)))
            mech_info = tw.CK_MECHANISM_INFO()
            check("C_GetMechanismInfo", lib.C_GetMechanismInfo(slot, tw.CKM_RSA_PKCS_KEY_PAIR_GEN, mech_info))
            print(f"RSA key sizes: {mech_info.ulMinKeySize} to {mech_info.ulMaxKeySize} bits")

            # A token of our own; the PINs are made here and never shown.
            so_pin = tw.ckbytelist(list(secrets.token_hex(8).encode()))
            user_pin = tw.ckbytelist(list(secrets.token_hex(8).encode()))
            label = "tarnwick tour"
            check("C_InitToken", lib.C_InitToken(slot, so_pin, label))
            token_info = tw.CK_TOKEN_INFO()
            check("C_GetTokenInfo", lib.C_GetTokenInfo(slot, token_info))
            print(f"token initialised: label {token_info.GetLabel()!r} (blank-padded to 32)")

            session = tw.CK_SESSION_HANDLE()
            check("C_OpenSession", lib.C_OpenSession(slot, tw.CKF_SERIAL_SESSION | tw.CKF_RW_SESSION, session))
            check("C_Login SO", lib.C_Login(session, tw.CKU_SO, so_pin))
            check("C_InitPIN", lib.C_InitPIN(session, user_pin))
            check("C_Logout", lib.C_Logout(session))
            wrong = lib.C_Login(session, tw.CKU_USER, tw.ckbytelist(list(b"not the pin")))
            print(f"login with a wrong PIN -> {wrong:#x} (CKR_PIN_INCORRECT is {tw.CKR_PIN_INCORRECT:#x})")
            check("C_Login", lib.C_Login(session, tw.CKU_USER, user_pin))
            session_info = tw.CK_SESSION_INFO()
            check("C_GetSessionInfo", lib.C_GetSessionInfo(session, session_info))
            print(f"session {session.value()}: state {session_info.state}"
                  f" (CKS_RW_USER_FUNCTIONS is {tw.CKS_RW_USER_FUNCTIONS})")

            # A data object: created from a template, found, read back.
            value = tw.ckbytelist(list(b"hello from the tour"))
            print(f"a byte list of {len(value)} elements: {bytes(value)!r}")
            data = tw.CK_OBJECT_HANDLE()
            check("C_CreateObject", lib.C_CreateObject(session, template(
                (tw.CKA_CLASS, tw.CKO_DATA), (tw.CKA_TOKEN, True), (tw.CKA_PRIVATE, False),
                (tw.CKA_LABEL, "tour note"), (tw.CKA_APPLICATION, "tour"), (tw.CKA_VALUE, bytes(value))), data))
            check("C_FindObjectsInit", lib.C_FindObjectsInit(session, template((tw.CKA_APPLICATION, "tour"))))
            found = tw.ckulonglist([0] * 8)  # room for up to 8 handles
            check("C_FindObjects", lib.C_FindObjects(session, found))
            check("C_FindObjectsFinal", lib.C_FindObjectsFinal(session))
            print(f"created object {data.value()}, found {list(found)}")
            label_attr, value_attr = read(session, data, tw.CKA_LABEL, tw.CKA_VALUE)
            print(f"read back: label {label_attr.GetString()!r}, value {bytes(value_attr.GetBin())!r}")

            # The companion module adds the calls the main one leaves out, on the same object.
            copy = tw.CK_OBJECT_HANDLE()
            check("C_CopyObject", ext.CPKCS11Lib_C_CopyObject(lib, session, data, template(
                (tw.CKA_LABEL, "tour note, copied"), (tw.CKA_TOKEN, False)), copy))
            (copied_label,) = read(session, copy, tw.CKA_LABEL)
            print(f"copied object {copy.value()}: label {copied_label.GetString()!r}")

            # RSA: generate a pair, sign, verify, and see a bad signature refused.
            public, private = tw.CK_OBJECT_HANDLE(), tw.CK_OBJECT_HANDLE()
            check("C_GenerateKeyPair", lib.C_GenerateKeyPair(
                session, mechanism(tw.CKM_RSA_PKCS_KEY_PAIR_GEN),
                template((tw.CKA_MODULUS_BITS, 2048), (tw.CKA_PUBLIC_EXPONENT, b"\x01\x00\x01"),
                         (tw.CKA_VERIFY, True)),
                template((tw.CKA_SIGN, True)), public, private))
            (modulus,) = read(session, public, tw.CKA_MODULUS)
            print(f"RSA key pair {public.value()}/{private.value()}, modulus of {8 * modulus.GetLen()} bits")
            message = tw.ckbytelist(list(b"a message worth signing"))
            sign_mech = mechanism(tw.CKM_SHA256_RSA_PKCS)
            check("C_SignInit", lib.C_SignInit(session, sign_mech, private))
            signature = output(lib.C_Sign, session, message)
            print(f"signature: {len(signature)} bytes, {signature[:8].hex()}...")
            check("C_VerifyInit", lib.C_VerifyInit(session, sign_mech, public))
            print("verify ->", lib.C_Verify(session, message, tw.ckbytelist(list(signature))))
            check("C_VerifyInit", lib.C_VerifyInit(session, sign_mech, public))
            tampered = tw.ckbytelist(list(signature[:-1] + bytes([signature[-1] ^ 1])))
            print(f"verify a tampered signature -> {lib.C_Verify(session, message, tampered):#x}"
                  f" (CKR_SIGNATURE_INVALID is {tw.CKR_SIGNATURE_INVALID:#x})")

            # AES-GCM: a session key, a parameter record, encrypt and decrypt.
            aes = tw.CK_OBJECT_HANDLE()
            check("C_GenerateKey", lib.C_GenerateKey(session, mechanism(tw.CKM_AES_KEY_GEN), template(
                (tw.CKA_VALUE_LEN, 32), (tw.CKA_ENCRYPT, True), (tw.CKA_DECRYPT, True)), aes))
            iv = tw.ckbytelist(list(secrets.token_bytes(12)))
            aad = tw.ckbytelist(list(b"tour header"))
            gcm = tw.CK_GCM_PARAMS()
            gcm.pIv, gcm.ulIvLen, gcm.ulIvBits = iv, len(iv), 8 * len(iv)
            gcm.pAAD, gcm.ulAADLen = aad, len(aad)
            gcm.ulTagBits = 128
            gcm_mech = mechanism(tw.CKM_AES_GCM, gcm, tw.CK_GCM_PARAMS_LENGTH)
            plaintext = tw.ckbytelist(list(b"secret tour notes"))
            check("C_EncryptInit", lib.C_EncryptInit(session, gcm_mech, aes))
            ciphertext = output(lib.C_Encrypt, session, plaintext)
            print(f"AES-GCM: {len(plaintext)} bytes -> {len(ciphertext)} bytes (with a 16-byte tag)")
            check("C_DecryptInit", lib.C_DecryptInit(session, gcm_mech, aes))
            recovered = output(lib.C_Decrypt, session, tw.ckbytelist(list(ciphertext)))
            print(f"decrypted: {recovered!r}")

            check("C_DestroyObject", lib.C_DestroyObject(session, data))
            print("logout ->", lib.C_Logout(session))
            print("close ->", lib.C_CloseSession(session))
        finally:
            print("Unload ->", lib.Unload())


if __name__ == "__main__":
    main()
