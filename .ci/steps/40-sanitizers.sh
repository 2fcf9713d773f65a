#!/usr/bin/env bash
# Both modules built with AddressSanitizer and UBSan into a build directory
# of their own, then the suite under them and our fuzzer over the flat
# functions of both modules. Only tests marked as asking for impossible
# allocations would be left out (none is at present): the sanitizer's
# allocator ends the process there instead of failing the allocation. The
# tests that measure resident memory run in a second pass with the
# quarantine of released memory off, since it holds freed memory on purpose.
set -euo pipefail
# A fresh directory each run unless one is named: a directory left by a build
# of another checkout belongs to that checkout's sources, and CMake refuses it.
if [[ -n "${TARNWICK_SANITIZER_BUILD:-}" ]]; then
  build=$TARNWICK_SANITIZER_BUILD
else
  build=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-sanitizers.XXXXXX")
  trap 'rm -rf "$build"' EXIT
fi
python3 -m pip install -q pytest cryptography cmake ninja swig==4.1.1.post1
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --parallel 4 >/dev/null

export LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export PYTHONPATH="$build"
asan=detect_leaks=0:allocator_may_return_null=1:abort_on_error=1
ASAN_OPTIONS=$asan python3 -m pytest -q -p no:cacheprovider -m "not impossible_allocation and not measures_rss" tests
ASAN_OPTIONS=$asan:quarantine_size_mb=0 python3 -m pytest -q -p no:cacheprovider -m "measures_rss" tests
ASAN_OPTIONS=$asan python3 tests/fuzz/fuzz_flat.py --seconds 60 --min-calls 100000
