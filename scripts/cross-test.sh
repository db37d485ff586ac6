#!/usr/bin/env bash
# Cross-builds the provider and its tests for the device's processors with
# Debian's cross compilers and runs the tests under qemu-user through CTest.
# Usage: scripts/cross-test.sh [aarch64|armhf|all]   (default: all)
# Build trees: build-cross-aarch64/, build-cross-armhf/. Installs the Debian
# packages it needs when they are missing. JOBQUEUE_WERROR=ON makes warnings
# errors.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-all}" in
  aarch64) arches=(aarch64) ;;
  armhf) arches=(armhf) ;;
  all) arches=(aarch64 armhf) ;;
  *) echo "usage: $0 [aarch64|armhf|all]" >&2; exit 2 ;;
esac

source scripts/target-arch.sh

packages=(cmake make binutils googletest qemu-user)
for arch in "${arches[@]}"; do
  packages+=("g++-$(triple_of "$arch")")
done
scripts/install-deps.sh "${packages[@]}"

# Every emulated run takes the sysroot's libraries only (the toolchain files
# launch the tests through scripts/run-on-target.sh, as the runs below do).
scripts/run-on-target-test.sh "$PWD/build-cross-check" "${arches[@]}"

# The runner tests start cmpi-run, and the tests labelled starts_programs
# the configuration tool, as a child process; a child of an emulated program
# is not emulated (no binfmt_misc here), so they cannot run. The runner and
# the tool are run under the emulator below instead.
skip='^(Runner\.|broker\.Runner\.)'

# cross_test ARCH: builds, tests and smoke-runs one architecture.
cross_test() {
  local arch=$1
  triple=$(triple_of "$arch")
  emulator=(scripts/run-on-target.sh "/usr/$triple" lib)
  build="build-cross-$arch"
  echo "== $arch: $build"
  cmake -S . -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$triple.cmake" \
    -DJOBQUEUE_GTEST_SOURCE_DIR=/usr/src/googletest \
    -DJOBQUEUE_SANITIZE=OFF \
    -DJOBQUEUE_WERROR="${JOBQUEUE_WERROR:-OFF}" \
    -DCIM_PREFIX="$PWD/$build/cim" >/dev/null
  cmake --build "$build" -j"${build_jobs:-$(nproc)}" >/dev/null

  tmp="$PWD/$build/tmp"
  mkdir -p "$tmp" && chmod 0755 "$tmp"
  TMPDIR="$tmp" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -E "$skip" -LE starts_programs

  # The installed runner and provider, on the example configuration, on the target.
  stage="$PWD/$build/smoke"
  rm -rf "$stage"
  DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
  (
    lib=$(find "$stage" -name libcmpiKelmar_JobQueueProvider.so)
    # The provider reads the configuration at its compiled-in path: give it
    # the staged example there for this run only.
    config="$PWD/$build/cim/etc/Providers/JobQueue.ini"
    mkdir -p "$(dirname "$config")"
    cp "$stage$config" "$config"
    names=$("${emulator[@]}" "$stage/usr/bin/cmpi-run" "$lib" ein CIM_JobQueue)
    count=$(grep -c 'CIM_JobQueue\..*Name="' <<<"$names" || true)
    if [ "$count" -ne 3 ]; then
      echo "$arch: cmpi-run listed $count job queues instead of 3:" >&2
      echo "$names" >&2
      exit 1
    fi
    echo "$arch: cmpi-run under $(qemu_of "$arch") lists the 3 example queues"
    # Exit status 0: the example is clean.
    if ! checked=$("${emulator[@]}" "$stage/usr/bin/jobqueue-config" check "$config") ||
       [ "$(grep -c ': queue "' <<<"$checked" || true)" -ne 3 ]; then
      echo "$arch: jobqueue-config check did not pass the 3 example queues:" >&2
      echo "$checked" >&2
      exit 1
    fi
    echo "$arch: jobqueue-config under $(qemu_of "$arch") checks the example cleanly"
  )
}

# The architectures run side by side, each in a subshell that stops at its
# first failing command, its output printed whole once it is done; their
# builds share the processors.
if [ "${#arches[@]}" -eq 1 ]; then
  cross_test "${arches[0]}"
  exit
fi
pids=()
for arch in "${arches[@]}"; do
  mkdir -p "build-cross-$arch"
  (set -e; build_jobs=$(( ($(nproc) + 1) / 2 )); cross_test "$arch") >"build-cross-$arch/cross-test.log" 2>&1 &
  pids+=("$!")
done
status=0
for i in "${!arches[@]}"; do
  wait "${pids[$i]}" || status=1
  cat "build-cross-${arches[$i]}/cross-test.log"
done
exit "$status"
