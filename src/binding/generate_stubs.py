"""Writes type stubs for SWIG-generated modules, as stub-only packages.

    generate_stubs.py OUTDIR NAME=XML,PROXY [NAME=XML,PROXY ...]

For each module NAME (as given to %module) it reads the parse tree SWIG wrote
with -xmlout and the proxy module SWIG generated, and writes
OUTDIR/NAME-stubs/__init__.pyi (the proxy) and OUTDIR/_NAME-stubs/__init__.pyi
(the extension module).

The proxy decides the shape: every function, class, method, property and
constant it defines is stubbed with the parameters it has, and the extension
module gets exactly the functions the proxies call. The declarations decide the
types: a parameter takes what the `pytype` typemap matching it says (declared
beside the `in` typemaps, with SWIG's matching by type and name), or else what
its C type converts from; a result likewise from `pytype_out`, and a parameter
with a `pytype_argout` typemap replaces the result ($result stands for the
result before it). Nothing here names a function, class or constant of ours.
"""
import ast
import keyword
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

INT_TYPES = {
    "char", "signed char", "unsigned char", "short", "unsigned short", "int", "unsigned int",
    "long", "unsigned long", "long long", "unsigned long long", "size_t", "ptrdiff_t",
    "int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t", "uint64_t",
}
FLOAT_TYPES = {"float", "double", "long double"}
STRING_TYPES = {"std::string", "string"}
# A byte list given by value: the types SWIG's own sequence conversion takes.
SEQUENCE_TEMPLATES = ("std::vector<", "vector<")
# Unknown pointers reach scripts as raw SWIG objects (or None when null).
RAW = "_SwigPyObject"

warnings = []


def warn(text):
    warnings.append(text)


def attributes(node):
    found = {}
    for attr in node.findall("attributelist/attribute"):
        found[attr.get("name")] = attr.get("value")
    return found


def parms(node):
    """The parameters of a declaration: (type, name, default) each."""
    result = []
    for parm in node.findall("attributelist/parmlist/parm"):
        a = attributes(parm)
        result.append((a.get("type", ""), a.get("name", ""), a.get("value")))
    return result


# ---------------------------------------------------------------- SWIG types

def normalise(swig_type):
    """A SWIG type string without the default allocator argument."""
    previous = None
    while previous != swig_type:
        previous = swig_type
        swig_type = re.sub(r",std::allocator<\(([^()]*)\)>", "", swig_type)
    return swig_type


def split_type(swig_type):
    """(prefix, base): 'r.q(const).std::vector<(int)>' -> ('r.q(const).', 'std::vector<(int)>')."""
    prefix = ""
    rest = swig_type
    while True:
        m = re.match(r"(p\.|r\.|z\.|q\([^)]*\)\.|a\([^)]*\)\.)", rest)
        if not m:
            break
        prefix += m.group(1)
        rest = rest[m.end():]
    return prefix, rest


def without_qualifiers(prefix):
    return re.sub(r"q\([^)]*\)\.", "", prefix)


def template_argument(base):
    m = re.search(r"<\((.*)\)>$", base)
    return m.group(1) if m else None


