#!/usr/bin/env bash
# The README's test command, exactly as a user runs it.
set -euo pipefail
cmd=$(sed -n '/^```sh$/,/^```$/p' README.md | sed -n 3p)
[ -n "$cmd" ] || { echo "README: no test command on its second line" >&2; exit 1; }
echo "+ $cmd"
bash -c "$cmd"
