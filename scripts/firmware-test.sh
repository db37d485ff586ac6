#!/usr/bin/env bash
# Checks the firmware recipes offline: the Buildroot package
# (br2-external/) for aarch64 and armhf, and the Yocto layer
# (meta-jobqueue/) parsed by BitBake with OpenEmbedded-Core.
#
# The build systems' trees come from
#   JOBQUEUE_FIRMWARE_TREES  a directory of release tarballs (buildroot-*.tar.xz,
#                            bitbake-*.tar.xz, openembedded-core-*.tar.xz, with
#                            their SHA256SUMS); by default ../shared/firmware-builds
#                            beside the checkout (or beside the main checkout of a
#                            git worktree);
# or, to check against one's own trees (each overrides its tarball):
#   JOBQUEUE_BUILDROOT_TREE  a Buildroot source tree;
#   JOBQUEUE_BITBAKE_TREE    a BitBake tree;
#   JOBQUEUE_OECORE_TREE     an OpenEmbedded-Core tree.
# Without any, says so and exits 77 (the test command's "cannot run here").
#
# Everything the offline check needs and an integrator's build does not
# lives here, not in the recipes: Debian's cross compilers made acceptable
# to Buildroot, the host tools it would download built from Debian's
# sources, and an account, a locale and git settings for BitBake.
# Work tree: build-firmware/ (BitBake's under /tmp when another account
# cannot reach the checkout; removed when done).
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
work="$checkout/build-firmware"
logs="$work/logs"
start=$SECONDS

