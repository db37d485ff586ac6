#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test through CTest. All files the tests write stay in the build
# tree; no test needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build-test
cmake -S . -B "$build" -DJOBQUEUE_SANITIZE=ON -DCIM_PREFIX="$PWD/$build/cim"
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TMPDIR="$PWD/$build/tmp"
mkdir -p "$TMPDIR" && chmod 0755 "$TMPDIR"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
