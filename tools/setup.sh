#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, run and test natter.
# Quiet and quick when everything is there already.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config git
          libncurses-dev libtelnet-dev libasound2-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          clang libclang-rt-14-dev
          tmux socat faketime telnet sox procps)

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
