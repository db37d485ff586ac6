#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test through CTest. All files the tests write stay in the build
# tree; no test needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Unformatted C or C++ fails the run before anything is built.
scripts/format.sh --check

build=build-test
cmake -S . -B "$build" -DJOBQUEUE_SANITIZE=ON -DCIM_PREFIX="$PWD/$build/cim"
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TMPDIR="$PWD/$build/tmp"
mkdir -p "$TMPDIR" && chmod 0755 "$TMPDIR"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# Bounded extra stages (about 6 minutes together): each fuzz target for
# FUZZ_SECONDS (60 by default) plus its regression inputs, then the
# end-to-end tests under valgrind memcheck. JOBQUEUE_FUZZ=0 or
# JOBQUEUE_MEMCHECK=0 leaves a stage out.
unset TMPDIR
if [ "${JOBQUEUE_FUZZ:-1}" != 0 ]; then
  scripts/install-deps.sh clang-14 libclang-rt-14-dev
  FUZZ_SECONDS="${FUZZ_SECONDS:-60}" scripts/fuzz.sh
fi
if [ "${JOBQUEUE_MEMCHECK:-1}" != 0 ]; then
  scripts/install-deps.sh valgrind
  scripts/memcheck.sh
fi
# The library and the unit tests built for 64-bit and 32-bit ARM and run
# under qemu-user (about 2 minutes); JOBQUEUE_CROSS=0 leaves it out.
if [ "${JOBQUEUE_CROSS:-1}" != 0 ]; then
  scripts/cross-test.sh all
fi
# The Debian packages (this machine's and arm64): lintian, an install into a
# clean root, reinstall and purge, the arm64 tool under qemu-user (about 35
# seconds; needs root, skipped otherwise); JOBQUEUE_PACKAGE=0 leaves it out.
if [ "${JOBQUEUE_PACKAGE:-1}" != 0 ]; then
  scripts/package-test.sh
fi
