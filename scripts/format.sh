#!/usr/bin/env bash
# Formats every C and C++ file of the repository with .clang-format, or with
# --check lists the files that are not formatted and fails. Uses Debian's
# clang-format (installed when missing); another version may format
# differently.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang-format

# The tracked files of a git checkout; in a tree without git (a release
# tarball), every such file outside the build trees. None at all is an error,
# not a clean check.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
  mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h')
else
  mapfile -t files < <(find . \( -path './build*' -o -path ./out -o -path ./.git -o -path ./fuzz/corpus-work \) -prune \
    -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \) -print | sed 's,^\./,,' | LC_ALL=C sort)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "format: no C or C++ file found in $PWD" >&2
  exit 1
fi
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