class Declarations:
    """Everything the parse trees of all modules declare."""

    def __init__(self):
        self.classes = {}          # C name -> (python name, module)
        self.typedefs = {}         # C name -> SWIG type
        self.typemaps = {}         # (method, type, name) -> code
        self.numinputs_zero = set()  # (type, name) of 'in' typemaps taking no argument
        self.functions = {}        # (module, flat name) -> [node attributes with parms, ...]
        self.variables = {}        # (module, flat getter/setter base) -> attributes
        self.constants = {}        # (module, name) -> SWIG type
        self.boxes = {}            # SWIG type T -> [python classes whose frompointer takes T *]
        self.multi_argument = []   # 'in' typemaps of several parameters: [(type, name), ...]
        self.multi_pytype = []     # their pytypes: ([(type, name), ...], code)

    def load(self, module, xml_path):
        root = ET.parse(xml_path).getroot()
        self._walk(root, module, module, None)

    def _walk(self, node, module, owner, cls):
        for child in node:
            tag = child.tag
            if tag in ("attributelist", "fragment", "insert", "kwargs"):
                continue
            a = attributes(child)
            if tag == "import":
                # An imported interface: its declarations belong to its own
                # module, and only its typemaps and types apply here.
                imported = next((attributes(m).get("name") for m in child.iter("module")), owner)
                self._walk(child, module, imported, cls)
                continue
            if tag == "typemap":
                self._typemap(child, a)
                continue
            if tag in ("typemapcopy", "apply"):
                self._typemapcopy(child, a)
                continue
            if tag == "class":
                name = normalise(a.get("name", ""))
                sym = a.get("sym_name")
                if sym and "feature_ignore" not in a:
                    self.classes[name] = (sym, owner)
                self._walk(child, module, owner, (name, sym))
                continue
            if tag == "cdecl" and a.get("kind") == "typedef":
                full = a.get("name", "")
                if cls is not None:
                    full = cls[0] + "::" + full
                self.typedefs[normalise(full)] = normalise(a.get("decl", "") + a.get("type", ""))
            elif tag in ("cdecl", "constructor", "destructor") and owner == module:
                self._declaration(module, tag, a, child, cls)
            elif tag == "constant" and owner == module:
                self.constants[(module, a.get("sym_name"))] = normalise(a.get("type", ""))
            self._walk(child, module, owner, cls)

    def _declaration(self, module, tag, a, node, cls):
        wrap = a.get("wrap_name")
        if not wrap:
            return
        flat = re.sub(r"__SWIG_\d+$", "", wrap[len("_wrap_"):])
        entry = dict(a, tag=tag, parms=parms(node), cls=cls)
        if tag == "cdecl" and a.get("kind") == "variable":
            # Members: CLASS_NAME_get/_set; globals live in cvar by name.
            key = f"{cls[1]}_{a.get('sym_name')}" if cls else a.get("sym_name")
            self.variables[(module, key)] = entry
            return
        self.functions.setdefault((module, flat), []).append(entry)
        if a.get("sym_name") == "frompointer" and a.get("storage") == "static" and cls:
            for ptype, _, _ in entry["parms"]:
                prefix, base = split_type(ptype)
                if prefix == "p.":
                    self.boxes.setdefault(base, []).append(cls[1])

    def _patterns(self, node):
        for item in node.findall("typemapitem"):
            lists = item.findall("attributelist/parmlist")
            if not lists:
                continue
            pattern = [attributes(p) for p in lists[0].findall("parm")]
            yield [(normalise(p.get("type", "")), p.get("name", "")) for p in pattern]

    def _typemap(self, node, a):
        method = a.get("method")
        kwargs = {}
        for kw in node.findall("attributelist/kwargs"):
            k = attributes(kw)
            kwargs[k.get("name")] = k.get("value")
        for pattern in self._patterns(node):
            if len(pattern) != 1:
                # (TYPE1 NAME1, TYPE2 NAME2): one script argument for several.
                if method == "in":
                    self.multi_argument.append(pattern)
                elif method == "pytype":
                    self.multi_pytype.append((pattern, a.get("code", "").strip()))
                continue
            swig_type, name = pattern[0]
            if method in ("pytype", "pytype_out", "pytype_argout"):
                self.typemaps[(method, swig_type, name)] = a.get("code", "").strip()
            elif method == "in":
                if kwargs.get("numinputs") == "0":
                    self.numinputs_zero.add((swig_type, name))
                else:
                    self.numinputs_zero.discard((swig_type, name))

    def _typemapcopy(self, node, a):
        method = a.get("method")  # None: %apply, which copies every method
        sources = [attributes(p) for p in node.findall("attributelist/parmlist/parm")]
        if method in (None, "in"):
            self.multi_argument += [p for p in self._patterns(node) if len(p) > 1]
        if len(sources) != 1:
            return
        source = (normalise(sources[0].get("type", "")), sources[0].get("name", ""))
        for pattern in self._patterns(node):
            if len(pattern) != 1:
                continue
            for m in ("pytype", "pytype_out", "pytype_argout"):
                if method in (None, m) and (m, *source) in self.typemaps:
                    self.typemaps[(m, *pattern[0])] = self.typemaps[(m, *source)]

    # ------------------------------------------------------------ resolution

    def resolve(self, swig_type, cls=None):
        """The type with typedefs (global and of the enclosing class) replaced."""
        swig_type = normalise(swig_type)
        for _ in range(20):
            prefix, base = split_type(swig_type)
            replacement = None
            candidates = [base]
            if cls is not None and "::" not in base:
                candidates.insert(0, cls[0] + "::" + base)
            for c in candidates:
                if c in self.typedefs and c not in self.classes:
                    replacement = self.typedefs[c]
                    break
            if replacement is None:
                # vector<(T)> inside the class std::vector<(T)> names the class.
                if cls is not None and not base.startswith("std::") and ("std::" + base) == cls[0]:
                    replacement = cls[0]
                else:
                    return prefix + base
            swig_type = prefix + replacement
        return swig_type

    def chain(self, swig_type, cls):
        """The types SWIG's typemap search tries, most specific first."""
        seen = []
        for t in (normalise(swig_type), self.resolve(swig_type, cls)):
            for u in (t, without_qualifiers(split_type(t)[0]) + split_type(t)[1]):
                if u not in seen:
                    seen.append(u)
        return seen

    def lookup(self, method, swig_type, name, cls):
        for t in self.chain(swig_type, cls):
            for key in ((method, t, name), (method, t, "")):
                if key in self.typemaps:
                    return self.typemaps[key]
        return None

    def starts(self, pattern, parameters, i, cls):
        """Whether the parameters from i on match a typemap of several."""
        window = parameters[i:i + len(pattern)]
        return len(window) == len(pattern) and all(
            t in self.chain(p[0], cls) and (n == p[1] or not n) for p, (t, n) in zip(window, pattern))

    def consumed(self, parameters, cls):
        """Indexes of parameters that a typemap of several takes with the one before."""
        skipped = set()
        for i in range(len(parameters)):
            for pattern in self.multi_argument:
                if self.starts(pattern, parameters, i, cls):
                    skipped.update(range(i + 1, i + len(pattern)))
        return skipped

    def several(self, parameters, i, cls):
        """The pytype of a typemap of several parameters that starts at i, or None."""
        for pattern, code in reversed(self.multi_pytype):
            if self.starts(pattern, parameters, i, cls):
                return code
        return None

    def takes_no_input(self, swig_type, name, cls):
        return any((t, n) in self.numinputs_zero for t in self.chain(swig_type, cls) for n in (name, ""))


