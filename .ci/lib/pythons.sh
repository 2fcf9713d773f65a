# find_python X.Y: prints the path of a CPython X.Y interpreter on this
# machine (pyenv's newest X.Y.*, else pythonX.Y on PATH), or fails.
find_python() {
  local version=$1 candidate
  local root=${PYENV_ROOT:-$HOME/.pyenv}
  if command -v pyenv >/dev/null 2>&1; then
    root=$(pyenv root)
  fi
  for candidate in $(ls -d "$root"/versions/"$version".*/bin/python"$version" 2>/dev/null | sort -V -r) \
                   "$(command -v "python$version" 2>/dev/null || true)"; do
    [ -n "$candidate" ] || continue
    if [ "$("$candidate" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)" = "$version" ]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}