fail() {
  echo "firmware stage: FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

# On the way out: the builds still running stop, BitBake's scratch
# directory goes, and nobody owns nothing (see yocto_prepare).
pids=()
as_builder=()
ywork="$work/yocto"
cleanup_ywork=
finish() {
  local pid
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  if [ -n "$cleanup_ywork" ]; then
    rm -rf "$cleanup_ywork"
  elif [ ${#as_builder[@]} -gt 0 ] && [ -d "$ywork" ]; then
    chown -R 0:0 "$ywork"
  fi
}
trap finish EXIT
trap 'exit 130' INT TERM

# ---- The trees ---------------------------------------------------------------
trees_dir=${JOBQUEUE_FIRMWARE_TREES:-}
if [ -z "$trees_dir" ]; then
  for candidate in "$checkout/../shared/firmware-builds" \
    "$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || echo /nonexistent)/../../shared/firmware-builds"; do
    if [ -d "$candidate" ]; then
      trees_dir=$(cd "$candidate" && pwd)
      break
    fi
  done
fi
tarball() { # the one tarball matching a pattern in trees_dir, or nothing
  [ -n "$trees_dir" ] || return 0
  # shellcheck disable=SC2206 # the pattern is a glob
  local found=("$trees_dir"/$1)
  [ -f "${found[0]}" ] && echo "${found[0]}"
  return 0
}
buildroot_src=${JOBQUEUE_BUILDROOT_TREE:-$(tarball 'buildroot-*.tar.xz')}
bitbake_src=${JOBQUEUE_BITBAKE_TREE:-$(tarball 'bitbake-*.tar.xz')}
oecore_src=${JOBQUEUE_OECORE_TREE:-$(tarball 'openembedded-core-*.tar.xz')}

if [ -z "$buildroot_src" ] && { [ -z "$bitbake_src" ] || [ -z "$oecore_src" ]; }; then
  echo "firmware stage skipped: no Buildroot tree and no BitBake with OpenEmbedded-Core found" \
    "(looked in ${trees_dir:-../shared/firmware-builds}; set JOBQUEUE_FIRMWARE_TREES, or" \
    "JOBQUEUE_BUILDROOT_TREE, JOBQUEUE_BITBAKE_TREE and JOBQUEUE_OECORE_TREE)"
  exit 77
fi
scripts/install-deps.sh make gcc g++ cmake rsync cpio wget unzip bc file patch bzip2 perl \
  dpkg-dev qemu-user binutils g++-aarch64-linux-gnu g++-arm-linux-gnueabihf \
  python3 chrpath gawk diffstat zstd xz-utils rpcsvc-proto locales git util-linux

mkdir -p "$work"
rm -rf "$logs"
mkdir -p "$logs"

if [ -n "$trees_dir" ] && [ -f "$trees_dir/SHA256SUMS" ]; then
  step "checksums of the release trees in $trees_dir"
  (cd "$trees_dir" && sha256sum --quiet -c SHA256SUMS) || fail "a release tree in $trees_dir does not match SHA256SUMS"
fi

# unpacked TARBALL-OR-DIR DEST: DEST holds the tree (a directory is used as it is).
unpacked() {
  local src=$1 dest=$2
  if [ -d "$src" ]; then
    echo "$(cd "$src" && pwd)"
    return
  fi
  local stamp="$dest.unpacked-from"
  local id
  id="$(sha256sum <"$src" | cut -d' ' -f1)"
  if [ ! -d "$dest" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$id" ]; then
    rm -rf "$dest" "$stamp"
    mkdir -p "$dest"
    tar -xJf "$src" -C "$dest" --strip-components=1
    echo "$id" >"$stamp"
  fi
  echo "$dest"
}

source scripts/target-arch.sh

# ---- Buildroot ---------------------------------------------------------------
# Debian's source packages of the host tools Buildroot would download
# (pkgconf; tar, as the machine's is older than Buildroot accepts), fetched
# once through an apt state of our own whose deb-src entries are the
# machine's deb entries: the machine's apt setup is left as it is.
host_sources() {
  local dir="$work/host-sources"
  [ -f "$dir/.complete" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial" "$dir/apt/sources.list.d"
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -s "$f" ]; then sed -n 's/^deb\([[:space:]]\)/deb-src\1/p' "$f"; fi
  done >"$dir/apt/sources.list"
  for f in /etc/apt/sources.list.d/*.sources; do
    if [ -s "$f" ]; then sed 's/^Types:.*/Types: deb-src/' "$f" >"$dir/apt/sources.list.d/${f##*/}"; fi
  done
  local apt=(apt-get -qq -o "Dir::Etc::SourceList=$dir/apt/sources.list"
    -o "Dir::Etc::SourceParts=$dir/apt/sources.list.d" -o "Dir::State::Lists=$dir/apt/lists"
    -o "Dir::Cache=$dir/apt/cache" -o APT::Sandbox::User="$(id -un)")
  # A source that has no source packages only warns; the source step decides.
  "${apt[@]}" update >"$logs/host-sources.log" 2>&1 || true
  (cd "$dir" && "${apt[@]}" source --only-source tar pkgconf) >>"$logs/host-sources.log" 2>&1 ||
    { cat "$logs/host-sources.log" >&2; fail "apt-get source tar pkgconf (log: $logs/host-sources.log)"; }
  touch "$dir/.complete"
}

# Debian's cross compiler as a Buildroot "custom pre-installed" toolchain.
# Buildroot refuses a compiler configured --with-sysroot=/ (a distribution's)
# and wants the sysroot laid out as <sysroot>/usr/{include,lib}: the compiler
# is wrapped to use a copy of /usr/<triple> so laid out (and to report that
# copy as its sysroot); the other tools are the distribution's.
toolchain_for() {
  local arch=$1 triple
  triple=$(triple_of "$arch")
  local dir="$work/toolchain-$arch"
  rm -rf "$dir"
  mkdir -p "$dir/bin" "$dir/sysroot/usr"
  cp -a "/usr/$triple/." "$dir/sysroot/"
  rm -rf "$dir/sysroot/bin"
  ln -s ../include "$dir/sysroot/usr/include"
  ln -s ../lib "$dir/sysroot/usr/lib"
  # The linker scripts (libc.so and the like) name /usr/<triple>/lib/...,
  # which the linker would look for under the sysroot.
  grep -l 'GNU ld script' "$dir/sysroot/lib/"*.so | xargs sed -i "s|/usr/$triple/lib/|/lib/|g"
  local sysroot="$dir/sysroot" tool name
  for tool in /usr/bin/"$triple"-*; do
    name=${tool##*/}
    case "${name#"$triple"-}" in
      gcc | g++ | c++ | cpp | gcc-[0-9]* | g++-[0-9]* | cpp-[0-9]*)
        # The libraries come from the sysroot in use (the last --sysroot
        # given, Buildroot's staging directory once it is made), -B first:
        # the distribution's library directory would otherwise answer
        # -print-file-name=libc.a, by which Buildroot finds the sysroot.
        cat >"$dir/bin/$name" <<WRAPPER
#!/bin/bash
set -o pipefail
sysroot="$sysroot" verbose=
next_is_sysroot=
for arg; do
  if [ -n "\$next_is_sysroot" ]; then sysroot=\$arg next_is_sysroot=; fi
  case "\$arg" in
    --sysroot=*) sysroot=\${arg#--sysroot=} ;;
    --sysroot) next_is_sysroot=1 ;;
    -v) verbose=1 ;;
  esac
done
flags=(--sysroot="\$sysroot" -B"\$sysroot/usr/lib/")
if [ -n "\$verbose" ]; then
  { "$tool" "\${flags[@]}" "\$@" 2>&1 1>&3 3>&- | sed "s|--with-sysroot=/ |--with-sysroot=\$sysroot |" >&2; } 3>&1
  exit
fi
exec "$tool" "\${flags[@]}" "\$@"
WRAPPER
        chmod +x "$dir/bin/$name"
        ;;
      *) ln -s "$tool" "$dir/bin/$name" ;;
    esac
  done
  echo "$dir"
}

# buildroot_build ARCH BUILDROOT OUT: the package, its toolchain and host
# tools in a fresh output directory OUT; the log is $logs/buildroot-ARCH.log.
buildroot_build() {
  local arch=$1 buildroot=$2 out=$3 triple toolchain
  triple=$(triple_of "$arch")
  toolchain=$(toolchain_for "$arch")
  rm -rf "$out"
  mkdir -p "$out"
  local src="$work/host-sources"
  {
    echo "HOST_TAR_OVERRIDE_SRCDIR = $(echo "$src"/tar-*/)"
    echo "HOST_PKGCONF_OVERRIDE_SRCDIR = $(echo "$src"/pkgconf-*/)"
  } >"$out/override.mk"
  {
    case "$arch" in
      aarch64) echo BR2_aarch64=y ;;
      # Debian's armhf baseline: ARMv7-A, VFPv3-D16, Thumb-2, hard float.
      armhf) printf '%s\n' BR2_arm=y BR2_cortex_a8=y BR2_ARM_EABIHF=y BR2_ARM_FPU_VFPV3D16=y \
        BR2_ARM_INSTRUCTIONS_THUMB2=y ;;
    esac
    cat <<CONFIG
BR2_TOOLCHAIN_EXTERNAL=y
BR2_TOOLCHAIN_EXTERNAL_CUSTOM=y
BR2_TOOLCHAIN_EXTERNAL_PREINSTALLED=y
BR2_TOOLCHAIN_EXTERNAL_PATH="$toolchain"
BR2_TOOLCHAIN_EXTERNAL_CUSTOM_PREFIX="$triple"
BR2_TOOLCHAIN_EXTERNAL_GCC_12=y
BR2_TOOLCHAIN_EXTERNAL_HEADERS_6_1=y
BR2_TOOLCHAIN_EXTERNAL_CUSTOM_GLIBC=y
BR2_TOOLCHAIN_EXTERNAL_CXX=y
BR2_TOOLCHAIN_EXTERNAL_HAS_SSP=y
# BR2_TOOLCHAIN_EXTERNAL_INET_RPC is not set
BR2_TOOLCHAIN_EXTERNAL_OPENMP=y
BR2_DL_DIR="$out/dl"
BR2_PACKAGE_OVERRIDE_FILE="$out/override.mk"
BR2_INIT_NONE=y
BR2_SYSTEM_BIN_SH_NONE=y
# BR2_PACKAGE_BUSYBOX is not set
# BR2_TARGET_ROOTFS_TAR is not set
BR2_PACKAGE_JOBQUEUE_PROVIDER=y
CONFIG
    # aarch64 with the defaults; armhf with every option set.
    if [ "$arch" = armhf ]; then
      cat <<CONFIG
BR2_PACKAGE_JOBQUEUE_PROVIDER_CIM_PREFIX="/"
BR2_PACKAGE_JOBQUEUE_PROVIDER_ADMIN_GROUP="wheel"
BR2_PACKAGE_JOBQUEUE_PROVIDER_STATE_HANDLER="/usr/sbin/jobqueue-state"
BR2_PACKAGE_JOBQUEUE_PROVIDER_STATE_HANDLER_TIMEOUT=12
BR2_PACKAGE_JOBQUEUE_PROVIDER_LOCK_TIMEOUT="50"
BR2_PACKAGE_JOBQUEUE_PROVIDER_RUNNER=y
CONFIG
    fi
  } >"$out/defconfig"
  local jobs=$(( $(nproc) / 2 ))
  [ "$jobs" -ge 1 ] || jobs=1
  echo "BR2_JLEVEL=$jobs" >>"$out/defconfig"
  # tar's configure refuses root without being told.
  local unsafe=()
  [ "$(id -u)" -ne 0 ] || unsafe=(FORCE_UNSAFE_CONFIGURE=1)
  env "${unsafe[@]}" make -C "$buildroot" O="$out" BR2_EXTERNAL="$checkout/br2-external" \
    BR2_DEFCONFIG="$out/defconfig" defconfig
  env "${unsafe[@]}" make -C "$buildroot" O="$out" jobqueue-provider
}