def scalar(base):
    """The Python type of a C scalar, or None."""
    if base in INT_TYPES or base.startswith("enum "):
        return "int"
    if base == "bool":
        return "bool"
    if base in FLOAT_TYPES:
        return "float"
    if base in STRING_TYPES:
        return "str"
    return None


ITERATOR_MEMBERS = ("::iterator", "::reverse_iterator", "::const_iterator", "::const_reverse_iterator")


def library_kind(decls, base):
    """What SWIG's own sequence library converts a member type of a wrapped
    sequence to: its iterators are SwigPyIterator objects, its allocator a
    raw pointer."""
    for suffix in ITERATOR_MEMBERS:
        if base.endswith(suffix) and base[: -len(suffix)] in decls.classes:
            return "iterator"
    if base.endswith("::allocator_type") and base[: -len("::allocator_type")] in decls.classes:
        return "raw"
    return None


class Namer:
    """Python names of C types, as seen from one stub file."""

    def __init__(self, decls, module):
        self.decls = decls
        self.module = module
        self.imports = set()  # modules whose classes are named

    def cls(self, c_name):
        # Other modules' classes by qualified name: the same name may be a
        # class of this module too (a subclass, say).
        sym, owner = self.decls.classes[c_name]
        if owner != self.module:
            self.imports.add(owner)
            return f"{owner}.{sym}"
        return sym

    def library(self, base):
        kind = library_kind(self.decls, base)
        if kind == "iterator" and "swig::SwigPyIterator" in self.decls.classes:
            return self.cls("swig::SwigPyIterator")
        return RAW if kind else None

    def element(self, swig_type, cls):
        """What one element of a sequence converts from."""
        return self.param(swig_type, "", cls)

    def known(self, method, swig_type, name, cls):
        """(type, None) where a typemap declares it or SWIG's library fixes it,
        else (None, (prefix, prefix without qualifiers, base)) to map from C."""
        declared = self.decls.lookup(method, swig_type, name, cls)
        if declared is not None:
            return self.expand(declared), None
        prefix, base = split_type(self.decls.resolve(swig_type, cls))
        for candidate in (split_type(normalise(swig_type))[1], base):
            library = self.library(candidate)
            if library:
                return library, None
        return None, (prefix, without_qualifiers(prefix), base)

    def param(self, swig_type, name, cls):
        found, c_type = self.known("pytype", swig_type, name, cls)
        if found:
            return found
        prefix, plain, base = c_type
        by_value = plain == "" or (plain == "r." and prefix != "r.")  # or by constant reference
        if base in self.decls.classes:
            py = self.cls(base)
            argument = template_argument(base)
            if by_value and base.startswith(SEQUENCE_TEMPLATES) and argument:
                return f"Sequence[{self.element(argument, cls)}] | {py}"
            return py
        if by_value and scalar(base):
            return scalar(base)
        if plain == "p." and base == "SWIGPY_SLICEOBJECT":
            return "slice"
        if plain in ("p.", "r.") and base in self.decls.boxes:
            return " | ".join(sorted(self.cls_of_box(base)) + [RAW] + (["None"] if plain == "p." else []))
        return self.pointer(plain, base, f"{swig_type} {name}".rstrip())

    def result(self, swig_type, name, cls):
        found, c_type = self.known("pytype_out", swig_type, name, cls)
        if found:
            return found
        prefix, plain, base = c_type
        if base in self.decls.classes:
            argument = template_argument(base)
            if plain in ("", "r.") and prefix != "r." and base.startswith(SEQUENCE_TEMPLATES) and argument:
                return f"tuple[{self.result(argument, '', cls)}, ...]"
            return self.cls(base)
        if plain == "" and base == "void":
            return "None"
        if plain in ("", "r.") and scalar(base):
            return scalar(base)
        return self.pointer(plain, base, f"the result {swig_type} of {name}", result=True)

    def pointer(self, plain, base, what, result=False):
        """Text through a char pointer; other pointers as raw objects (a void
        pointer takes any of them)."""
        if plain == "p." and base == "char":
            return "str | None"
        if plain.startswith(("p.", "a(")) or plain == "r.":
            if base == "PyObject" or (base == "void" and not result):
                return "Any"
            return f"{RAW} | None"
        warn(f"no Python type known for {what}")
        return "Any"

    def cls_of_box(self, base):
        names = []
        for sym in self.decls.boxes[base]:
            for c_name, (s, owner) in self.decls.classes.items():
                if s == sym:
                    names.append(self.cls(c_name))
                    break
        return names

    def expand(self, text):
        """A declared Python type, with the names of classes as seen from here."""
        by_sym = {}
        for c_name, (sym, owner) in self.decls.classes.items():
            by_sym.setdefault(sym, c_name)

        def qualify(match):
            word = match.group(0)
            return self.cls(by_sym[word]) if word in by_sym else word

        return re.sub(r"(?<![\w.])[A-Za-z_]\w*", qualify, text)


