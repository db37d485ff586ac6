#!/usr/bin/env bash
# Formats every C and C++ file of the repository with .clang-format, or with
# --check lists the files that are not formatted and fails. Uses Debian's
# clang-format (installed when missing); another version may format
# differently.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang-format

mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  unformatted=()
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
  done
  if [ ${#unformatted[@]} -ne 0 ]; then
    echo "Not formatted (run scripts/format.sh):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files formatted"
else
  clang-format -i "${files[@]}"
fi
