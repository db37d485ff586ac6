#!/usr/bin/env bash
# Checks that scripts/run-on-target.sh loads the libraries of the tree it is
# given and nothing on the emulated loader's default path.
# Usage: scripts/run-on-target-test.sh WORKDIR [aarch64|armhf ...]
#
# A stand-in root holds a copy of the cross sysroot's libraries
# (/usr/<triple>/lib) and, in lib/<multiarch>, the directory where Debian's
# multiarch C library of the same architecture lives (libc6:arm64), an
# empty libc.so.6 that no loader can use. A small threaded program of the
# target must run through run-on-target.sh; started the plain way
# (qemu -L ROOT), the same program must fail on the stand-in, or the check
# would prove nothing. Changes nothing outside WORKDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/target-arch.sh

if [ $# -lt 2 ]; then
  echo "usage: $0 WORKDIR [aarch64|armhf ...]" >&2
  exit 2
fi
work=$1
mkdir -p "$work"
shift

for arch in "$@"; do
  triple=$(triple_of "$arch") && qemu=$(qemu_of "$arch") || exit 2
  root="$work/standin-root-$arch"
  rm -rf "$root"
  mkdir -p "$root/lib/$triple"
  cp -a "/usr/$triple/lib/." "$root/lib/"
  : >"$root/lib/$triple/libc.so.6"

  program="$work/threads-$arch"
  printf '%s\n' '#include <pthread.h>' '#include <stdio.h>' \
    'static void *run(void *arg) { return arg; }' \
    'int main(void) { pthread_t t; void *r; if (pthread_create(&t, 0, run, (void *)"ok")) return 1;' \
    '  pthread_join(t, &r); puts(r); return 0; }' >"$program.c"
  "$triple-gcc" -pthread -o "$program" "$program.c"

  if plain=$("$qemu" -L "$root" "$program" 2>&1); then
    echo "$arch: qemu -L did not reach the stand-in in $root/lib/$triple (it printed: $plain);" \
      "this check cannot show what it is for" >&2
    exit 1
  fi
  if ! out=$(scripts/run-on-target.sh "$root" lib "$program" 2>&1) || [ "$out" != ok ]; then
    echo "$arch: run-on-target.sh took a library from the loader's default path:" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "$arch: run-on-target.sh loads the tree's libraries only (qemu -L alone: ${plain%%$'\n'*})"
done