# ------------------------------------------------------------------ signatures

def safe(name, index):
    if not name or not name.isidentifier():
        return f"arg{index}"
    return name + "_" if keyword.iskeyword(name) else name


class Overload:
    """One C declaration as Python sees it."""

    def __init__(self, decls, namer, entry):
        self.cls = entry["cls"]
        self.params = []
        if self.cls and entry["tag"] in ("cdecl", "destructor") and entry.get("storage") != "static":
            self.params.append(("self", namer.cls(self.cls[0]), None))
        index = 1
        consumed = decls.consumed(entry["parms"], self.cls)
        for i, (swig_type, name, default) in enumerate(entry["parms"]):
            index += 1
            if i in consumed or decls.takes_no_input(swig_type, name, self.cls):
                continue
            declared = decls.several(entry["parms"], i, self.cls)
            py = namer.expand(declared) if declared else namer.param(swig_type, name, self.cls)
            self.params.append((safe(name, index), py, default))
        if entry["tag"] == "constructor":
            self.result = RAW
        elif entry["tag"] == "destructor":
            self.result = "None"
        else:
            decl = entry.get("decl", "")
            returned = decl[decl.rfind(").") + 2:] if ")." in decl else ""
            name = entry.get("name", "")
            self.result = namer.result(returned + entry.get("type", "void"), name, self.cls)
        for swig_type, name, _ in entry["parms"]:
            replaced = decls.lookup("pytype_argout", swig_type, name, self.cls)
            if replaced is not None:
                self.result = namer.expand(replaced.replace("$result", self.result))


