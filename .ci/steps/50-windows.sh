#!/usr/bin/env bash
# 32-bit and 64-bit Windows: the native layer and the test providers built
# with the MinGW-w64 cross compilers, the driver run under Wine against the
# provider DLLs, and both modules' wrappers compiled against CPython 3.11's
# Windows headers. Any failure fails the step.
set -euo pipefail
root=$(pwd)
work=$(mktemp -d /tmp/tarnwick-windows.XXXXXX)
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
cleanup() { wineserver -k 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
# Runs a command silently, showing its output only when it fails.
quiet() {
  local log
  log=$(mktemp -p "$work")
  "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
}
targets="i686-w64-mingw32 x86_64-w64-mingw32"

t=$SECONDS
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
quiet apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 \
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-i686-dev mingw-w64-x86-64-dev \
  wine wine32:i386 wine64 cmake ninja-build
echo "toolchains and Wine: $((SECONDS - t)) s"

# CPython 3.11's headers with the Windows pyconfig.h, from Debian's python3.11
# source package. The source index goes to a private list and cache: the
# machine's own apt sources and state stay as they are.
t=$SECONDS
apt_dir=$work/apt
mkdir -p "$apt_dir"/parts "$apt_dir"/lists/partial "$apt_dir"/cache/archives/partial "$work/pysrc"
: > "$apt_dir/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
  if [ -e "$f" ] && grep -qi '^URIs:.*debian' "$f"; then
    sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt_dir/parts/${f##*/}"
  fi
done
if [ -f /etc/apt/sources.list ]; then
  grep -E '^deb .*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' >> "$apt_dir/sources.list" || true
fi
apt_private=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/parts"
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
apt-get -qq "${apt_private[@]}" update
. /etc/os-release
(cd "$work/pysrc" && quiet apt-get "${apt_private[@]}" source --download-only "python3.11/$VERSION_CODENAME")
python_dir=$work/python3.11
mkdir -p "$python_dir"
tar -xf "$work"/pysrc/python3.11_*.orig.tar.* -C "$python_dir" --strip-components=1 \
  --wildcards '*/Include/*' '*/PC/pyconfig.h'
echo "CPython 3.11 Windows headers: $((SECONDS - t)) s"

# The wrappers as the package build generates them (SWIG 4.1, then mended).
t=$SECONDS
swig_dir=
if ! swig -version 2>/dev/null | grep -q "SWIG Version 4\.1\."; then
  python3 -m venv "$work/venv"
  "$work/venv/bin/python" -m pip install -q swig==4.1.1.post1
  swig_dir=$work/venv/bin
fi
PATH=${swig_dir:+$swig_dir:}$PATH quiet cmake -S . -B "$work/host" -G Ninja
PATH=${swig_dir:+$swig_dir:}$PATH quiet ninja -C "$work/host" Tarnwick_wrap.cxx TarnwickExt_wrap.cxx
echo "wrappers generated: $((SECONDS - t)) s"

# The layout checks key on the target: records that lost their packing must
# fail the build, for each header that packs records.
packed=$(grep -l '^#pragma pack(push, 1)$' src/pkcs11/*.h src/ext/pkcs11/*.h 2>/dev/null || true)
if ! grep -qx src/pkcs11/pkcs11_types.h <<<"$packed"; then
  echo "pkcs11_types.h: no '#pragma pack(push, 1)' line to take away" >&2; exit 1
fi
for header in $packed; do
  copy=$work/unpacked/${header//\//_}
  mkdir -p "$copy"
  cp src/pkcs11/*.h "$copy/"
  [ -d src/ext/pkcs11 ] && cp src/ext/pkcs11/*.h "$copy/"
  sed -i '/^#pragma pack(push, 1)$/d' "$copy/${header##*/}"
  for target in $targets; do
    if "$target-g++-posix" -std=c++17 -fsyntax-only -x c++ "$copy/${header##*/}" 2>"$copy/errors"; then
      echo "$target: $header without packing still compiled" >&2; exit 1
    elif ! grep -q "static assertion failed: size of" "$copy/errors"; then
      cat "$copy/errors"; echo "$target: $header without packing failed, but not in a layout check" >&2; exit 1
    fi
  done
  echo "$header without packing fails the build for both targets"
done

for target in $targets; do
  t=$SECONDS
  build=$work/$target
  quiet cmake -S tests/windows -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/tests/windows/toolchain-$target.cmake" \
    -DTARNWICK_WRAPPER_DIR="$work/host" \
    -DTARNWICK_PYTHON_INCLUDE_DIRS="$python_dir/Include;$python_dir/PC"
  quiet ninja -C "$build" -j "$jobs"
  echo "$target: built, wrappers compiled: $((SECONDS - t)) s"
  t=$SECONDS
  rc=0
  timeout 300 wine "$build/tarnwick_driver.exe" >"$build/driver.txt" 2>&1 || rc=$?
  # Only what is not a passed check: the header, failures and the count.
  tr -d '\r' <"$build/driver.txt" | grep -v '^ok ' || true
  if [ "$rc" -ne 0 ]; then
    echo "$target: the driver failed under Wine (exit code $rc)" >&2; exit 1
  fi
  echo "$target: driver under Wine: $((SECONDS - t)) s"
done
