"""No copy of a key, plaintext or PIN stays behind in the memory of a process
that imported the key into SoftHSM2, encrypted with it, failed a PIN
conversion halfway, grew a byte list holding a secret and let go of every
object holding them: a child process
reads the whole memory of that process (/proc/PID/mem) and finds none."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from softhsm_fixtures import write_config

WORKER = Path(__file__).with_name("memory_scan_worker.py")


def masked(secret):
    mask = os.urandom(len(secret))
    return [bytes(a ^ b for a, b in zip(secret, mask)).hex(), mask.hex()]


def printable(n):
    return bytes(0x41 + b % 26 for b in os.urandom(n))


@pytest.mark.skipif(not os.path.exists("/proc/self/mem"), reason="needs /proc/PID/mem")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer maps terabytes of shadow memory, too much to read through")
def test_no_secret_outlives_its_objects(softhsm2_path, tmp_path):
    # Longer than 16 bytes each: the allocator writes its own bookkeeping over
    # the first 16 bytes of a small block it takes back, so shorter copies
    # could not be seen.
    key, plaintext = os.urandom(32), os.urandom(48)
    secrets = {"key": masked(key), "plaintext": masked(plaintext),
               "so_pin": masked(printable(32)), "user_pin": masked(printable(32)), "grown": masked(os.urandom(64))}
    env = dict(os.environ, SOFTHSM2_CONF=write_config(str(tmp_path)))
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    run = subprocess.run([sys.executable, str(WORKER), softhsm2_path], input=json.dumps(secrets),
                         capture_output=True, text=True, env=env, timeout=300)
    assert run.returncode == 0, run.stderr
    report = json.loads(run.stdout.splitlines()[-1])
    encryptor = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).encryptor()
    assert bytes.fromhex(report["ciphertext"]) == encryptor.update(plaintext) + encryptor.finalize()
    assert report["found"] == [], "\n".join(report["found"])
