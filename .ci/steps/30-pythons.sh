#!/usr/bin/env bash
# The suite on every supported CPython that this machine has (3.11 must be
# there; 3.12 and 3.13 run where they exist), each in a fresh virtual
# environment that installs the package from the sdist alone, so nothing of
# the checkout but the tests is used.
#
# Alone:  bash .ci/steps/30-pythons.sh            (all of them, about 2 minutes)
#         TARNWICK_PYTHONS="3.13" bash .ci/steps/30-pythons.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/pythons.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-pythons.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The sdist, made once with the default interpreter.
python3 -m venv "$work/tools"
"$work/tools/bin/python" -m pip install -q build
"$work/tools/bin/python" -m build --sdist -o "$work/dist" . >/dev/null
sdist=$(ls "$work"/dist/tarnwick-*.tar.gz)

# One interpreter's run: a fresh venv, the package from the sdist, the suite.
run_suite() {
  local version=$1 interpreter=$2 venv="$work/venv-$1" start=$SECONDS rc=0
  # Under set -e a failing last command would end the function before the
  # line that reports it; the || keeps its code instead.
  { "$interpreter" -m venv "$venv" &&
    "$venv/bin/python" -m pip install -q "$sdist" pytest cryptography cmake swig==4.1.1.post1 &&
    "$venv/bin/python" -P -c 'import _Tarnwick, sys; assert _Tarnwick.__file__.startswith(sys.prefix), _Tarnwick.__file__' &&
    # -P: the checkout's own directory is not searched for modules.
    "$venv/bin/python" -P -m pytest -q -p no:cacheprovider tests; } || rc=$?
  echo "--- CPython $version ($interpreter): $([ $rc = 0 ] && echo passed || echo FAILED) in $((SECONDS - start)) s"
  return $rc
}

# The interpreters run side by side, each into a log of its own.
versions=()
for version in ${TARNWICK_PYTHONS:-3.11 3.12 3.13}; do
  interpreter=$(find_python "$version") || {
    if [ "$version" = 3.11 ]; then
      echo "CPython 3.11 is required and was not found" >&2
      exit 1
    fi
    echo "--- CPython $version: not on this machine, skipped"
    continue
  }
  run_suite "$version" "$interpreter" >"$work/$version.log" 2>&1 &
  versions+=("$version:$!")
done
failed=()
for entry in "${versions[@]}"; do
  version=${entry%%:*}
  wait "${entry#*:}" || failed+=("$version")
  grep -v "^WARNING: Location" "$work/$version.log"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "suite failed on CPython ${failed[*]}" >&2
  exit 1
fi
