#!/usr/bin/env bash
# Runs a program built for the device under qemu-user with the loader and
# the libraries of one target tree only.
# Usage: scripts/run-on-target.sh ROOT LIBDIRS PROGRAM [ARG...]
#   ROOT     the target's root: a cross sysroot (/usr/aarch64-linux-gnu), a
#            Buildroot target/ directory, an extracted root file system;
#   LIBDIRS  its library directories, relative to ROOT, separated by colons
#            ("lib"; "lib:usr/lib"; "lib/aarch64-linux-gnu:usr/lib/aarch64-linux-gnu").
# The emulator is the one for PROGRAM's machine; files the program opens by
# absolute name are looked up in ROOT first (qemu's -L).
#
# The loader is ROOT's, started explicitly with --library-path LIBDIRS and
# --inhibit-cache. Left to itself, the emulated loader reads the machine's
# ld.so.cache and searches /lib/<multiarch> and /usr/lib/<multiarch> before
# ROOT's own directories: on a machine with Debian's libraries of the same
# architecture installed (libc6:arm64, which multiarch -dev packages bring),
# it loads that C library beside ROOT's loader, and programs that start a
# thread or a child hang.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 ROOT LIBDIRS PROGRAM [ARG...]" >&2
  exit 2
fi
root=${1%/} libdirs=$2 program=$3
shift 3

case "$(readelf -h "$program" | sed -n 's/^ *Machine: *//p')" in
  AArch64) qemu="qemu-aarch64" ;;
  ARM) qemu="qemu-arm" ;;
  *) echo "$0: $program is not an aarch64 or arm program" >&2; exit 2 ;;
esac

# The loader the program names, found in ROOT: an absolute link (as Debian's
# /lib/ld-linux-aarch64.so.1) points inside ROOT, not into this machine.
loader=$(readelf -l "$program" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]/\1/p')
[ -n "$loader" ] || { echo "$0: $program names no program interpreter" >&2; exit 2; }
for _ in $(seq 40); do
  [ -L "$root$loader" ] || break
  target=$(readlink "$root$loader")
  case "$target" in
    /*) loader=$target ;;
    *) loader="$(dirname "$loader")/$target" ;;
  esac
done
[ -f "$root$loader" ] || { echo "$0: no loader $loader in $root" >&2; exit 2; }

path=
IFS=: read -ra dirs <<<"$libdirs"
for dir in "${dirs[@]}"; do
  path="${path:+$path:}$root/$dir"
done

exec "$qemu" -L "$root" "$root$loader" --inhibit-cache --library-path "$path" "$program" "$@"
