#!/usr/bin/env bash
# Checks that every C and C++ file git tracks is formatted as .clang-format says (Debian's
# clang-format 14). Any difference fails and is shown. --fix rewrites the files instead.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh brings it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = --fix ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
if ! "$format" --dry-run --Werror "${files[@]}" 2>/tmp/check-format.$$; then
  head -n 60 /tmp/check-format.$$ >&2
  echo "check-format: $(grep -c 'error:' /tmp/check-format.$$) places differ from .clang-format;" \
    "bash scripts/check-format.sh --fix applies it" >&2
  rm -f /tmp/check-format.$$
  exit 1
fi
rm -f /tmp/check-format.$$
echo "check-format: ${#files[@]} files formatted as .clang-format says"