def literal_type(value):
    """The type of a plain value assigned in Python code, else Any."""
    if isinstance(value, ast.Constant) and value.value is not None:
        return type(value.value).__name__
    return "Any"


COMPARISONS = {"__eq__", "__ne__"}
IN_PLACE = {"__iadd__", "__isub__", "__imul__", "__itruediv__", "__ifloordiv__", "__imod__",
            "__ipow__", "__ilshift__", "__irshift__", "__iand__", "__ixor__", "__ior__"}


def render(name, params, result, indent="", overload=False, positional=True, decorators=()):
    parts = []
    if name in COMPARISONS:
        # object's own signature: other kinds are refused at run time.
        params = [params[0]] + [(n, "object", d) for n, _, d in params[1:]]
    for pname, ptype, default in params:
        text = f"{pname}: {ptype}" if ptype else pname
        if default is not None:
            text += f" = {default}" if ptype is None else " = ..."
        parts.append(text)
    if positional and parts:
        parts.append("/")
    lines = [f"{indent}@{d}" for d in decorators]
    if overload:
        lines.append(f"{indent}@overload")
    lines.append(f"{indent}def {name}({', '.join(parts)}) -> {result}: ...")
    return lines


# ---------------------------------------------------------------- the modules

class ModuleStubs:
    def __init__(self, decls, name, proxy_path, all_modules):
        self.decls = decls
        self.name = name
        self.flat_name = "_" + name
        self.tree = ast.parse(Path(proxy_path).read_text(), proxy_path)
        self.all_modules = all_modules
        self.proxy_namer = Namer(decls, name)
        self.flat_namers = {}
        self.flat = {}  # flat module name -> {function name: lines}

    def flat_namer(self, flat_module):
        if flat_module not in self.flat_namers:
            self.flat_namers[flat_module] = Namer(self.decls, flat_module)
        return self.flat_namers[flat_module]

    def overloads(self, module, flat, namer):
        entries = self.decls.functions.get((module, flat))
        if not entries:
            return None
        found = [Overload(self.decls, namer, e) for e in entries]
        # SWIG declares a call with default arguments once more without them;
        # the defaults already say so.
        kept = []
        for o in found:
            shorter = any(len(other.params) > len(o.params) and other.params[: len(o.params)] == o.params
                          and all(d is not None for _, _, d in other.params[len(o.params):])
                          for other in found)
            if not shorter:
                kept.append(o)
        return kept

    def flat_call(self, node):
        """(flat module, function, call) of the first extension call in node."""
        for sub in ast.walk(node):
            if (isinstance(sub, ast.Call) and isinstance(sub.func, ast.Attribute)
                    and isinstance(sub.func.value, ast.Name) and sub.func.value.id in self.all_modules_flat()):
                return sub.func.value.id, sub.func.attr, sub
        return None

    def all_modules_flat(self):
        return {"_" + m for m in self.all_modules}

    def note_flat(self, flat_module, fname, lines):
        self.flat.setdefault(flat_module, {}).setdefault(fname, lines)

    def note_call(self, flat_module, fname):
        """Stubs an extension function the proxy calls, the first time."""
        if fname not in self.flat.get(flat_module, {}):
            self.note_flat(flat_module, fname, self.flat_function(flat_module, fname))

    # -- flat functions, as the proxy calls them

    def flat_function(self, flat_module, fname):
        """Stub lines for one extension function."""
        module = flat_module[1:]
        namer = self.flat_namer(flat_module)
        if fname.endswith("_swigregister"):
            return render(fname, [("cls", "type", None)], "None")
        if fname.endswith("_swiginit"):
            return render(fname, [("self", "object", None), ("this", RAW, None)], "None")
        found = self.overloads(module, fname, namer)
        if found is None:
            var = self.decls.variables.get((module, fname[:-4]))
            if var and fname.endswith("_get"):
                return render(fname, [("self", namer.cls(var["cls"][0]), None)],
                              namer.result(var.get("decl", "") + var.get("type", ""), var.get("name", ""), var["cls"]))
            if var and fname.endswith("_set"):
                return render(fname, [("self", namer.cls(var["cls"][0]), None),
                                      (safe(var.get("name"), 2), namer.param(var.get("decl", "") + var.get("type", ""), var.get("name", ""), var["cls"]), None)],
                              "None")
            warn(f"{flat_module}.{fname} is not declared")
            return [f"def {fname}(*args: Any) -> Any: ..."]
        lines = []
        for o in found:
            lines += render(fname, [(n, t, None if d is None else "...") for n, t, d in o.params], o.result,
                            overload=len(found) > 1)
        return lines

    # -- the proxy module

    def annotate(self, fn, found, is_method, decorators=(), call=None):
        """A proxy def with the types of the declaration(s) it calls: each
        parameter takes the type of the declaration's parameter it is passed
        as, and *args passed on stand for each overload's remaining ones."""
        args = fn.args
        names = [a.arg for a in args.args]
        defaults = [None] * (len(names) - len(args.defaults)) + [ast.unparse(d) for d in args.defaults]
        bound = is_method and "staticmethod" not in decorators
        passed = list(call.args) if call is not None else []
        starred = next((k for k, a in enumerate(passed) if isinstance(a, ast.Starred)), None)
        position = {a.id: k for k, a in enumerate(passed) if isinstance(a, ast.Name)}
        indent = "    " * is_method
        result_of = (lambda o: "None") if fn.name == "__init__" else (lambda o: o.result)

        def typed(o, n, i):
            k = position.get(n, i if call is None else None)
            if bound and i == 0:
                return None
            if o is not None and k is not None and k < len(o.params):
                return o.params[k][1]
            return "Any"

        if args.vararg is not None and found and starred is not None:
            lines = []
            for o in found:
                params = [(n, typed(o, n, i), None if d is None else d) for i, (n, d) in enumerate(zip(names, defaults))]
                params += [(n, t, None if d is None else "...") for n, t, d in o.params[starred:]]
                lines += render(fn.name, params, result_of(o), indent, overload=len(found) > 1, decorators=decorators)
            return lines
        single = found[0] if found else None
        params = [(n, typed(single, n, i), None if d is None else d) for i, (n, d) in enumerate(zip(names, defaults))]
        if args.vararg is not None:
            params.append((f"*{args.vararg.arg}", "Any", None))
        if args.kwarg is not None:
            params.append((f"**{args.kwarg.arg}", "Any", None))
        result = result_of(single) if single else ("None" if fn.name == "__init__" else "Any")
        return render(fn.name, params, result, indent, positional=False,
                      decorators=decorators)

    def method_types(self, fn):
        if fn.name == "__init__":
            call = self.flat_call(fn)
            if call:
                # X_swiginit(self, new_X(*args)): the constructor decides.
                inner = [a for a in call[2].args if isinstance(a, ast.Call)]
                if inner and isinstance(inner[0].func, ast.Attribute):
                    return inner[0].func.value.id, inner[0].func.attr, inner[0]
            return None
        return self.flat_call(fn)

    def proxy_class(self, node):
        lines = [f"class {node.name}:"]
        methods = {}
        for item in node.body:
            if isinstance(item, ast.FunctionDef):
                methods[item.name] = item
        bases = [ast.unparse(b) for b in node.bases if ast.unparse(b) != "object"]
        for b in node.bases:
            if isinstance(b, ast.Attribute) and isinstance(b.value, ast.Name):
                self.proxy_namer.imports.add(b.value.id)
        if bases:
            lines = [f"class {node.name}({', '.join(bases)}):"]
        for item in node.body:
            if isinstance(item, ast.Assign) and len(item.targets) == 1 and isinstance(item.targets[0], ast.Name):
                target = item.targets[0].id
                value = item.value
                if target == "thisown":
                    lines += ["    @property", "    def thisown(self) -> bool: ...",
                              "    @thisown.setter", "    def thisown(self, value: bool) -> None: ..."]
                elif target == "__repr__":
                    lines.append("    def __repr__(self) -> str: ...")
                elif isinstance(value, ast.Attribute) and isinstance(value.value, ast.Name) and value.value.id in self.all_modules_flat():
                    # __swig_destroy__ = _M.delete_X
                    self.note_call(value.value.id, value.attr)
                    lines.append(f"    {target}: Callable[[Any], None]")
                elif isinstance(value, ast.Call) and isinstance(value.func, ast.Name) and value.func.id == "property":
                    lines += self.proxy_property(target, value)
                else:
                    lines.append(f"    {target}: {literal_type(value)}")
            elif isinstance(item, ast.FunctionDef):
                lines += self.proxy_method(item, node.name, methods)
        # An in-place operator whose binary form is overloaded (an iterator
        # minus an int or minus an iterator) cannot match all of it.
        overloaded = {re.sub(r"^\s*def (\w+).*", r"\1", lines[i + 1])
                      for i, line in enumerate(lines[:-1]) if line.strip() == "@overload"}
        for i, line in enumerate(lines):
            m = re.match(r"\s*def (__i(\w+)__)\(", line)
            if m and m.group(1) in IN_PLACE and f"__{m.group(2)}__" in overloaded:
                lines[i] = line + "  # type: ignore[misc]"
        if len(lines) == 1:
            lines.append("    ...")
        return lines

    def proxy_property(self, target, call):
        getter = call.args[0] if call.args else None
        setter = call.args[1] if len(call.args) > 1 else None
        lines = []
        get_type = "Any"
        if isinstance(getter, ast.Attribute):
            flat_module, fname = getter.value.id, getter.attr
            self.note_call(flat_module, fname)
            var = self.decls.variables.get((flat_module[1:], fname[:-4]))
            if var:
                get_type = self.proxy_namer.result(var.get("decl", "") + var.get("type", ""), var.get("name", ""), var["cls"])
        lines += ["    @property", f"    def {target}(self) -> {get_type}: ..."]
        if isinstance(setter, ast.Attribute):
            flat_module, fname = setter.value.id, setter.attr
            self.note_call(flat_module, fname)
            var = self.decls.variables.get((flat_module[1:], fname[:-4]))
            set_type = "Any"
            if var:
                set_type = self.proxy_namer.param(var.get("decl", "") + var.get("type", ""), var.get("name", ""), var["cls"])
            lines += [f"    @{target}.setter", f"    def {target}(self, value: {set_type}) -> None: ..."]
        return lines

    def proxy_method(self, fn, cls_sym, methods):
        decorators = tuple(d.id for d in fn.decorator_list if isinstance(d, ast.Name))
        outer = self.flat_call(fn)
        if outer:
            self.note_call(outer[0], outer[1])
        target = self.method_types(fn)
        found = None
        if target:
            flat_module, fname, call = target
            self.note_call(flat_module, fname)
            found = self.overloads(flat_module[1:], fname, self.proxy_namer)
        if found is None and fn.name == "__iter__":
            # def __iter__(self): return self.iterator() / return self
            ret = fn.body[-1]
            inner = getattr(ret, "value", None)
            if isinstance(inner, ast.Name):
                return [f"    def __iter__(self) -> {cls_sym}: ..."]
            if isinstance(inner, ast.Call) and isinstance(inner.func, ast.Attribute) and inner.func.attr in methods:
                other = self.method_types(methods[inner.func.attr])
                if other:
                    o = self.overloads(other[0][1:], other[1], self.proxy_namer)
                    if o:
                        return [f"    def __iter__(self) -> {o[0].result}: ..."]
        if found is None and target is None and not isinstance(fn.body[-1], ast.Raise):
            warn(f"{self.name}.{cls_sym}.{fn.name}: calls no declared function")
        return self.annotate(fn, found, True, decorators, target[2] if target else None)

    def write(self, outdir):
        body = []
        # Private classes only as the bases (mixins) of others.
        bases = {ast.unparse(b) for n in self.tree.body if isinstance(n, ast.ClassDef) for b in n.bases}
        for node in self.tree.body:
            if isinstance(node, ast.ClassDef):
                if node.name.startswith("_") and node.name not in bases:
                    continue
                body += [""] + self.proxy_class(node)
            elif isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
                call = self.flat_call(node)
                found = None
                if call:
                    self.note_call(call[0], call[1])
                    found = self.overloads(call[0][1:], call[1], self.proxy_namer)
                body += [""] + self.annotate(node, found, False, call=call[2] if call else None)
            elif isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
                name = node.targets[0].id
                value = node.value
                if name.startswith("_"):
                    continue
                if (isinstance(value, ast.Attribute) and isinstance(value.value, ast.Name)
                        and value.value.id in self.all_modules_flat() and value.attr == "cvar"):
                    # The global variables' link object: attribute access only.
                    self.note_flat(value.value.id, "cvar", ["cvar: Any"])
                    body.append(f"{name}: Any")
                elif isinstance(value, ast.Attribute) and isinstance(value.value, ast.Name) and value.value.id == "cvar":
                    # NAME = cvar.NAME: a global variable's value at import.
                    var = self.decls.variables.get((self.name, value.attr))
                    if var is None:
                        warn(f"global variable {value.attr} is not declared")
                    body.append(f"{name}: " + (self.proxy_namer.result(var.get("decl", "") + var.get("type", ""),
                                                                        value.attr, None) if var else "Any"))
                elif isinstance(value, ast.Attribute) and isinstance(value.value, ast.Name) and value.value.id in self.all_modules_flat():
                    constant_type = self.constant_type(value.value.id[1:], value.attr)
                    self.note_flat(value.value.id, value.attr, [f"{value.attr}: {constant_type}"])
                    body.append(f"{name}: {constant_type}")
                else:
                    # Written in Python beside the generated code.
                    body.append(f"{name}: {literal_type(value)}")
            elif isinstance(node, ast.Expr) and isinstance(node.value, ast.Call):
                call = self.flat_call(node)
                if call:  # _M.X_swigregister(X)
                    self.note_call(call[0], call[1])
        write_stub(outdir / f"{self.name}-stubs", self.proxy_namer, body, self.name)

    def constant_type(self, module, name):
        swig_type = self.decls.constants.get((module, name))
        if swig_type is None:
            warn(f"constant {name} is not declared")
            return "Any"
        return self.proxy_namer.result(swig_type, name, None)


