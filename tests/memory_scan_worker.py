"""The process whose memory test_memory_scan reads: it imports an AES key into
SoftHSM2, encrypts with it, fails a PIN conversion halfway, grows a byte list
holding a secret through each method that moves its storage, lets go of every
object that held a secret, and has a child process read its memory.

It gets the secrets from standard input masked (each byte XOR a mask byte),
unmasks them into bytearrays in place and zeros those before the scan, so
that no copy the scan finds can be its own. It prints one JSON object: the
ciphertext, and where the scan found any eight-byte piece of a secret.

    python3 memory_scan_worker.py SOFTHSM2_LIBRARY < masked-secrets.json
"""
import ctypes
import gc
import json
import os
import subprocess
import sys

import Tarnwick as T
import _Tarnwick as P

PR_SET_PTRACER, PR_SET_PTRACER_ANY = 0x59616D61, ctypes.c_ulong(-1).value


def unmasked(masked, mask):
    masked, mask = bytes.fromhex(masked), bytes.fromhex(mask)
    secret = bytearray(len(mask))
    for i, (m, k) in enumerate(zip(masked, mask)):
        secret[i] = m ^ k
    return secret


def scan(pid, needles):
    """Runs the scanner in a child process; returns what it found."""
    child = subprocess.run([sys.executable, "-c", SCANNER, str(pid)], input=json.dumps(needles),
                           capture_output=True, text=True, check=True)
    return json.loads(child.stdout)


# The child reads the parent's memory through /proc/PID/mem, region by
# region, and looks for the unmasked pieces, which exist only in the child.
SCANNER = r'''
import json, sys
pid = int(sys.argv[1])
pieces = {}
for name, (masked, mask) in json.load(sys.stdin).items():
    secret = bytes(a ^ b for a, b in zip(bytes.fromhex(masked), bytes.fromhex(mask)))
    for at in range(0, len(secret) - 7, 8):
        pieces[secret[at:at + 8]] = f"{name}[{at}:{at + 8}]"
found = []
with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
    for line in maps:
        fields = line.split()
        start, end = (int(x, 16) for x in fields[0].split("-"))
        where = fields[5] if len(fields) > 5 else "[anonymous]"
        if "r" not in fields[1] or where in ("[vvar]", "[vsyscall]"):
            continue
        try:
            mem.seek(start)
            data = mem.read(end - start)
        except (OSError, ValueError):
            continue
        for piece, label in pieces.items():
            at = data.find(piece)
            while at >= 0:
                found.append(f"{label} at {start + at:#x} in {where}")
                at = data.find(piece, at + 1)
print(json.dumps(found))
'''


def main(library):
    secrets = json.load(sys.stdin)
    key = unmasked(*secrets["key"])
    plaintext = unmasked(*secrets["plaintext"])
    so_pin = unmasked(*secrets["so_pin"])
    user_pin = unmasked(*secrets["user_pin"])
    grown = unmasked(*secrets["grown"])
    try:
        libc = ctypes.CDLL(None)
        libc.prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0)  # where Yama restricts ptrace
    except (OSError, AttributeError):
        pass

    lib = T.CPKCS11Lib()
    assert lib.Load(library) == 0
    slots = T.ckulonglist()
    assert lib.C_GetSlotList(False, slots) == 0
    slot = slots[0]
    assert lib.C_InitToken(slot, so_pin, "memory scan") == 0
    slots = T.ckulonglist()
    lib.C_GetSlotList(True, slots)
    slot = slots[0]
    session = T.CK_SESSION_HANDLE()
    assert lib.C_OpenSession(slot, T.CKF_SERIAL_SESSION | T.CKF_RW_SESSION, session) == 0
    assert lib.C_Login(session, T.CKU_SO, so_pin) == 0
    assert lib.C_InitPIN(session, user_pin) == 0
    assert lib.C_Logout(session) == 0
    assert lib.C_Login(session, T.CKU_USER, list(user_pin)) == 0  # a sequence, converted item by item

    template = T.ckattrlist()
    for kind, value in ((T.CKA_CLASS, T.CKO_SECRET_KEY), (T.CKA_KEY_TYPE, T.CKK_AES)):
        a = T.CK_ATTRIBUTE_SMART()
        a.SetNum(kind, value)
        template.append(a)
    for kind in (T.CKA_ENCRYPT, T.CKA_TOKEN):
        a = T.CK_ATTRIBUTE_SMART()
        a.SetBool(kind, kind == T.CKA_ENCRYPT)
        template.append(a)
    a = T.CK_ATTRIBUTE_SMART()
    a.SetBin(T.CKA_VALUE, key)
    template.append(a)
    handle = T.CK_OBJECT_HANDLE()
    assert lib.C_CreateObject(session, template, handle) == 0
    del a, template

    mechanism = T.CK_MECHANISM()
    iv = T.ckbytelist(bytes(16))
    mechanism.mechanism, mechanism.pParameter, mechanism.ulParameterLen = T.CKM_AES_CBC, iv, 16
    rv = lib.C_EncryptInit(session, mechanism, handle)
    assert rv == 0, hex(rv)
    ciphertext = T.ckbytelist()
    assert lib.C_Encrypt(session, plaintext, ciphertext) == 0  # the length
    assert lib.C_Encrypt(session, plaintext, ciphertext) == 0
    result = bytes(ciphertext).hex()

    # A PIN whose conversion fails at its last item.
    try:
        lib.C_Login(session, T.CKU_USER, [*user_pin, "x"])
    except TypeError:
        pass
    else:
        raise AssertionError("the PIN converted")

    # A list grown by the script, through each method that moves its storage.
    # Bytes go in one by one, as ints, or through a view: a slice or bytes()
    # of the secret would leave Python copies behind.
    collected = T.ckbytelist()
    for at in range(20):
        collected.append(grown[at])
    collected.push_back(grown[20])
    collected[21:21] = memoryview(grown)[21:40]
    collected.insert(collected.end(), grown[40])
    collected.resize(64)
    for at in range(41, 64):
        collected[at] = grown[at]
    collected.reserve(4096)
    assert all(collected[at] == grown[at] for at in range(64))
    del collected

    assert lib.C_DestroyObject(session, handle) == 0
    assert lib.C_Logout(session) == 0
    assert lib.C_CloseSession(session) == 0
    for secret in (key, plaintext, so_pin, user_pin, grown):
        secret[:] = bytes(len(secret))
    del ciphertext, mechanism, iv, handle, session, slots
    gc.collect()

    print(json.dumps({"ciphertext": result, "found": scan(os.getpid(), secrets)}))
    lib.Unload()


if __name__ == "__main__":
    main(sys.argv[1])
