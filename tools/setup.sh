#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for natter, in layers:
#   tools/setup.sh              to build and run the programs
#   tools/setup.sh --package    and to build the Debian package (cpack -G DEB)
#   tools/setup.sh --tests      and to run the tests (unit, end-to-end, benchmarks)
#   tools/setup.sh --fuzz       and to fuzz (clang and its sanitizer runtime)
#   tools/setup.sh --lint       and to check the formatting and analyse (tools/lint.sh)
#   tools/setup.sh --fresh-root and to make a fresh Debian root (tools/fresh-debian.sh)
#   tools/setup.sh --cross      and to build, test and package for arm64 and armhf
#                               (tools/cross-test.sh, tools/cross-package.sh)
# The options add up. Quiet and quick when everything is there already. Without
# root and without sudo it says what to run as root instead.
set -euo pipefail

run_packages=(build-essential cmake ninja-build pkg-config git
              ncurses-base libtelnet-dev libasound2-dev)
# The caller's side of ./try-natter, installed along with anything else; without
# it try-natter says how to connect with bash alone.
run_extras=(telnet)
# dpkg-shlibdeps works out the package's dependencies; CPack needs file too.
package_packages=(dpkg-dev file lintian)
# What the tests drive or compare against; add a package a test needs here.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev
               tmux socat telnet faketime sox procps python3 ansilove curl
               man-db systemd xinetd logrotate strace python3-pyte iproute2)
fuzz_packages=(clang libclang-rt-dev)
lint_packages=(clang-format clang-tidy python3)
fresh_packages=(debootstrap)
# The cross compilers, qemu to run what they build, and the libraries of both
# ARM architectures beside the machine's own (multiarch). tools/cross-lib.sh
# registers qemu with the kernel itself, where it can.
cross_arches=(arm64 armhf)
cross_packages=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user-static debootstrap)
cross_arch_packages=()
for a in "${cross_arches[@]}"; do
  # libstdc++6: the test programs link the shared C++ runtime, and run under qemu.
  cross_arch_packages+=("libtelnet-dev:$a" "libasound2-dev:$a" "libgtest-dev:$a" "libgmock-dev:$a"
                        "libstdc++6:$a")
done
# Daemons the tests start by themselves, and cron, which logrotate brings along
# on a machine without systemd as init: when this script installs one, itself or
# as another's dependency, it leaves it stopped and disabled, not serving on the
# tester's machine.
quiet_services=(xinetd cron)

usage() {
  echo "usage: $0 [--package] [--tests] [--fuzz] [--lint] [--fresh-root] [--cross]" >&2
  exit 2
}
packages=("${run_packages[@]}")
for arg in "$@"; do
  case "$arg" in
    --package) packages+=("${package_packages[@]}") ;;
    --tests) packages+=("${test_packages[@]}") ;;
    --fuzz) packages+=("${fuzz_packages[@]}") ;;
    --lint) packages+=("${lint_packages[@]}") ;;
    --fresh-root) packages+=("${fresh_packages[@]}") ;;
    --cross) cross=1 packages+=("${cross_packages[@]}" "${cross_arch_packages[@]}") ;;
    *) usage ;;
  esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
for p in "${run_extras[@]}"; do
  installed "$p" || [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
done

# Each command as root would type it, so that the same words serve for the
# one line printed when this script cannot become root.
commands=()
# apt serves another architecture's packages only once dpkg knows it.
if [ -n "${cross:-}" ]; then
  for a in "${cross_arches[@]}"; do
    dpkg --print-foreign-architectures | grep -qx "$a" || commands+=("dpkg --add-architecture $a")
  done
fi
commands+=("apt-get update -qq"
          "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ${missing[*]}")
for s in "${quiet_services[@]}"; do
  # One the machine had already is the machine's own business.
  installed "$s" && continue
  # update-rc.d disables for systemd as well; no init system (a container, a
  # chroot) has started nothing. A dependency may not have come at all.
  commands+=("[ ! -e /etc/init.d/$s ] || update-rc.d $s disable"
             "[ ! -e /etc/init.d/$s ] || { ! invoke-rc.d --quiet $s status >/dev/null 2>&1 || invoke-rc.d $s stop; }")
done

as_root=(bash -c)
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null; then
    joined=$(printf ' && %s' "${commands[@]}")
    echo "$0: not root and no sudo; as root, run: ${joined# && }" >&2
    exit 1
  fi
  as_root=(sudo bash -c)
fi
echo "Installing: ${missing[*]}"
for command in "${commands[@]}"; do
  "${as_root[@]}" "$command"
done