# buildroot_check ARCH OUT: what the package put in OUT/target.
buildroot_check() {
  local arch=$1 out=$2 triple machine prefix config
  triple=$(triple_of "$arch")
  local target="$out/target" log="$logs/buildroot-$arch.log"
  case "$arch" in
    aarch64) machine=AArch64 prefix=/usr/local/cim ;;
    armhf) machine=ARM prefix= ;;
  esac
  config="$prefix/etc/Providers/JobQueue.ini"
  local provider=usr/lib/cmpi/libcmpiKelmar_JobQueueProvider.so
  [ -L "$target/$provider" ] && [ "$(readlink "$target/$provider")" = libcmpiKelmar_JobQueueProvider.so.1 ] ||
    fail "$arch: no link $provider -> libcmpiKelmar_JobQueueProvider.so.1 in target/"
  local file
  for file in "$provider.1" usr/bin/jobqueue-config; do
    [ -f "$target/$file" ] || fail "$arch: no $file in target/"
    [ "$(readelf -h "$target/$file" | sed -n 's/^ *Machine: *//p')" = "$machine" ] ||
      fail "$arch: $file is not built for $machine"
    if [ "$arch" = armhf ]; then
      readelf -h "$target/$file" | grep -q 'Flags:.*hard-float ABI' || fail "$arch: $file is not built for the hard-float ABI"
    fi
  done
  local exported
  exported=$("$triple-nm" -D --defined-only "$target/$provider.1" | awk '$2 != "A" {print $3}' | sort | tr '\n' ' ')
  [ "$exported" = "Kelmar_JobQueueProvider_Create_InstanceMI Kelmar_JobQueueProvider_Create_MethodMI " ] ||
    fail "$arch: the provider exports $exported, not the two factories"
  for file in usr/share/cmpiKelmar_JobQueueProvider/JobQueue.sfcb.reg \
    usr/share/cmpiKelmar_JobQueueProvider/JobQueue.pegasus.mof "${config#/}"; do
    [ -f "$target/$file" ] || fail "$arch: no $file in target/"
  done
  cmp -s "$target$config" examples/JobQueue.ini || fail "$arch: $config is not the example configuration"
  if [ "$arch" = armhf ]; then
    [ -x "$target/usr/bin/cmpi-run" ] || fail "$arch: cmpi-run asked for but not in target/"
  else
    [ ! -e "$target/usr/bin/cmpi-run" ] || fail "$arch: cmpi-run in target/ without being asked for"
  fi
  # The options reached the build: the configure step prints what it compiles in.
  local expected
  case "$arch" in
    aarch64) expected=("Configuration file: /usr/local/cim//etc/Providers/JobQueue.ini"
      "Configuration lock timeout: 60 s" "State handler: none" "State handler timeout: 30 s"
      "Admin group: cimadmin") ;;
    armhf) expected=("Configuration file: /etc/Providers/JobQueue.ini"
      "Configuration lock timeout: 50 s" "State handler: /usr/sbin/jobqueue-state"
      "State handler timeout: 12 s" "Admin group: wheel") ;;
  esac
  local line
  for line in "${expected[@]}"; do
    grep -qF -- "-- $line" "$log" || fail "$arch: the build did not compile in \"$line\" (log: $log)"
  done
  # The installed tool checks the installed configuration at its compiled-in path.
  local checked
  checked=$(scripts/run-on-target.sh "$target" lib:usr/lib "$target/usr/bin/jobqueue-config" check) ||
    fail "$arch: jobqueue-config check under qemu on target/: $checked"
  [ "$(grep -c ': queue "' <<<"$checked" || true)" -eq 3 ] ||
    fail "$arch: jobqueue-config check did not pass the 3 example queues: $checked"
  echo "$arch: the provider (the two factories), jobqueue-config and $config in target/; jobqueue-config check passes under qemu"
}

