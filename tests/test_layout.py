"""The PKCS #11 declarations compile with their layout checks, for this platform and for the
32-bit Windows packing that the standard's Windows headers use."""
import pathlib
import shutil
import subprocess

import pytest

HEADERS = pathlib.Path(__file__).resolve().parents[1] / "src" / "pkcs11"
COMPILER = shutil.which("g++") or shutil.which("clang++")


@pytest.mark.skipif(COMPILER is None, reason="no C++ compiler")
@pytest.mark.parametrize(
    "flags",
    [
        pytest.param([], id="native"),
        # The header includes nothing, so a 32-bit syntax check needs no 32-bit C++ library.
        pytest.param(["-m32", "-DTARNWICK_FORCE_WIN_PACKING"], id="win32-packed"),
    ],
)
def test_layout_checks_compile(flags):
    for header in ("pkcs11_types.h", "pkcs11_constants.h"):
        result = subprocess.run(
            [COMPILER, "-std=c++17", "-Wall", "-Wextra", "-Werror", "-fsyntax-only", *flags,
             "-x", "c++", str(HEADERS / header)],
            capture_output=True, text=True,
        )
        assert result.returncode == 0, result.stderr

