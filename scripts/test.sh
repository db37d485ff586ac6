#!/usr/bin/env bash
# The test command, as CI runs it. Runs every stage, whichever of them fails,
# then prints CTest's summary, one line per stage (passed, failed or left
# out) and a last line "test.sh: passed|failed (N passed, N failed, N left
# out)"; exits non-zero when a stage failed.
#
# Warnings are errors in every build made here: JOBQUEUE_WERROR=ON is
# exported to the stage scripts (JOBQUEUE_WERROR=OFF in the environment
# turns that off). A stage with a switch is left out when the switch is 0.
set -uo pipefail
cd "$(dirname "$0")/.."
export JOBQUEUE_WERROR="${JOBQUEUE_WERROR:-ON}"
rm -f build-test/ctest.log

# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-test and runs every test through CTest. All files the tests write
# stay in the build tree (the README names the two exceptions).
build_and_ctest() {
  scripts/install-deps.sh
  local build=build-test
  cmake -S . -B "$build" -DJOBQUEUE_SANITIZE=ON -DJOBQUEUE_WERROR="$JOBQUEUE_WERROR" \
    -DCIM_PREFIX="$PWD/$build/cim"
  cmake --build "$build" -j"$(nproc)"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  export TMPDIR="$PWD/$build/tmp"
  mkdir -p "$TMPDIR" && chmod 0755 "$TMPDIR"
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" | tee "$build/ctest.log"
}

summary=()
failed=0 passed=0 left_out=0
trap 'echo "test.sh: interrupted" >&2; exit 130' INT TERM

# Each stage's output, standard output and error together, is also kept in
# build-test-logs/NAME.log; the summary names the log of a stage that failed
# or could not run.
logs=build-test-logs
rm -rf "$logs"
mkdir -p "$logs"

# stage NAME SWITCH COMMAND [ARG...]: runs COMMAND in a subshell that stops
# at its first failing command, unless the environment variable SWITCH (when
# named) is 0. A command that cannot run here says why and exits 77: the
# stage is left out.
stage() {
  local name=$1 switch=$2
  shift 2
  if [ -n "$switch" ] && [ "${!switch:-1}" = 0 ]; then
    summary+=("$(printf 'stage %-9s left out (%s=0)' "$name:" "$switch")")
    left_out=$((left_out + 1))
    return
  fi
  local log="$logs/$name.log"
  echo "==== stage $name: $*" | tee "$log"
  local start=$SECONDS rc
  # Not in a condition, where bash would ignore set -e inside.
  (set -e; "$@") 2>&1 | tee -a "$log"
  rc=${PIPESTATUS[0]}
  local took=$((SECONDS - start))
  if [ "$rc" -eq 0 ]; then
    summary+=("$(printf 'stage %-9s passed (%d s)' "$name:" "$took")")
    passed=$((passed + 1))
  elif [ "$rc" -eq 77 ]; then
    summary+=("$(printf 'stage %-9s left out (cannot run here, see %s)' "$name:" "$log")")
    left_out=$((left_out + 1))
  else
    summary+=("$(printf 'stage %-9s failed (exit %d, %d s; output: %s)' "$name:" "$rc" "$took" "$log")")
    failed=$((failed + 1))
  fi
}

# One line per stage; each leaves out or fails on its own.
stage format   ""                scripts/format.sh --check
stage ctest    ""                build_and_ctest
stage fuzz     JOBQUEUE_FUZZ     scripts/fuzz.sh
stage memcheck JOBQUEUE_MEMCHECK scripts/memcheck.sh
stage cross    JOBQUEUE_CROSS    scripts/cross-test.sh all
stage package  JOBQUEUE_PACKAGE  scripts/package-test.sh
stage firmware JOBQUEUE_FIRMWARE scripts/firmware-test.sh

echo
echo "==== summary"
if [ -s build-test/ctest.log ]; then
  sed -n '/tests passed, /,$p' build-test/ctest.log
  echo
fi
printf '%s\n' "${summary[@]}"
if [ "$failed" -eq 0 ]; then verdict=passed; else verdict=failed; fi
echo "test.sh: $verdict ($passed passed, $failed failed, $left_out left out)"
[ "$failed" -eq 0 ]
