#!/usr/bin/env bash
# Builds the Debian packages (this machine's and arm64) and tests them as a
# user installs them:
#   - lintian --fail-on error on both;
#   - a clean minimal root made with mmdebstrap from the archive apt uses
#     here: the package installs with apt-get, `jobqueue-config check` passes,
#     the installed provider lists the example's queues through the installed
#     cmpi-run and records a state change; a reinstall keeps the edited
#     configuration; a purge removes it, the lock and a leftover temporary
#     file, and keeps the integrator's files beside it;
#   - the arm64 package's contents, and its jobqueue-config under qemu-user in
#     an extracted arm64 root of the same archive.
# Needs root (mmdebstrap and chroot); without it, says so and exits 77 (the
# test command's "cannot run here": the stage is left out).
# Work files: build-package/ (the roots are made afresh on every run).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "package stage skipped: making and entering a clean root needs root (run as root, or JOBQUEUE_PACKAGE=0)"
  exit 77
fi
scripts/install-deps.sh cmake make g++ build-essential dpkg-dev debhelper lintian mmdebstrap qemu-user \
  g++-aarch64-linux-gnu binutils
start=$SECONDS

native=$(dpkg --print-architecture)
native_triple=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
out="$PWD/build-package"
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
deb_of() { echo "$out/jobqueue-provider_${version}_$1.deb"; }
log="$out/logs"
rm -rf "$out/root-$native" "$out/root-arm64" "$log"
mkdir -p "$log"

