#!/usr/bin/env bash
# Device builds for x86_64, aarch64 and armhf: ship-only (JOBQUEUE_BUILD_TESTS=OFF),
# MinSizeRel, installed with `cmake --install --strip`, with the C++ runtime
# shared (the default) and linked statically (JOBQUEUE_STATIC_RUNTIME=ON).
# Prints a table of the installed files' sizes and the libraries each needs
# (readelf -d NEEDED). Build trees: build-sizes/<arch>-<runtime>/.
# Extra arguments are passed to every configure (e.g. -DCIM_PREFIX=/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake make g++ binutils g++-aarch64-linux-gnu g++-arm-linux-gnueabihf

arches=(x86_64 aarch64 armhf)
runtimes=(shared static)
toolchain_of() {
  case "$1" in
    x86_64) echo "" ;;
    aarch64) echo "-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchains/aarch64-linux-gnu.cmake" ;;
    armhf) echo "-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchains/arm-linux-gnueabihf.cmake" ;;
  esac
}
readelf_of() {
  case "$1" in
    x86_64) echo readelf ;;
    aarch64) echo aarch64-linux-gnu-readelf ;;
    armhf) echo arm-linux-gnueabihf-readelf ;;
  esac
}

build() {  # arch runtime
  local dir="build-sizes/$1-$2" static=OFF toolchain
  [ "$2" = static ] && static=ON
  toolchain=$(toolchain_of "$1")
  rm -rf "$dir/stage"
  cmake -S . -B "$dir" ${toolchain:+"$toolchain"} -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DJOBQUEUE_BUILD_TESTS=OFF -DJOBQUEUE_SANITIZE=OFF -DJOBQUEUE_STATIC_RUNTIME="$static" \
    -DCIM_PREFIX=/usr/local/cim "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir" -j"$(nproc)" >>"$dir.log" 2>&1 &&
    DESTDIR="$PWD/$dir/stage" cmake --install "$dir" --prefix /usr --strip >>"$dir.log" 2>&1 ||
    { echo "build $1 $2 failed; log: $dir.log" >&2; return 1; }
}

mkdir -p build-sizes
pids=()
for arch in "${arches[@]}"; do
  for runtime in "${runtimes[@]}"; do
    build "$arch" "$runtime" "$@" & pids+=($!)
  done
done
for pid in "${pids[@]}"; do wait "$pid"; done

file_of() {  # arch runtime name
  find "build-sizes/$1-$2/stage" -name "$3" -type f | head -n 1
}
needed_of() {  # arch file
  "$(readelf_of "$1")" -d "$2" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' ' - | sed 's/ /, /g'
}

size_of() {  # arch file
  stat -c %s "$2"
}

table() {  # title column-alignment cell-function
  local header="| file | runtime |" rule="|---|---|" arch name runtime row
  for arch in "${arches[@]}"; do
    header+=" $arch |"
    rule+="$2|"
  done
  echo "$1"
  echo
  echo "$header"
  echo "$rule"
  for name in libcmpiKelmar_JobQueueProvider.so.1 jobqueue-config; do
    for runtime in "${runtimes[@]}"; do
      row="| \`$name\` | $runtime |"
      for arch in "${arches[@]}"; do
        row+=" $("$3" "$arch" "$(file_of "$arch" "$runtime" "$name")") |"
      done
      echo "$row"
    done
  done
}

table "Sizes in bytes, stripped:" ---: size_of
echo
table "Libraries needed (readelf -d, NEEDED):" --- needed_of
