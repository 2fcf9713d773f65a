"""Random calls into every flat function of _Tarnwick and _TarnwickExt.

    python3 tests/fuzz/fuzz_flat.py --seconds 60 --min-calls 100000 [--seed N] [--trace]

The functions are enumerated at run time, so functions added to either module
later are fuzzed too. Each call gets a random number of arguments of random
kinds: None, ints of every size, floats, bytes, str, bytearrays, memoryviews
(released and multi-dimensional ones too), mixed sequences, sequences whose
items fail, proxies and bare objects of every class (live, destroyed, views,
of the wrong kind), iterators, and results of earlier calls. Provider calls go
to the test provider (tests/provider), which is scripted at random to answer
other codes and huge lengths.

Any exception a call raises is fine except SystemError (an exception the
module left half-set). A crash or a sanitizer report ends the run; the seed
printed first replays it (--trace prints every call before it is made).
"""
import argparse
import gc
import os
import random
import re
import sys
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TESTS))

import Tarnwick as T  # noqa: E402  (registers the proxy classes)
import TarnwickExt  # noqa: E402,F401
import _Tarnwick  # noqa: E402
import _TarnwickExt  # noqa: E402
from mockp11 import MockProvider, build_test_providers  # noqa: E402

# Functions that are left out, and why. Everything else in both modules is
# called.
SKIPPED = {
    "cdata": "reads the memory at any address a script gives it, by design",
    "memmove": "writes to any address a script gives it, by design",
}
SKIPPED_SUFFIXES = {
    "_swigregister": "replaces the script class every later result of the type is made with",
}
# Record members whose value a provider reads as the extent of the memory a
# pointer member addresses: a script that sets them wrong makes the provider
# read out of bounds, as the standard's records are designed. Setters run on
# records of their own that never reach a provider.
SETTER_SUFFIX = "_set"
# Counts of elements to allocate. A count the module cannot refuse up front
# (it fits the machine's memory) is a real allocation, which the sanitizer's
# allocator ends the process for instead of failing it when it cannot be
# had; such counts are drawn small or far beyond memory, never in between.
COUNTED = ("new_ck", "_resize", "_reserve", "_assign", "_insert", "_Reserve", "__setslice__")
BEYOND_MEMORY = (2**62, 2**63 - 1, 2**64 - 1)

INTS = [0, 1, 2, 3, 7, 16, 32, 255, 256, 1000, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**62,
        2**63 - 1, 2**63, 2**64 - 1, 2**64, 2**100, -1, -2, -255, -(2**31), -(2**31) - 1,
        -(2**63), -(2**63) - 1, -(2**64), True, False]
STRINGS = ["", "a", "ab", "x" * 33, "\0", "a\0b", "é", "\udcff", "0" * 4096]


class FailingSequence:
    """A sequence whose items raise."""

    def __len__(self):
        return 3

    def __getitem__(self, i):
        raise RuntimeError("no item")


class LyingSequence:
    """A sequence far longer than it is."""

    def __len__(self):
        return 2**40

    def __getitem__(self, i):
        if i > 5:
            raise IndexError(i)
        return 1


