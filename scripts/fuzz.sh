#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz, replays the kept
# regression inputs, then fuzzes each target for FUZZ_SECONDS (default 60)
# starting from its seed corpus, the two side by side where there are
# processors for both. Exits nonzero on any finding; crashing
# inputs are left in build-fuzz/findings/<target>/ (keep them under
# fuzz/regressions/<target>/ once fixed).
#
# Installs Debian's clang 14 when FUZZ_CXX names no compiler; JOBQUEUE_WERROR=ON
# makes warnings errors.
#
# A longer run, e.g. an hour per target on 4 cores each:
#   FUZZ_SECONDS=3600 FUZZ_JOBS=4 scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-1}"
if [[ -z "${FUZZ_CXX:-}" ]]; then scripts/install-deps.sh clang-14 libclang-rt-14-dev; fi
cxx="${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++ || true)}"
if [[ -z "$cxx" ]]; then
  echo "fuzz.sh: clang++ not found" >&2
  exit 1
fi

build=build-fuzz
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DJOBQUEUE_WERROR="${JOBQUEUE_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)"

# The inputs go to files; a memory file system keeps fsync cheap.
work="$(mktemp -d "${FUZZ_TMPDIR:-$([[ -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}/jobqueue-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# fuzz_target NAME: replays the target's kept inputs, then fuzzes it; fails
# on a finding. Its own failures are checked: it may run where set -e is not
# in force.
fuzz_target() {
  local target=$1 status=0
  local fuzzer="$PWD/$build/${target}_fuzzer"
  echo "== $target: regression inputs"
  if ! "$fuzzer" -runs=0 fuzz/regressions/"$target" fuzz/corpus/"$target" >"$build/$target-replay.log" 2>&1; then
    echo "$target: a kept input fails again" >&2
    tail -n 40 "$build/$target-replay.log" >&2
    status=1
  fi

  echo "== $target: fuzzing ${seconds}s"
  local corpus="$build/corpus/$target"
  local findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings" || return 1
  # The working corpus grows in the build tree; the repository's seeds stay as they are.
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
        -dict="$PWD/fuzz/jobqueue.dict" -artifact_prefix="$PWD/$findings/")
  if [[ "$jobs" -gt 1 ]]; then args+=(-fork="$jobs" -ignore_crashes=0); fi
  if ! "$fuzzer" "${args[@]}" "$corpus" fuzz/corpus/"$target" >"$build/$target.log" 2>&1; then
    echo "$target: finding, see $build/$target.log and $findings/" >&2
    tail -n 40 "$build/$target.log" >&2
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$build/$target.log" || true
  return "$status"
}

# The targets fuzz side by side when there are processors for both (each
# takes FUZZ_JOBS), one after the other otherwise: the time is per target,
# so sharing a processor would halve each one's runs. Each target's report
# is printed whole once it is done.
targets=(reader rewriter)
status=0
if [[ "$(nproc)" -ge $((2 * jobs)) ]]; then
  pids=()
  for target in "${targets[@]}"; do
    fuzz_target "$target" >"$build/$target-report.txt" 2>&1 &
    pids+=("$!")
  done
  for i in "${!targets[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "$build/${targets[$i]}-report.txt"
  done
else
  for target in "${targets[@]}"; do
    fuzz_target "$target" || status=1
  done
fi
exit "$status"
