#!/usr/bin/env bash
# Builds without sanitizers in build-memcheck and runs the end-to-end tests
# (provider, provider under a Turkish locale, shipped library and runner,
# stress) and the store tests under valgrind memcheck, children included (forked test processes and the
# cmpi-run runner the shipped tests start). Fails on any invalid read or
# write, use of uninitialised memory, or definite/indirect leak in any of
# those processes. The binaries run side by side where they share no file.
# JOBQUEUE_WERROR=ON makes warnings errors in its build.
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

# memcheck_tests TEST...: runs the test binaries one after the other under
# valgrind; each one's output is printed whole once it is done. Its own
# failures are checked: it runs where set -e is not in force.
memcheck_tests() {
  local test name start failed rc=0
  for test in "$@"; do
    name="$(basename "$test")"
    start=$SECONDS
    failed=0
    JQ_MEMCHECK_TEST="$name" "${valgrind[@]}" "$build/$test" --gtest_brief=1 >"$output/$name.txt" 2>&1 ||
      failed=1
    echo "== $name under memcheck ($((SECONDS - start)) s)"
    cat "$output/$name.txt"
    if [[ "$failed" -ne 0 ]]; then
      echo "$name failed under memcheck" >&2
      rc=1
    fi
  done
  return "$rc"
}

# Binaries whose tests share a configuration file (the fake provider's: the
# provider and locale tests) run one after the other; the groups run side by
# side, as many at once as there are processors.
groups=("tests/provider_tests tests/locale_tests" "tests/stress/stress_tests" "tests/store_tests"
        "tests/shipped_tests")
output="$PWD/$build/memcheck-output"
rm -rf "$output" && mkdir -p "$output"
status=0
running=0
for group in "${groups[@]}"; do
  if [[ "$running" -ge "$(nproc)" ]]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  # shellcheck disable=SC2086 # a group is a list of binaries
  memcheck_tests $group &
  running=$((running + 1))
done
while [[ "$running" -gt 0 ]]; do
  wait -n || status=1
  running=$((running - 1))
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
