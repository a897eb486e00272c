#!/usr/bin/env bash
# Builds natter for an ARM architecture with the cross compiler (warnings as
# errors, the tests, no benchmarks: their timings mean nothing under emulation),
# runs every unit test under qemu-user, then the end-to-end tests that show a
# chat end to end with the ARM programs: a local chat, a telnet caller, callers
# on a pty, an attached console, nattercfg saving a file. The end-to-end tests
# run the programs as if native, through qemu registered with binfmt_misc; where
# that cannot be (no binfmt_misc in a container), only the unit tests run, and
# the script says so.
#   tools/cross-test.sh ARCH [BUILD_DIR]     ARCH: arm64 or armhf
# Needs tools/setup.sh --cross --tests. BUILD_DIR defaults to build-ARCH.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/cross-lib.sh
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 ARCH [BUILD_DIR]" >&2; exit 2; }
arch=$1
build=${2:-build-$arch}
cross_arch "$arch"

# What shows a chat end to end and runs as well under qemu as natively: the
# scripts that limit the address space (qemu's code cache does not fit) or speed
# the clock up with faketime (a library of this machine's architecture) stay out.
e2e_tests=(time_left chat crlf_caller caller_escapes help_forms telnet utf8_caller
           console_attach multinode_log nattercfg)

begun=$SECONDS
tools/build.sh "$build" -DCMAKE_TOOLCHAIN_FILE="$CROSS_TOOLCHAIN" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNATTER_TESTS=ON -DNATTER_WERROR=ON -DNATTER_BENCH=OFF
file "$build/natter" | sed 's/, BuildID.*//'
echo "built in $((SECONDS - begun)) s"

# The doors the tests start offer their consoles in a directory of this run's
# own; the tests choose their own places below it.
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/natter-cross-$arch.XXXXXX")
trap 'rm -rf "$run_dir"' EXIT
export XDG_RUNTIME_DIR=$run_dir
unset NATTER_RUN_DIR

echo "== $arch: unit tests under $CROSS_QEMU"
begun=$SECONDS
# Half the machine's processors: qemu translates every program as it starts,
# and the tests' deadlines are those of a native run.
jobs=$(( $(nproc) > 3 ? $(nproc) / 2 : 1 ))
status=0
log=$build/unit-tests.log
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" -L unit > "$log" 2>&1 || status=1
# Every test not passed with its output; the summary.
if [ $status -ne 0 ]; then
  grep -vE '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed )' "$log"
else
  grep -E '^[0-9]+% tests passed|\((Skipped|Not Run)\)$' "$log" || true
fi
echo "unit tests in $((SECONDS - begun)) s"

if ! cross_binfmt; then
  echo "== $arch: end-to-end tests NOT run: $CROSS_NO_BINFMT; the unit tests ran through CMAKE_CROSSCOMPILING_EMULATOR alone"
  exit $status
fi
echo "== $arch: end-to-end tests with the $arch programs (qemu through binfmt_misc)"
begun=$SECONDS
failed=()
for test in "${e2e_tests[@]}"; do
  script=tests/e2e/${test}_test.sh
  log=$build/e2e-$test.log
  if timeout 600 bash "$script" "$build" . > "$log" 2>&1; then
    echo "passed: $test ($(grep -E 'passed' "$log" | tail -1))"
  else
    echo "FAILED: $test; its output:"
    sed 's/^/  /' "$log"
    failed+=("$test")
  fi
done
echo "end-to-end tests in $((SECONDS - begun)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "$0: $arch: end-to-end tests failed: ${failed[*]}" >&2
  status=1
fi
exit $status
