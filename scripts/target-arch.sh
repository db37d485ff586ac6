# Sourced by the scripts that build for or run on the device's processors:
# each architecture's GNU triple (Debian's cross compilers and sysroots,
# /usr/<triple>) and its qemu-user emulator.
triple_of() {
  case "$1" in
    aarch64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    *) echo "unknown architecture $1" >&2; return 2 ;;
  esac
}
qemu_of() {
  case "$1" in
    aarch64) echo qemu-aarch64 ;;
    armhf) echo qemu-arm ;;
    *) echo "unknown architecture $1" >&2; return 2 ;;
  esac
}
