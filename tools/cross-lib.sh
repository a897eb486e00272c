# Shared by tools/cross-test.sh and tools/cross-package.sh (sourced): what each
# ARM architecture is called by Debian, GCC, qemu and our toolchain files, and
# qemu-user registered with the kernel (binfmt_misc) so that ARM programs run as
# if native, which the end-to-end tests and a foreign root need.

# cross_arch ARCH: sets CROSS_TRIPLET, CROSS_QEMU, CROSS_TOOLCHAIN and
# CROSS_BINFMT (the name of qemu's binfmt entry) for arm64 or armhf.
cross_arch() {
  case $1 in
    arm64) CROSS_TRIPLET=aarch64-linux-gnu CROSS_BINFMT=qemu-aarch64 CROSS_TOOLCHAIN=aarch64 ;;
    armhf) CROSS_TRIPLET=arm-linux-gnueabihf CROSS_BINFMT=qemu-arm CROSS_TOOLCHAIN=armhf ;;
    *) echo "$0: no such architecture: $1 (arm64 or armhf)" >&2; return 2 ;;
  esac
  CROSS_QEMU=$CROSS_BINFMT-static
  CROSS_TOOLCHAIN=cmake/toolchain-$CROSS_TOOLCHAIN.cmake
}

# cross_binfmt: true when a program of the architecture cross_arch named runs
# as if native; mounts binfmt_misc and registers qemu's entry (from its package's
# binfmt.d file) when they are missing and this is root. Says why when it cannot.
cross_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc conf=/usr/lib/binfmt.d/$CROSS_BINFMT.conf
  if [ ! -e "$dir/register" ] && [ "$(id -u)" -eq 0 ]; then
    mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null || true
  fi
  if [ ! -e "$dir/$CROSS_BINFMT" ] && [ -w "$dir/register" ] && [ -f "$conf" ]; then
    grep -v '^#' "$conf" > "$dir/register" 2>/dev/null || true
  fi
  [ -e "$dir/$CROSS_BINFMT" ] && [ "$(head -1 "$dir/$CROSS_BINFMT")" = enabled ] && return 0
  if [ ! -e "$dir/register" ]; then
    CROSS_NO_BINFMT="binfmt_misc is not mounted at $dir and cannot be mounted here"
  else
    CROSS_NO_BINFMT="qemu's $CROSS_BINFMT entry is not enabled in binfmt_misc and cannot be registered here"
  fi
  return 1
}
