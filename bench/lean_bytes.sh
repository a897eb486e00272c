#!/bin/sh
# Bytes on the caller's line per character typed, exact and lean, on three layouts
# (the sample configuration, boxes narrower than the screen in a frame with a split
# line under the cursor, boxes of one row) for code page 437 and UTF-8 callers, and
# whether lean left the same screen as exact at every wait on a VT-class terminal
# and on an ANSI-BBS one (no scroll region). A scripted chat of about 1500 typed
# characters, run in memory by lean_chat_test; "up" is the start-up screen's bytes.
# Usage: bench/lean_bytes.sh [BUILD_DIR]
set -eu
build=${1:-build}
test -x "$build/lean_chat_test" || { echo "lean_bytes.sh: build lean_chat_test in $build first" >&2; exit 2; }
NATTER_LEAN_BYTES=1 "$build/lean_chat_test" --gtest_filter='LeanChat.CostsLittlePerCharacterOnEveryLayout' |
  sed -n '/^layout/,/^\[/p' | grep -v '^\['
