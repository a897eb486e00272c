#!/bin/bash
# The door beside the floor (a bare poll/read/write echo, bench/floor_echo.c) on each
# kind of caller's line (pty, fd: socket, telnet-fd:, listen:, stdio), interleaved in
# one run: echo median and p99 with their ratios, idle processor share and wake-ups
# per second, peak resident memory of the door and of nattercfg, and a 64 KiB
# paste's time and write count (strace -c) beside the floor's; then a caller who stops
# reading and a console nobody reads, timed (bench/stalled_caller.py,
# bench/unread_console.py).
# Usage: bench/compare.sh [BUILD_DIR]   (COMPARE_CHARS, COMPARE_RATE, COMPARE_IDLE, COMPARE_KINDS)
set -eu
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SOURCE/build}" && pwd)
FLOOR=$(mktemp)
trap 'rm -f "$FLOOR"' EXIT
cc -O2 -o "$FLOOR" "$SOURCE/bench/floor_echo.c"
python3 "$SOURCE/bench/compare.py" "$BUILD" "$SOURCE" "$FLOOR"
echo
python3 "$SOURCE/bench/stalled_caller.py" "$BUILD" "$SOURCE"
echo
python3 "$SOURCE/bench/unread_console.py" "$BUILD" "$SOURCE"
