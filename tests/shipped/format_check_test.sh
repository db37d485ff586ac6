#!/usr/bin/env bash
# scripts/format.sh --check in a tree without git (as a release tarball
# unpacks): it checks the tree's files, fails on one that is not formatted,
# and fails when it finds none, rather than passing having checked nothing.
# Usage: format_check_test.sh SOURCE_DIR WORK_DIR; exit 77 without clang-format.
set -euo pipefail
source_dir=$1 work=$2
command -v clang-format >/dev/null || { echo "no clang-format"; exit 77; }

tree() {
  rm -rf "$work" && mkdir -p "$work/scripts" "$work/src"
  cp "$source_dir/scripts/format.sh" "$source_dir/scripts/install-deps.sh" "$work/scripts/"
  cp "$source_dir/.clang-format" "$work/"
  # A build tree's files are not the tree's.
  mkdir -p "$work/build-x" && printf 'int  f( ){return 1;}\n' >"$work/build-x/generated.cpp"
}
fail() { echo "FAILED: $*" >&2; exit 1; }

tree
cp "$source_dir/src/path_rule.cpp" "$work/src/"
out=$("$work/scripts/format.sh" --check 2>&1) || fail "a formatted tree fails: $out"
[ "$out" = "format: 1 files formatted" ] || fail "a formatted tree: '$out'"

printf 'int  f( ){return 1;}\n' >"$work/src/bad.cpp"
if out=$("$work/scripts/format.sh" --check 2>&1); then fail "an unformatted file passes: $out"; fi
grep -qx '  src/bad.cpp' <<<"$out" || fail "the unformatted file is not named: $out"
grep -q 'build-x' <<<"$out" && fail "a build tree's file is checked: $out"

tree
if out=$("$work/scripts/format.sh" --check 2>&1); then fail "a tree without C or C++ files passes: $out"; fi
grep -q 'no C or C++ file found' <<<"$out" || fail "no files: '$out'"
rm -rf "$work"
echo "format.sh --check without git: checks the files, fails on an unformatted one and on none"
