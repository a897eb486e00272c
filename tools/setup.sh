#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for natter, in layers:
#   tools/setup.sh           to build and run the programs
#   tools/setup.sh --tests   and to run the tests (unit, end-to-end, benchmarks)
#   tools/setup.sh --fuzz    and to fuzz (clang and its sanitizer runtime)
# The options add up (--tests --fuzz is all of it). Quiet and quick when
# everything is there already.
set -euo pipefail

run_packages=(build-essential cmake ninja-build pkg-config git
              ncurses-base libtelnet-dev libasound2-dev)
# What the tests drive or compare against; add a package a test needs here.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev
               tmux socat telnet faketime sox procps python3 ansilove
               man-db dpkg-dev file systemd xinetd strace python3-pyte)
fuzz_packages=(clang libclang-rt-dev)

usage() {
  echo "usage: $0 [--tests] [--fuzz]" >&2
  exit 2
}
packages=("${run_packages[@]}")
for arg in "$@"; do
  case "$arg" in
    --tests) packages+=("${test_packages[@]}") ;;
    --fuzz) packages+=("${fuzz_packages[@]}") ;;
    *) usage ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
