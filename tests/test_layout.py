"""The PKCS #11 declarations compile with their layout checks, for this platform and for the
32-bit Windows packing that the standard's Windows headers use; records that lost that packing
fail the build. (tests/windows builds and runs the real Windows targets.)"""
import pathlib
import shutil
import subprocess

import pytest

from platform_support import WINDOWS

# A 32-bit x86 syntax check with the host compiler: GCC or Clang on a 64-bit x86 Linux.
needs_m32 = pytest.mark.skipif(WINDOWS, reason="tests/windows builds the Windows targets themselves")

HEADERS = pathlib.Path(__file__).resolve().parents[1] / "src" / "pkcs11"
COMPILER = shutil.which("g++") or shutil.which("clang++")


@pytest.mark.skipif(COMPILER is None, reason="no C++ compiler")
@pytest.mark.parametrize(
    "flags",
    [
        pytest.param([], id="native"),
        # The header includes nothing, so a 32-bit syntax check needs no 32-bit C++ library.
        pytest.param(["-m32", "-DTARNWICK_FORCE_WIN_PACKING"], id="win32-packed", marks=needs_m32),
        # The Windows target's own macro: what a Windows compiler defines.
        pytest.param(["-m32", "-D_WIN32"], id="win32-target", marks=needs_m32),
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



@pytest.mark.skipif(COMPILER is None, reason="no C++ compiler")
@needs_m32
@pytest.mark.parametrize("flags", [["-m32", "-D_WIN32"], ["-m32", "-DTARNWICK_FORCE_WIN_PACKING"]],
                         ids=["win32-target", "win32-packed"])
def test_records_without_the_windows_packing_fail_the_build(tmp_path, flags):
    for header in HEADERS.glob("*.h"):
        shutil.copy(header, tmp_path / header.name)
    types = tmp_path / "pkcs11_types.h"
    text = types.read_text()
    assert "#pragma pack(push, 1)\n" in text
    types.write_text(text.replace("#pragma pack(push, 1)\n", ""))
    result = subprocess.run(
        [COMPILER, "-std=c++17", "-fsyntax-only", *flags, "-x", "c++", str(types)],
        capture_output=True, text=True,
    )
    assert result.returncode != 0
    assert "size of CK_INFO" in result.stderr