# ---- Yocto -------------------------------------------------------------------
# BitBake refuses root: as root it runs as nobody, in a work tree nobody can
# reach (a directory of its own under /tmp when the checkout is in a
# private directory, as /root).
yocto_prepare() {
  if [ "$(id -u)" -eq 0 ]; then
    as_builder=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    if ! "${as_builder[@]}" test -r "$checkout/meta-jobqueue/conf/layer.conf"; then
      ywork=$(mktemp -d /tmp/jobqueue-firmware.XXXXXX)
      cleanup_ywork=$ywork
      chmod 0755 "$ywork"
    fi
  fi
  if [ -z "$cleanup_ywork" ]; then
    rm -rf "$ywork"
    mkdir -p "$ywork"
  fi
  mkdir -p "$ywork/home" "$ywork/build/conf" "$ywork/locale"
  local bitbake oecore
  bitbake=$(unpacked "$bitbake_src" "$work/trees/bitbake")
  oecore=$(unpacked "$oecore_src" "$work/trees/openembedded-core")
  cp -a "$bitbake" "$ywork/bitbake"
  cp -a "$oecore" "$ywork/openembedded-core"

  # The checkout as it is (tracked and new files), committed in a clone of
  # its own: the layer is the clone's, and the recipe's sources by default
  # the repository its layer is kept in.
  git clone -q --no-hardlinks "$checkout" "$ywork/src"
  git -C "$ywork/src" checkout -q -B firmware-test "$(git rev-parse HEAD)"
  (cd "$checkout" && git ls-files -z --cached --others --exclude-standard) |
    rsync -a --from0 --files-from=- "$checkout/" "$ywork/src/"
  git -C "$ywork/src" add -A
  GIT_AUTHOR_NAME=firmware-test GIT_AUTHOR_EMAIL=firmware-test@localhost \
    GIT_COMMITTER_NAME=firmware-test GIT_COMMITTER_EMAIL=firmware-test@localhost \
    git -C "$ywork/src" commit -q --allow-empty -m "The checkout as tested"
  srcrev=$(git -C "$ywork/src" rev-parse HEAD)

  # A private UTF-8 locale (OE-Core wants en_US.UTF-8); the repository is
  # root's, and git must be told it is safe for nobody to read.
  localedef -i en_US -f UTF-8 "$ywork/locale/en_US.UTF-8"
  git config --file "$ywork/home/.gitconfig" safe.directory "$ywork/src/.git"

  cat >"$ywork/build/conf/bblayers.conf" <<CONF
BBPATH = "\${TOPDIR}"
BBFILES ?= ""
BBLAYERS = "$ywork/openembedded-core/meta $ywork/src/meta-jobqueue"
CONF
  cat >"$ywork/build/conf/local.conf" <<CONF
MACHINE = "qemuarm64"
BB_NO_NETWORK = "1"
# Its shim would be downloaded.
INHERIT:remove = "uninative"
PACKAGE_CLASSES = "package_ipk"
CONF_VERSION = "2"
JOBQUEUE_GIT_BRANCH = "firmware-test"
SRCREV:pn-jobqueue-provider = "$srcrev"
CONF
  if [ ${#as_builder[@]} -gt 0 ]; then
    chown -R nobody:nogroup "$ywork/build" "$ywork/home"
  fi
}

bitbake_run() {
  (cd "$ywork/build" && env HOME="$ywork/home" LOCPATH="$ywork/locale" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 \
    BBPATH="$ywork/build" BB_ENV_PASSTHROUGH_ADDITIONS="LOCPATH" \
    PATH="$ywork/bitbake/bin:$ywork/openembedded-core/scripts:$PATH" \
    "${as_builder[@]}" bitbake "$@")
}

yocto_check() {
  local log="$logs/yocto.log"
  step "Yocto: bitbake -p (OpenEmbedded-Core and meta-jobqueue)"
  bitbake_run -p >"$log" 2>&1 || { tail -n 30 "$log" >&2; fail "bitbake -p (log: $log)"; }
  # A message may follow "Parsing recipes..." on its line.
  if grep -E '(WARNING|ERROR):' "$log" | grep -i jobqueue; then
    fail "bitbake -p warns about the layer (log: $log)"
  fi
  grep -E '(WARNING|ERROR):' "$log" || true
  echo "parsed with no error or warning about the layer"

  local env="$logs/yocto-env.log"
  bitbake_run -e jobqueue-provider >"$env" 2>&1 || { tail -n 30 "$env" >&2; fail "bitbake -e jobqueue-provider"; }
  value() { sed -n "s/^$1=\"\\(.*\\)\"\$/\\1/p" "$env"; }
  local s lic
  s=$(value S) lic=$(value LIC_FILES_CHKSUM)
  # The settings and the package split as the recipe states them.
  local expect
  for expect in "SRC_URI=git://$ywork/src;protocol=file;branch=firmware-test\"" \
    "PACKAGES=jobqueue-config jobqueue-provider-runner " \
    "CONFFILES:jobqueue-provider=/usr/local/cim/etc/Providers/JobQueue.ini" \
    "FILES:jobqueue-config=/usr/bin/jobqueue-config" \
    "EXTRA_OECMAKE= *-DJOBQUEUE_BUILD_TESTS=OFF " "EXTRA_OECMAKE=.* -DCMPI_PROVIDER_DIR=/usr/lib/cmpi " \
    "EXTRA_OECMAKE=.* -DCIM_PREFIX='/usr/local/cim/' " "EXTRA_OECMAKE=.* -DJOBQUEUE_BUILD_RUNNER=OFF"; do
    grep -q "^${expect%%=*}=\"${expect#*=}" "$env" || fail "bitbake -e jobqueue-provider has no ${expect%%=*}=\"${expect#*=}...\" (log: $env)"
  done

  step "Yocto: bitbake -c unpack jobqueue-provider (from the checkout)"
  bitbake_run -c unpack jobqueue-provider >>"$log" 2>&1 ||
    { tail -n 30 "$log" >&2; fail "bitbake -c unpack jobqueue-provider (log: $log)"; }
  cmp -s "$s/CMakeLists.txt" "$checkout/CMakeLists.txt" || fail "the unpacked sources in $s are not the checkout's"
  local md5
  md5=$(md5sum <"$s/LICENSE" | cut -d' ' -f1)
  [ "$lic" = "file://LICENSE;md5=$md5" ] || fail "LIC_FILES_CHKSUM is \"$lic\"; the unpacked LICENSE has md5 $md5"
  echo "unpacked from the checkout into $s; LIC_FILES_CHKSUM matches LICENSE"
}

# ---- The stage -----------------------------------------------------------------
names=()
if [ -n "$buildroot_src" ]; then
  buildroot=$(unpacked "$buildroot_src" "$work/trees/buildroot")
  step "Buildroot: $buildroot"
  host_sources
  # Each build in a process group of its own, which finish stops whole.
  set -m
  for arch in aarch64 armhf; do
    buildroot_build "$arch" "$buildroot" "$work/buildroot-$arch" </dev/null >"$logs/buildroot-$arch.log" 2>&1 &
    pids+=($!) names+=("buildroot-$arch")
  done
  set +m
else
  echo "Buildroot left out: no tree found"
fi
if [ -n "$bitbake_src" ] && [ -n "$oecore_src" ]; then
  yocto_prepare
  yocto_check
else
  echo "Yocto left out: no BitBake and OpenEmbedded-Core trees found"
fi
failed=()
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${names[$i]}: built ($((SECONDS - start)) s)"
  else
    tail -n 30 "$logs/${names[$i]}.log" >&2
    failed+=("${names[$i]} (log: $logs/${names[$i]}.log)")
  fi
done
pids=()
[ ${#failed[@]} -eq 0 ] || fail "${failed[*]}"
if [ -n "$buildroot_src" ]; then
  for arch in aarch64 armhf; do
    buildroot_check "$arch" "$work/buildroot-$arch"
  done
fi
echo "firmware stage passed in $((SECONDS - start)) s"
