#!/usr/bin/env bash
# Configures and builds a tree quietly: the output goes to DIR/build.log, whose
# path is printed, and is shown whole when configuring or building fails.
#   tools/build.sh DIR [CMAKE_OPTION...] [--target TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: $0 DIR [CMAKE_OPTION...] [--target TARGET...]" >&2; exit 2; }
dir=$1
shift
options=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = --target ]; then
    shift
    targets+=(--target "$@")
    break
  fi
  options+=("$1")
  shift
done
mkdir -p "$dir"
log=$(cd "$dir" && pwd)/build.log
echo "Building in $dir (log: $log)"
if ! { cmake -S . -B "$dir" -G Ninja "${options[@]}" &&
       cmake --build "$dir" --parallel "${targets[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "$0: the build failed; its output is above and in $log" >&2
  exit 1
fi