HEADER = [
    "# Generated at build time from SWIG's declarations by generate_stubs.py: do not edit.",
    "from collections.abc import Callable, Sequence",
    "from typing import Any, overload, type_check_only",
]

RAW_CLASS = [
    "",
    "@type_check_only",
    f"class {RAW}:",
    '    """A raw SWIG pointer object: the address of a native value and its type."""',
    "    def own(self, value: bool = ...) -> bool: ...",
    "    def disown(self) -> None: ...",
    "    def acquire(self) -> None: ...",
    f"    def append(self, other: {RAW}) -> None: ...",
    f"    def next(self) -> {RAW} | None: ...",
    "    def __int__(self) -> int: ...",
]


def write_stub(directory, namer, body, module):
    lines = list(HEADER)
    for other in sorted(namer.imports):
        if other != module:
            lines.append(f"import {other}")
    lines += RAW_CLASS + body
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "__init__.pyi").write_text("\n".join(lines) + "\n")


def main(argv):
    outdir = Path(argv[1])
    inputs = []
    for argument in argv[2:]:
        name, paths = argument.split("=", 1)
        xml_path, proxy_path = paths.split(",")
        inputs.append((name, xml_path, proxy_path))
    decls = Declarations()
    for name, xml_path, _ in inputs:
        decls.load(name, xml_path)
    modules = [ModuleStubs(decls, name, proxy, [s[0] for s in inputs]) for name, _, proxy in inputs]
    for m in modules:
        m.write(outdir)
    flat = {}
    for m in modules:
        for flat_module, functions in m.flat.items():
            flat.setdefault(flat_module, {})
            for fname, lines in functions.items():
                flat[flat_module].setdefault(fname, lines)
    for name, _, _ in inputs:
        flat_module = "_" + name
        body = []
        for fname in sorted(flat.get(flat_module, {}), key=lambda f: (":" in flat[flat_module][f][0], f)):
            body += flat[flat_module][fname]
        namer = Namer(decls, flat_module)
        # The flat stubs were typed by per-module namers: gather their imports.
        for m in modules:
            if flat_module in m.flat_namers:
                namer.imports.update(m.flat_namers[flat_module].imports)
        write_stub(outdir / f"{flat_module}-stubs", namer, body, flat_module)
    for text in sorted(set(warnings)):
        print(f"generate_stubs.py: warning: {text}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
