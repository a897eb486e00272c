#!/bin/bash
# The door beside two floors (bench/floor_echo.c: the bare one, a poll/read/write
# echo to the caller, and the two-screen one, which writes each key to a second
# terminal standing for the sysop's console as well) on each kind of caller's line
# (pty, fd: socket, telnet-fd:, listen:, stdio), interleaved in one run: echo median
# and p99 with their ratios to both floors (the kind "tmux" with the door's console
# in a tmux pane), processor time and system calls per echo (strace -c -f), idle
# processor share and wake-ups
# per second, peak resident memory of the door (the default speaker) and of
# nattercfg with each library's share, and a 64 KiB paste's time and write count
# (strace -c) beside the floor's; then the caller's bytes with
# NATTER_CALLER_OUTPUT=exact and lean and a terminal emulator's verdict that both
# leave the same screen (bench/caller_bytes.py), lean's bytes on three layouts
# (bench/lean_bytes.sh, with the tests built), a 9600 bps line with both sides
# typing, exact and lean (bench/slow_line.py), a caller who stops reading and a
# console nobody reads, timed (bench/stalled_caller.py, bench/unread_console.py),
# and 50, 100 and 250 idle doors at once (bench/idle_scale.py).
# COMPARE_OTHER=PATH measures another build's natter beside, interleaved.
# Usage: bench/compare.sh [BUILD_DIR]   (COMPARE_CHARS, COMPARE_RATE, COMPARE_IDLE, COMPARE_KINDS)
set -eu
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SOURCE/build}" && pwd)
FLOOR=$(mktemp)
trap 'rm -f "$FLOOR"' EXIT
cc -O2 -o "$FLOOR" "$SOURCE/bench/floor_echo.c"
python3 "$SOURCE/bench/compare.py" "$BUILD" "$SOURCE" "$FLOOR"
echo
# The emulator is Debian's python3-pyte, for the system's python3.
PYTE=python3
python3 -c "import pyte" 2>/dev/null || PYTE=/usr/bin/python3
"$PYTE" "$SOURCE/bench/caller_bytes.py" "$BUILD" "$SOURCE"
echo
# Lean's bytes on three layouts and two character sets, with both emulators' verdicts.
if [ -x "$BUILD/lean_chat_test" ]; then
  "$SOURCE/bench/lean_bytes.sh" "$BUILD"
  echo
fi
"$PYTE" "$SOURCE/bench/slow_line.py" "$BUILD" "$SOURCE"
echo
python3 "$SOURCE/bench/stalled_caller.py" "$BUILD" "$SOURCE"
echo
python3 "$SOURCE/bench/unread_console.py" "$BUILD" "$SOURCE"
echo
# COMPARE_SCALE=0 leaves out the run of many idle doors (some minutes).
if [ "${COMPARE_SCALE:-1}" != 0 ]; then
  python3 "$SOURCE/bench/idle_scale.py" "$BUILD" "$SOURCE"
fi
