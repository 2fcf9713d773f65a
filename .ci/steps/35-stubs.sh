#!/usr/bin/env bash
# The type stubs against the modules they describe: mypy's stubtest finds
# every function, class, method, property and constant of _Tarnwick, Tarnwick,
# _TarnwickExt and TarnwickExt in the installed stubs with the parameters the
# modules really take, and mypy type-checks examples/ with them.
#
# Run it alone before landing anything that changes the modules' surface
# (about a minute; it builds and installs the package into a fresh venv):
#
#   bash .ci/steps/35-stubs.sh
#
# A call whose argument kind the stubs type wrongly needs a pytype typemap
# beside its 'in' typemap (see src/binding/typemaps_pytype.i); the build prints
# "generate_stubs.py: warning: ..." for what it could not type.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-stubs.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 -m venv "$work/venv"
py="$work/venv/bin/python"
"$py" -m pip install -q mypy
# -v shows the generator's warnings, which pip hides otherwise.
"$py" -m pip install -v . >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
grep -h 'generate_stubs.py: warning' "$work/install.log" || true

cd "$work"  # the installed modules and stubs, not the checkout's files
"$py" -m mypy.stubtest --concise Tarnwick _Tarnwick TarnwickExt _TarnwickExt
echo "stubtest: the stubs match _Tarnwick, Tarnwick, _TarnwickExt and TarnwickExt"
"$py" -m mypy --check-untyped-defs --warn-unused-ignores --no-incremental "$OLDPWD/examples"
