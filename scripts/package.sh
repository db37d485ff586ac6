#!/usr/bin/env bash
# Builds the Debian package of the ship-only build (no tests, no runner) with
# debhelper, natively or with Debian's cross compilers.
# Usage: scripts/package.sh [amd64|arm64|armhf]   (default: this machine's)
# Output: build-package/jobqueue-provider_<version>_<arch>.deb (with its
# debug symbols package, .buildinfo and .changes); the build tree stays in
# build-package/src/<arch>/. Installs the Debian packages it needs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

build_arch=$(dpkg --print-architecture)
arch=${1:-$build_arch}
case "$arch" in
  amd64) triple=x86_64-linux-gnu ;;
  arm64) triple=aarch64-linux-gnu ;;
  armhf) triple=arm-linux-gnueabihf ;;
  *) echo "usage: $0 [amd64|arm64|armhf]" >&2; exit 2 ;;
esac
# dpkg-buildpackage requires build-essential besides the Build-Depends.
packages=(cmake make g++ build-essential dpkg-dev debhelper)
if [ "$arch" != "$build_arch" ]; then
  packages+=("g++-$triple")
fi
scripts/install-deps.sh "${packages[@]}"

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
out="$PWD/build-package"
work="$out/src/$arch"
# dpkg-buildpackage works on a copy of the tree (tracked and new files, as
# they are now; in a tree without git, such as a release tarball, everything
# but the build trees) and writes its results beside it.
source="$work/jobqueue-provider-$version"
rm -rf "$work"
mkdir -p "$source"
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
  git ls-files -z --cached --others --exclude-standard |
    tar -C . --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$source" -xf -
else
  tar -C . --exclude='./build*' --exclude=./out --exclude=./.git --exclude=./fuzz/corpus-work -cf - . |
    tar -C "$source" -xf -
fi
[ -f "$source/debian/rules" ] || { echo "package.sh: copying the tree to $source failed" >&2; exit 1; }

cross=()
if [ "$arch" != "$build_arch" ]; then
  # The cross compilers are not a build dependency a native build has.
  cross=(--host-arch "$arch" --no-check-builddeps)
fi
(cd "$source" && dpkg-buildpackage --build=binary --no-sign -J"$(nproc)" "${cross[@]}" >"$work/build.log" 2>&1) || {
  tail -n 40 "$work/build.log" >&2
  echo "dpkg-buildpackage failed for $arch; the whole log: $work/build.log" >&2
  exit 1
}

for f in "$work"/jobqueue-provider*_"$version"_"$arch".*; do
  mv -f "$f" "$out/"
done
echo "$out/jobqueue-provider_${version}_$arch.deb"
