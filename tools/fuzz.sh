#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds
# (default 30). A crash, or any report of UndefinedBehaviorSanitizer (which
# would otherwise print and go on), leaves its input in build-fuzz/ and fails the
# run.
set -euo pipefail
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1"
cd "$(dirname "$0")/.."
seconds="${1:-30}"
CC=clang CXX=clang++ tools/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNATTER_WERROR=ON \
  -DNATTER_FUZZ=ON -DNATTER_TESTS=OFF -DNATTER_BENCH=OFF
status=0
for target in build-fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="build-fuzz/corpus-$name"
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && cp -n fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  echo "-- $name"
  if ! (cd build-fuzz && "./$name" -max_total_time="$seconds" -print_final_stats=0 \
        -artifact_prefix="$PWD/$name-" "corpus-$name" 2>"$name.log" >/dev/null); then
    tail -40 "build-fuzz/$name.log"
    status=1
  else
    grep -E "^Done|#[0-9]+.*DONE" "build-fuzz/$name.log" | tail -1 || true
  fi
done
exit $status
