"""The type stubs: made from SWIG's parse tree and proxy, and installed beside the modules."""
import ast
import importlib
import pathlib
import re
import shutil
import subprocess
import sys
import types

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
GENERATOR = ROOT / "src" / "binding" / "generate_stubs.py"
SWIG = shutil.which("swig")

# A small module of every shape the generator meets: a byte list with the
# accepted types declared, overloads and defaults, an argument that takes no
# input, an argument that changes the result, a record, a constant, and a
# class written in Python on top of a generated one.
INTERFACE = r"""
%module probe
%include "std_vector.i"
%include "std_string.i"
%template(bytelist) std::vector<unsigned char>;
%typemap(pytype) std::vector<unsigned char> "bytes | Sequence[int] | bytelist"
%typemap(in, numinputs=0) unsigned long *count (unsigned long temp) { $1 = &temp; }
%typemap(argout) unsigned long *count { }
%typemap(pytype_argout) unsigned long *count "tuple[$result, int]"
%apply (char *STRING, size_t LENGTH) { (const char *text, size_t size) }
%typemap(pytype) (const char *text, size_t size) "str | bytes"
%inline %{
#include <string>
#include <vector>
struct Record { unsigned long flags; const unsigned char tag; };
class Box {
 public:
  Box() {}
  Box(int start) {}
  int add(int n = 1) { return n; }
  bool put(std::vector<unsigned char> data, Record *into) { return true; }
  int count(unsigned long *count) { return 0; }
  int feed(const char *text, size_t size) { return 0; }
  std::string name() const { return ""; }
  static Box *make(double scale) { return 0; }
};
const unsigned long PROBE_LIMIT = 7;
%}
%constant int PROBE_DEPTH = 3;
%pythoncode %{
class _Extra:
    def twice(self, n=2):
        return _probe.Box_add(self, n)

class BigBox(_Extra, Box):
    pass
%}
"""


@pytest.fixture(scope="module")
def probe_stubs(tmp_path_factory):
    if not SWIG:
        pytest.skip("needs SWIG")
    work = tmp_path_factory.mktemp("stubs")
    (work / "probe.i").write_text(INTERFACE)
    subprocess.run([SWIG, "-python", "-c++", "-xmlout", "probe.xml", "-o", "probe_wrap.cxx", "probe.i"],
                   cwd=work, check=True)
    run = subprocess.run([sys.executable, str(GENERATOR), str(work / "out"), "probe=probe.xml,probe.py"],
                         cwd=work, check=True, capture_output=True, text=True)
    proxy = (work / "out" / "probe-stubs" / "__init__.pyi").read_text()
    flat = (work / "out" / "_probe-stubs" / "__init__.pyi").read_text()
    ast.parse(proxy)
    ast.parse(flat)
    return proxy, flat, run.stderr


@pytest.mark.parametrize("line", [
    # the types the typemap declares, a wrapped record, a default
    "    def put(self, data: bytes | Sequence[int] | bytelist, into: Record) -> bool: ...",
    "    def add(self, n: int = ...) -> int: ...",
    # no parameter for the argument that takes no input; the result it makes
    "    def count(self) -> tuple[int, int]: ...",
    "    def name(self) -> str: ...",
    "    def make(scale: float) -> Box: ...",
    "    def __init__(self, start: int, /) -> None: ...",
    # records: read-only and writable fields
    "    def flags(self, value: int) -> None: ...",
    "    def tag(self) -> int: ...",
    "PROBE_LIMIT: int",
    "PROBE_DEPTH: int",
    "cvar: Any",
    "class BigBox(_Extra, Box):",
    "    def twice(self, n: int = ...) -> int: ...",
])
def test_the_proxy_stub_types_each_declaration(probe_stubs, line):
    proxy, _, _ = probe_stubs
    assert line in proxy.splitlines()


def test_overloads_and_static_methods_keep_their_form(probe_stubs):
    proxy, _, _ = probe_stubs
    box = proxy[proxy.index("class Box:"):]
    assert box.count("@overload\n    def __init__") == 2
    assert "    @staticmethod\n    def make(" in box
    # a read-only field has no setter
    assert "@tag.setter" not in proxy


@pytest.mark.parametrize("line", [
    "def Box_put(self: probe.Box, data: bytes | Sequence[int] | probe.bytelist, into: probe.Record, /) -> bool: ...",
    "def Box_swigregister(cls: type, /) -> None: ...",
    # one script argument for the two parameters of a typemap
    "def Box_feed(self: probe.Box, text: str | bytes, /) -> int: ...",
    "def Record_flags_set(self: probe.Record, flags: int, /) -> None: ...",
    "def new_Box(start: int, /) -> _SwigPyObject: ...",
    "PROBE_DEPTH: int",
    "cvar: Any",
])
def test_the_extension_stub_has_the_flat_functions(probe_stubs, line):
    _, flat, _ = probe_stubs
    assert line in flat.splitlines()


def test_the_extension_stub_names_only_what_the_proxy_calls(probe_stubs):
    _, flat, _ = probe_stubs
    assert "Record_tag_set" not in flat  # a constant member has no setter
    assert "import probe" in flat.splitlines()


def test_nothing_was_left_untyped(probe_stubs):
    _, _, warnings = probe_stubs
    assert warnings == ""


def public_names(module):
    return {n for n, v in vars(module).items() if not n.startswith("_") and not isinstance(v, types.ModuleType)}


def stub_names(path):
    names = set()
    for node in ast.parse(path.read_text()).body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
    return names


@pytest.mark.parametrize("name", ["_Tarnwick", "Tarnwick", "_TarnwickExt", "TarnwickExt"])
def test_installed_stubs_name_everything_the_module_has(name):
    module = importlib.import_module(name)
    stub = pathlib.Path(module.__file__).parent / f"{name}-stubs" / "__init__.pyi"
    if not stub.exists():
        pytest.skip("the modules are not installed with their stubs (a build directory)")
    names = stub_names(stub)
    assert public_names(module) - names == set()
    assert {n for n in names if not n.startswith("_")} - public_names(module) == set()
    assert re.match(r"# Generated at build time", stub.read_text())
