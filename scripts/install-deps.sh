#!/usr/bin/env bash
# Installs the Debian packages a build needs, when they are missing.
# Usage: scripts/install-deps.sh [package ...]   (default: the build and test set)
set -euo pipefail

packages=("$@")
if [ ${#packages[@]} -eq 0 ]; then
  # locales: the locale sources localedef needs to make tr_TR.UTF-8 for the
  # locale tests; groff-base: groff, which checks the manual page. The tests
  # that need them are skipped without them.
  packages=(cmake make g++ binutils libgtest-dev libgmock-dev googletest locales groff-base)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
# Another program (a periodic upgrade, a second run of these scripts) may hold
# the package manager's locks for a while: wait for them, this long at most.
lock_wait=300
# apt-get update does not wait for the lock of the package lists (the
# timeout below is the dpkg lock's): it is tried again while that lock is held.
deadline=$((SECONDS + lock_wait))
until errors=$($sudo apt-get update -qq 2>&1 >/dev/null); do
  if ! grep -q 'Could not get lock' <<<"$errors" || [ "$SECONDS" -ge "$deadline" ]; then
    printf '%s\n' "$errors" >&2
    echo "install-deps.sh: apt-get update failed" >&2
    exit 1
  fi
  sleep 2
done
[ -z "$errors" ] || printf '%s\n' "$errors" >&2
$sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout="$lock_wait" "${missing[@]}"
