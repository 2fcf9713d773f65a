#!/usr/bin/env bash
# The suite on every supported CPython that this machine has (3.11 must be
# there; 3.12 and 3.13 run where they exist), each in a fresh virtual
# environment that installs the package from the sdist alone, so nothing of
# the checkout but the tests is used.
#
# Alone:  bash .ci/steps/30-pythons.sh            (all of them, about 3 minutes)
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

failed=()
for version in ${TARNWICK_PYTHONS:-3.11 3.12 3.13}; do
  interpreter=$(find_python "$version") || {
    if [ "$version" = 3.11 ]; then
      echo "CPython 3.11 is required and was not found" >&2
      exit 1
    fi
    echo "--- CPython $version: not on this machine, skipped"
    continue
  }
  echo "--- CPython $version: $interpreter"
  start=$SECONDS
  venv="$work/venv-$version"
  "$interpreter" -m venv "$venv"
  "$venv/bin/python" -m pip install -q "$sdist" pytest cryptography cmake swig==4.1.1.post1
  # -P: the checkout's own directory is not searched for modules.
  if "$venv/bin/python" -P -m pytest -q -p no:cacheprovider tests; then
    echo "--- CPython $version: passed in $((SECONDS - start)) s"
  else
    echo "--- CPython $version: FAILED after $((SECONDS - start)) s"
    failed+=("$version")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "suite failed on CPython ${failed[*]}" >&2
  exit 1
fi