class Fuzzer:
    def __init__(self, seed, trace):
        self.rng = random.Random(seed)
        self.trace = trace
        self.paths = build_test_providers()
        self.mock = MockProvider(self.paths.mock)
        self.functions = self.enumerate()
        self.calls = 0
        self.returned = 0
        self.reached = set()  # functions that returned at least once
        self.system_errors = []
        self.results = []
        self.arity = {}  # function -> argument counts its refusals named
        self.kinds = {}  # (function, argument index) -> the type text its refusal named
        self.classes = sorted((name for name in dir(T) if isinstance(getattr(T, name), type)
                               and hasattr(getattr(T, name), "thisown")), key=len, reverse=True)
        self.refill()

    # -- what is fuzzed ---------------------------------------------------

    def enumerate(self):
        functions = []
        for module in (_Tarnwick, _TarnwickExt):
            for name in sorted(dir(module)):
                fn = getattr(module, name)
                if name.startswith("_") or not callable(fn) or isinstance(fn, type):
                    continue
                if name in SKIPPED or any(name.endswith(s) for s in SKIPPED_SUFFIXES):
                    continue
                functions.append((module.__name__, name, fn))
        return functions

    # -- argument pools ---------------------------------------------------

    def refill(self):
        """Fresh objects of every kind: some calls destroy or change them."""
        rng = self.rng
        lib = T.CPKCS11Lib()
        lib.Load(self.paths.mock)
        session = T.CK_SESSION_HANDLE()
        lib.C_OpenSession(1, T.CKF_SERIAL_SESSION | T.CKF_RW_SESSION, session)
        attr = T.CK_ATTRIBUTE_SMART()
        attr.SetBin(T.CKA_VALUE, b"\x01" * 32)
        attrs = T.ckattrlist([attr, T.CK_ATTRIBUTE_SMART()])
        nested = T.CK_ATTRIBUTE_SMART()
        nested.SetList(T.CKA_WRAP_TEMPLATE, attrs)
        ulongs = T.ckulonglist([1, 2, 3])
        mechanism = T.CK_MECHANISM()
        mechanism.mechanism = T.CKM_SHA256
        gcm_mechanism = T.CK_MECHANISM()
        gcm = T.CK_GCM_PARAMS()
        self.private = [T.ckbytelist(bytes(12)), T.ckbytelist(b"aad")]  # never handed out
        gcm.pIv, gcm.ulIvLen, gcm.pAAD, gcm.ulAADLen = self.private[0], 12, self.private[1], 3
        gcm_mechanism.mechanism, gcm_mechanism.pParameter = T.CKM_AES_GCM, gcm
        gcm_mechanism.ulParameterLen = T.CK_GCM_PARAMS_LENGTH
        self.objects = [
            lib, T.CPKCS11Lib(), session, T.CK_OBJECT_HANDLE(), T.CK_EXTRACT_PARAMS(),
            attr, nested, attrs, attrs[0], attrs[1].this, ulongs, ulongs.iterator(), ulongs.begin(),
            attrs.end(), T.ckbytelist(b"some bytes"), T.ckbytelist(), mechanism, gcm_mechanism,
            T.CK_INFO(), T.CK_INFO().cryptokiVersion, T.CK_SLOT_INFO(), T.CK_TOKEN_INFO(),
            T.CK_SESSION_INFO(), T.CK_MECHANISM_INFO(), T.CK_DATE(), T.CK_VERSION(),
            T.CK_RSA_PKCS_OAEP_PARAMS(), T.CK_RSA_PKCS_PSS_PARAMS(), T.CK_ECDH1_DERIVE_PARAMS(),
            T.CK_KEY_DERIVATION_STRING_DATA(), T.CK_AES_CTR_PARAMS(), T.CK_EDDSA_PARAMS(),
            session.cast(), lib.this, T.CK_OBJECT_HANDLE().this,
        ]
        # Destroyed objects and views of released memory.
        for kind in ("ckbytelist", "ckattrlist", "CK_SESSION_HANDLE", "CK_INFO", "CPKCS11Lib"):
            obj = getattr(T, kind)(1) if kind == "ckattrlist" else getattr(T, kind)()
            view = obj[0] if kind == "ckattrlist" else obj.cast() if kind == "CK_SESSION_HANDLE" else None
            getattr(_Tarnwick, "delete_" + kind)(obj)
            self.objects += [obj, view]
        grown = T.ckattrlist(1)
        self.objects.append(grown[0])
        for _ in range(40):
            grown.append(T.CK_ATTRIBUTE_SMART())
        # Records whose members the setters change; they never reach a provider.
        self.scratch = [getattr(T, kind)() for kind in (
            "CK_MECHANISM", "CK_GCM_PARAMS", "CK_AES_CTR_PARAMS", "CK_RSA_PKCS_OAEP_PARAMS",
            "CK_RSA_PKCS_PSS_PARAMS", "CK_ECDH1_DERIVE_PARAMS", "CK_KEY_DERIVATION_STRING_DATA",
            "CK_EDDSA_PARAMS")]
        self.objects += rng.sample(self.results, min(len(self.results), 20))
        self.results = []

    def memoryview(self):
        kind = self.rng.randrange(5)
        if kind == 0:
            m = memoryview(b"released")
            m.release()
            return m
        if kind == 1:
            return memoryview(bytearray(12)).cast("B", (3, 4))
        if kind == 2:
            return memoryview(b"abcdefgh")[::2]
        if kind == 3:
            return memoryview(bytearray(8)).cast("I")
        return memoryview(b"plain bytes")

    def value(self, depth=0):
        rng = self.rng
        kind = rng.randrange(14 if depth < 2 else 9)
        if kind == 0:
            return None
        if kind in (1, 2):
            return rng.choice(INTS) if kind == 1 else rng.randrange(-300, 300)
        if kind == 3:
            return rng.choice(self.objects)
        if kind == 4:
            return bytes(rng.randrange(256) for _ in range(rng.choice((0, 1, 8, 32, 100))))
        if kind == 5:
            return rng.choice(STRINGS + [self.paths.mock, self.paths.noexport, "/nonexistent.so"])
        if kind == 6:
            return rng.choice((bytearray(b"\xff" * rng.randrange(40)), 1.5, float("nan"), object(),
                               FailingSequence(), LyingSequence(), range(rng.randrange(300)), {1: 2},
                               T, print))
        if kind == 7:
            return self.memoryview()
        if kind == 8:
            return rng.choice(self.objects)
        n = rng.choice((0, 1, 2, 3, 12, 40))
        items = [self.value(depth + 1) for _ in range(n)]
        if kind == 9:
            return tuple(items)
        if kind == 10:
            return [rng.randrange(256) for _ in range(n)] + ([rng.choice((256, -1, "x", None))]
                                                          if rng.random() < 0.5 else [])
        if kind == 11:
            return [T.CK_ATTRIBUTE_SMART() for _ in range(n)] + [rng.choice(self.objects)]
        return items

    def typed(self, name):
        """An object of the class a function of that name takes first."""
        for cls in self.classes:
            if name.startswith(cls + "_") or name in ("new_" + cls, "delete_" + cls):
                mine = [o for o in self.objects if type(o).__name__ == cls]
                return self.rng.choice(mine) if mine else self.new(cls)
        return self.value()

    def new(self, cls):
        try:
            return getattr(T, cls)()
        except AttributeError:  # a class without a constructor (the iterator)
            return None

    def arguments(self, name):
        rng = self.rng
        known = self.arity.get(name)
        count = rng.choice(sorted(known)) if known and rng.random() < 0.85 else rng.choice((0, 1, 2, 3, 4, 5))
        args = [self.value() for _ in range(count)]
        if args and rng.random() < 0.85:
            args[0] = self.typed(name)
        for i in range(len(args)):
            text = self.kinds.get((name, i))
            if text and rng.random() < 0.8:
                args[i] = self.of_kind(text)
        if name.endswith(SETTER_SUFFIX) and args:
            args[0] = rng.choice(self.scratch) if rng.random() < 0.9 else rng.choice((None, 0, "x"))
        elif name.startswith("CPKCS11Lib_") and args and rng.random() < 0.7:
            args[0] = self.objects[0]  # the library bound to the test provider
        if any(part in name for part in COUNTED):
            args = [rng.choice(BEYOND_MEMORY) if type(a) is int and a >= 2**20 else a for a in args]
        return args

    # -- the run ----------------------------------------------------------

    def script_provider(self):
        rng = self.rng
        choice = rng.randrange(4)
        entry = rng.choice(self.mock.entry_names())
        if choice == 0:
            self.mock.entry_returns(entry, rng.choice((0, 1, 0x150, 0x80000000, 2**64 - 1, 2**32 + 5)))
        elif choice == 1:
            # Lengths the module allocates, or refuses before allocating.
            self.mock.length_query_reports(entry, rng.choice((0, 1, 64, 4096, 2**64 - 2, 2**64 - 1)))
        elif choice == 2:
            self.mock.real_call_reports_length(entry, rng.choice((0, 5, 2**40, 2**64 - 1)))
        else:
            self.mock.reset()

    def call(self, module, name, fn, args):
        if self.trace:
            print(f"{self.calls} {module}.{name}{tuple(map(short, args))}", file=sys.stderr, flush=True)
        try:
            result = fn(*args)
        except SystemError as e:
            self.system_errors.append(f"{module}.{name}: {e}")
            return
        except BaseException as e:  # noqa: BLE001  every refusal is fine
            if isinstance(e, (KeyboardInterrupt, SystemExit)):
                raise
            if isinstance(e, (TypeError, ValueError, OverflowError)):
                self.learn(name, str(e))
            return
        self.returned += 1
        self.reached.add(name)
        if result is not None and self.rng.random() < 0.1:
            self.results.append(result)

    ARITY = [
        (re.compile(r"expected (\d+) arguments"), lambda m: {int(m.group(1))}),
        (re.compile(r"expected at (?:least|most) (\d+) arguments"), lambda m: set(range(int(m.group(1)) + 1))),
        (re.compile(r"takes no arguments"), lambda m: {0}),
        (re.compile(r"takes exactly one argument"), lambda m: {1}),
        (re.compile(r"Possible C/C\+\+ prototypes are:\n(.*)", re.S),
         lambda m: {line.count(",") + 2 - ("()" in line) for line in m.group(1).splitlines() if line.strip()}),
    ]

    ARGUMENT = re.compile(r"in method '[^']*', argument (\d+) of type '([^']*)'")
    LISTS = {"std::vector< unsigned char": "ckbytelist", "std::vector< unsigned long": "ckulonglist",
             "std::vector< CK_ATTRIBUTE_SMART": "ckattrlist", "swig::SwigPyIterator": "SwigPyIterator",
             "unsigned long *": "CK_OBJECT_HANDLE"}

    def learn(self, name, message):
        """What a refusal says about the arguments a function takes."""
        m = self.ARGUMENT.search(message)
        if m:
            self.kinds[(name, int(m.group(1)) - 1)] = m.group(2)
        for pattern, counts in self.ARITY:
            m = pattern.search(message)
            if m:
                self.arity.setdefault(name, set()).update(counts(m))
                return

    def of_kind(self, text):
        """A value for an argument of the named type."""
        rng = self.rng
        for prefix, cls in self.LISTS.items():
            if text.startswith(prefix) and not text.endswith("::value_type") and "difference_type" not in text \
                    and "size_type" not in text:
                text = cls
                break
        text = text.replace("const", "").replace("*", "").replace("&", "").strip()
        if text in self.classes:
            mine = [o for o in self.objects if type(o).__name__ == text]
            return rng.choice(mine) if mine and rng.random() < 0.9 else self.new(text)
        if text == "bool":
            return rng.random() < 0.5
        if "char" in text and "unsigned" not in text:
            return rng.choice(STRINGS)
        return rng.choice(INTS) if rng.random() < 0.3 else rng.randrange(0, 40)

    def run(self, seconds, min_calls):
        end = time.monotonic() + seconds
        while time.monotonic() < end or self.calls < min_calls:
            for _ in range(200):
                module, name, fn = self.rng.choice(self.functions)
                self.call(module, name, fn, self.arguments(name))
                self.calls += 1
            if self.rng.random() < 0.2:
                self.script_provider()
            if self.calls % 5000 == 0:
                self.mock.clear_log()
                self.refill()
                gc.collect()
        self.mock.reset()


