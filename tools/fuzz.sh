#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds
# (default 30; 0 runs each input of the seeds and the corpus once), all of them
# or the ones named.
#   tools/fuzz.sh [--update-seeds] [SECONDS [TARGET...]]
# Each run starts from fuzz/seeds/<target>/, which it only reads; what it finds
# goes to build-fuzz/corpus-<target>/, kept from run to run. With --update-seeds,
# the fewest inputs of that corpus that reach code the seeds do not are then
# added to fuzz/seeds/<target>/ (a libFuzzer merge by edges, not by how often
# each is run, which would keep nearly every input), to be committed.
# A crash, or any report of UndefinedBehaviorSanitizer (which would otherwise
# print and go on), leaves its input in build-fuzz/ and fails the run.
set -euo pipefail
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1"
cd "$(dirname "$0")/.."
root=$PWD
update_seeds=0
if [ "${1:-}" = --update-seeds ]; then
  update_seeds=1
  shift
fi
seconds="${1:-30}"
[ $# -gt 0 ] && shift
length=(-max_total_time="$seconds")
[ "$seconds" = 0 ] && length=(-runs=0)
# The screen's and the random generator's inner loops, and the targets' own
# checks, go without coverage feedback (fuzz/coverage_ignore.txt says why).
CC=clang CXX=clang++ tools/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNATTER_WERROR=ON \
  -DNATTER_FUZZ=ON -DNATTER_TESTS=OFF -DNATTER_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize-coverage-ignorelist=$root/fuzz/coverage_ignore.txt"
targets=()
if [ $# -gt 0 ]; then
  for name in "$@"; do targets+=("build-fuzz/$name"); done
else
  targets=(build-fuzz/*_fuzz)
fi
count() { find "$1" -maxdepth 1 -type f | wc -l; }
status=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [ ! -x "$target" ]; then
    echo "$0: no fuzz target $name" >&2
    status=1
    continue
  fi
  corpus="build-fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("$root/fuzz/seeds/$name")
  echo "-- $name"
  # libFuzzer writes what it finds to the first directory only.
  if ! (cd build-fuzz && "./$name" "${length[@]}" -print_final_stats=1 \
        -artifact_prefix="$root/build-fuzz/$name-" "corpus-$name" "${seeds[@]}" \
        2>"$name.log" >/dev/null); then
    tail -40 "build-fuzz/$name.log"
    status=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/$name.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "build-fuzz/$name.log")
  if [ "$seconds" = 0 ]; then
    echo "$runs inputs run once"
  else
    echo "$runs inputs in $seconds s ($rate a second), $(count "$corpus") in its corpus"
  fi
  if [ "$update_seeds" = 1 ]; then
    mkdir -p "fuzz/seeds/$name"
    before=$(count "fuzz/seeds/$name")
    if ! (cd build-fuzz && "$root/build-fuzz/$name" -merge=1 -use_counters=0 "$root/fuzz/seeds/$name" \
          "corpus-$name" >"$name-merge.log" 2>&1); then
      tail -20 "build-fuzz/$name-merge.log"
      status=1
      continue
    fi
    # A merge whose inner runs never started still ends well, with nothing merged.
    if ! grep -q "^MERGE-INNER" "build-fuzz/$name-merge.log"; then
      tail -20 "build-fuzz/$name-merge.log"
      status=1
      continue
    fi
    echo "fuzz/seeds/$name: $before inputs, now $(count "fuzz/seeds/$name")" \
      "($(find "fuzz/seeds/$name" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }') bytes)"
  fi
done
exit $status
