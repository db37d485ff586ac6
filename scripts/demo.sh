#!/usr/bin/env bash
# Builds the provider with a CIM prefix inside the build tree, installs the
# example configuration there (once: later runs keep what you changed), and
# lists the job queues through the in-process broker.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake make g++ binutils

build=build-demo
prefix="$PWD/$build/cim"
cmake -S . -B "$build" -DCIM_PREFIX="$prefix" -DJOBQUEUE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target cmpiKelmar_JobQueueProvider cmpi-run >/dev/null

config="$prefix/etc/Providers/JobQueue.ini"
if [ ! -e "$config" ]; then
  mkdir -p "$(dirname "$config")"
  cp examples/JobQueue.ini "$config"
fi
echo "Configuration: $config"
echo
exec "$build/tools/cmpi-run" "$build/lib/libcmpiKelmar_JobQueueProvider.so" ei root/cimv2:CIM_JobQueue