def short(value):
    text = repr(value)
    return text if len(text) < 60 else text[:57] + "..."


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--min-calls", type=int, default=0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--trace", action="store_true", help="print every call before it is made")
    options = parser.parse_args()
    seed = options.seed if options.seed is not None else random.SystemRandom().randrange(2**32)
    print(f"fuzz: seed {seed} (replay: {sys.argv[0]} --seed {seed} --trace)", file=sys.stderr, flush=True)
    fuzzer = Fuzzer(seed, options.trace)
    print(f"fuzz: {len(fuzzer.functions)} functions; left out: "
          + "; ".join(f"{k}: {v}" for k, v in {**SKIPPED, **{'*' + s: r for s, r in SKIPPED_SUFFIXES.items()}}.items()),
          file=sys.stderr, flush=True)
    # Load failures print their diagnostic line to the process's standard
    # output; the run's own report goes to standard error.
    saved = os.dup(1)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    started = time.monotonic()
    try:
        fuzzer.run(options.seconds, options.min_calls)
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
    elapsed = time.monotonic() - started
    print(f"fuzz: {fuzzer.calls} calls in {elapsed:.0f} s, {fuzzer.returned} returned, the rest raised; "
          f"{len(fuzzer.reached)} of {len(fuzzer.functions)} functions returned at least once; seed {seed}",
          file=sys.stderr)
    if fuzzer.system_errors:
        print("fuzz: SystemError from:\n  " + "\n  ".join(sorted(set(fuzzer.system_errors))), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
