#!/usr/bin/env bash
# Builds without sanitizers in build-memcheck and runs the end-to-end tests
# (provider, provider under a Turkish locale, shipped library and runner,
# stress) and the store tests under valgrind memcheck, children included (forked test processes and the
# cmpi-run runner the shipped tests start). Fails on any invalid read or
# write, use of uninitialised memory, or definite/indirect leak in any of
# those processes. Takes about a minute. JOBQUEUE_WERROR=ON makes warnings
# errors in its build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-deps.sh valgrind

scripts/install-deps.sh valgrind

build=build-memcheck
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DJOBQUEUE_SANITIZE=OFF \
  -DJOBQUEUE_WERROR="${JOBQUEUE_WERROR:-OFF}" -DCIM_PREFIX="$PWD/$build/cim" >/dev/null
cmake --build "$build" -j"$(nproc)" --target store_tests provider_tests locale_tests shipped_tests stress_tests \
    cmpi-run cmpiKelmar_JobQueueProvider

export TMPDIR="$PWD/$build/tmp"
mkdir -p "$TMPDIR" && chmod 0755 "$TMPDIR"
logs="$PWD/$build/valgrind"
rm -rf "$logs" && mkdir -p "$logs"

# One log per process: a child's findings count even when its exit code is
# what a test expected anyway.
valgrind=(valgrind -q --vgdb=no --error-exitcode=99 --leak-check=full
          --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
          --track-origins=yes --trace-children=yes --trace-children-skip='*/nm,*-nm,*/localedef'
          --child-silent-after-fork=no --log-file="$logs/%q{JQ_MEMCHECK_TEST}.%p.log")

status=0
for test in tests/store_tests tests/provider_tests tests/locale_tests tests/shipped_tests tests/stress/stress_tests; do
  name="$(basename "$test")"
  echo "== $name under memcheck"
  if ! JQ_MEMCHECK_TEST="$name" "${valgrind[@]}" "$build/$test" --gtest_brief=1; then
    echo "$name failed under memcheck" >&2
    status=1
  fi
done

# With -q a log holds nothing unless valgrind found something.
for log in "$logs"/*.log; do
  if [[ -s "$log" ]]; then
    echo "== findings in $log" >&2
    cat "$log" >&2
    status=1
  fi
done
if [[ "$status" -eq 0 ]]; then echo "memcheck: no errors, no leaks"; fi
exit "$status"