fail() {
  echo "package stage: FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

# The archive apt uses here: every enabled source of this machine.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [ -s "$f" ]; then sources+=("$f"); fi
done
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")

# The two builds and the two roots at once; each writes its own log.
pids=()
scripts/package.sh "$native" >"$log/package-$native.log" 2>&1 & pids+=($!)
scripts/package.sh arm64 >"$log/package-arm64.log" 2>&1 & pids+=($!)
mmdebstrap --quiet --variant=apt "$suite" "$out/root-$native" "${sources[@]}" \
  >"$log/root-$native.log" 2>&1 & pids+=($!)
mmdebstrap --quiet --variant=extract --architectures=arm64 --include=libc6,libstdc++6,libgcc-s1 \
  "$suite" "$out/root-arm64" "${sources[@]}" >"$log/root-arm64.log" 2>&1 & pids+=($!)
names=("package $native" "package arm64" "root $native" "root arm64")
logs=("package-$native" "package-arm64" "root-$native" "root-arm64")
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    tail -n 30 "$log/${logs[$i]}.log" >&2
    fail "${names[$i]} (log: $log/${logs[$i]}.log)"
  fi
done
step "built $(basename "$(deb_of "$native")") and $(basename "$(deb_of arm64)"), made both roots ($((SECONDS - start)) s)"

step "lintian"
for arch in "$native" arm64; do
  # lintian says it prefers not to run as root; CI runs as root.
  lintian --fail-on error --display-level '>=pedantic' --info \
    "$out/jobqueue-provider_${version}_$arch.changes" 2> >(grep -v 'running with root privileges' >&2) ||
    fail "lintian found errors in the $arch package"
done
echo "lintian: no errors, no warnings"

# ---- The native package in a clean root ------------------------------------
root="$out/root-$native"
# The root is this run's own, but the same bounded wait for the dpkg lock as
# scripts/install-deps.sh, should anything in it hold the lock.
in_root() { chroot "$root" "$@"; }
config=/etc/Providers/JobQueue.ini
provider="/usr/lib/$native_triple/cmpi/libcmpiKelmar_JobQueueProvider.so"
deb=$(deb_of "$native")

cp "$deb" "$root/tmp/"

step "apt-get install in a clean $suite root"
in_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=60 install -y -q "/tmp/$(basename "$deb")" \
  </dev/null >"$log/install.log" 2>&1 || { cat "$log/install.log" >&2; fail "apt-get install"; }
if in_root dpkg -L jobqueue-provider | grep '^/usr/local'; then
  fail "the package has files under /usr/local"
fi
in_root dpkg-query -W -f='${Status} ${Version}\n' jobqueue-provider

step "jobqueue-config check (the installed example)"
in_root jobqueue-config check || fail "jobqueue-config check on the installed example"

step "the installed cmpi-run: ein and gi through the installed provider"
[ "$(in_root cmpi-run --version)" = "cmpi-run $version" ] || fail "cmpi-run --version is not $version"
listed=$(in_root cmpi-run "$provider" ein CIM_JobQueue) || fail "cmpi-run ein"
echo "$listed"
for queue in print scan fax; do
  grep -q "Name=\"$queue\"" <<<"$listed" || fail "the provider does not list the example queue $queue"
done
host=$(uname -n)
path="CIM_JobQueue.Name=\"print\",SystemCreationClassName=\"CIM_ComputerSystem\",CreationClassName=\"CIM_JobQueue\",SystemName=\"$host\""
in_root cmpi-run "$provider" gi "$path" | grep -q 'EnabledState' || fail "cmpi-run gi of the print queue"

step "edit: a state change through the provider, a value through jobqueue-config"
in_root cmpi-run --user root "$provider" cm "$path" RequestStateChange RequestedState=3 ||
  fail "RequestStateChange through the installed provider"
in_root jobqueue-config set print QueueStatusInfo="Edited in the clean root" || fail "jobqueue-config set"
[ "$(in_root jobqueue-config get print EnabledState)" = 3 ] || fail "the state change was not recorded"
[ -f "$root$config.lock" ] || fail "no lock file beside the configuration after a change"
edited=$(cat "$root$config")

step "reinstall keeps the edited configuration"
in_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=60 install --reinstall -y -q "/tmp/$(basename "$deb")" \
  </dev/null >"$log/reinstall.log" 2>&1 || { cat "$log/reinstall.log" >&2; fail "apt-get install --reinstall"; }
[ "$(cat "$root$config")" = "$edited" ] || fail "the reinstall changed the edited configuration"
[ "$(in_root jobqueue-config get print QueueStatusInfo)" = "Edited in the clean root" ] ||
  fail "the edited value is gone after the reinstall"

step "purge removes the configuration, its lock and leftovers, keeps the integrator's file"
# A temporary file a killed writer left, and an integrator's own files.
echo partial >"$root/etc/Providers/.JobQueue.ini.Xy12Zq.jobqueue-tmp"
echo "the integrator's backup" >"$root/etc/Providers/.JobQueue.ini.backup"
echo "the integrator's copy" >"$root/etc/Providers/JobQueue.ini.orig"
in_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=60 purge -y -q jobqueue-provider \
  </dev/null >"$log/purge.log" 2>&1 || { cat "$log/purge.log" >&2; fail "apt-get purge"; }
left=$(cd "$root/etc/Providers" && ls -A | tr '\n' ' ')
[ "$left" = ".JobQueue.ini.backup JobQueue.ini.orig " ] ||
  fail "after the purge /etc/Providers holds: $left (expected only .JobQueue.ini.backup and JobQueue.ini.orig)"
echo "left in /etc/Providers: $left"

# ---- The arm64 package -----------------------------------------------------
step "arm64 package contents"
arm_deb=$(deb_of arm64)
list_of() { dpkg-deb -c "$1" | awk '{print $6}' | sed "s,/$2/,/TRIPLET/,"; }
diff <(list_of "$deb" "$native_triple") <(list_of "$arm_deb" aarch64-linux-gnu) ||
  fail "the arm64 package holds other files than the $native one"
arm_root="$out/root-arm64"
dpkg-deb -x "$arm_deb" "$arm_root"
for f in usr/bin/jobqueue-config usr/bin/cmpi-run usr/lib/aarch64-linux-gnu/cmpi/libcmpiKelmar_JobQueueProvider.so.1; do
  machine=$(readelf -h "$arm_root/$f" | sed -n 's/^ *Machine: *//p')
  [ "$machine" = AArch64 ] || fail "$f is built for $machine"
done
depends=$(dpkg-deb -f "$arm_deb" Depends)
depended=$(tr ',' '\n' <<<"$depends" | awk '{print $1}' | sort | tr '\n' ' ')
[ "$depended" = "libc6 libgcc-s1 libstdc++6 " ] || fail "the arm64 package depends on $depended, not the C and C++ runtimes"
grep -q ':' <<<"$depends" && fail "arch-qualified dependencies: $depends"
echo "Depends: $depends"

step "arm64 jobqueue-config check under qemu-aarch64 in the extracted root"
# The target's loader, libraries and /etc/Providers/JobQueue.ini are the root's.
scripts/run-on-target.sh "$arm_root" lib/aarch64-linux-gnu:usr/lib/aarch64-linux-gnu \
  "$arm_root/usr/bin/jobqueue-config" check ||
  fail "the arm64 jobqueue-config check on its example"

echo "package stage passed in $((SECONDS - start)) s"
