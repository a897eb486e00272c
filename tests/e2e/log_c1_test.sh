#!/bin/bash
# The chat log replayed through a terminal emulator that honours C1 controls
# (pyte), read as UTF-8 and as Latin-1: a caller's 8-bit CSI and OSC and their
# UTF-8 forms, in the typed text and in the caller's name, play nothing, and the
# code page 437 letters among 0x80-0x9F stay in the log as they were typed.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux
/usr/bin/python3 -c 'import pyte' 2> /dev/null || { echo "SKIP: python3-pyte is not installed"; exit 0; }
e2e_init log_c1
e2e_start_server

RUN="$WORK/run"
mkdir -p "$RUN"
cp "$SOURCE_DIR/samples/natter1.cfg" "$RUN/NATTER1.CFG"
cp "$SOURCE_DIR/samples/NATTER.ANS" "$RUN/"
# The caller's name as a board would pass it, with an 8-bit CSI in it.
printf 'Jane\x9b2JCaller\n' > "$RUN/name"
e2e_pty_pair "$RUN/com1" "$RUN/caller" 2> "$RUN/socat.err"
cat "$RUN/caller" > /dev/null 2>&1 &
E2E_PIDS+=($!)
"${TM[@]}" new-session -d -s c1 -x 80 -y 25 \
  "cd '$RUN' && env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' HOME='$RUN' TERM=tmux-256color LANG=C.UTF-8 \
   NATTER_COM1='$RUN/com1' NATTER_SPEAKER=none \
   '$PROGRAM' /P:1 /D:N \"/F:\$(cat name)\" /G:Y /T:30 2> stderr; echo \$? > exit-code; sleep 30"
e2e_wait_pane c1 "Chatting with Jane" 10 || fail "no chat screen: $(cat "$RUN/stderr")"

printf 'before\r' > "$RUN/caller"
printf 'x\x9b2Jy\r' > "$RUN/caller"
printf '\x9d0;TITLE\x9cz\r' > "$RUN/caller"
printf 'u\xc2\x9b2Jv\xc2\x9d0;T2\xc2\x9c\r' > "$RUN/caller"
printf 'caf\x82 na\x84ve \x85 \x8d \x90q\r' > "$RUN/caller"
printf 'after\r' > "$RUN/caller"
e2e_wait_in_file "$RUN/NATTER.LOG" "after" 10 || fail "the caller's lines were not logged"
"${TM[@]}" send-keys -t c1 Escape
e2e_until 10 test -s "$RUN/exit-code" || fail "ESC did not end the door"

/usr/bin/python3 "$(dirname "$0")/log_replay.py" "$RUN/NATTER.LOG" || fail "the log played something"
# The letters stay; what opens a sequence is written as cat -v writes it.
e2e_file_contains "$RUN/NATTER.LOG" $'caf\x82 na\x84ve \x85 \x8d M-^Pq' ||
  fail "the code page 437 letters were not logged as typed: $(cat -v "$RUN/NATTER.LOG")"
e2e_file_contains "$RUN/NATTER.LOG" 'xM-^[2Jy' || fail "the 8-bit CSI is not shown: $(cat -v "$RUN/NATTER.LOG")"
grep -qaiF 'JaneM-^[2JCaller' "$RUN/NATTER.LOG" || fail "the name's CSI is not shown"
LC_ALL=C grep -qaP '[\x90\x98\x9b-\x9f]|\xc2[\x80-\x9f]' "$RUN/NATTER.LOG" &&
  fail "a C1 sequence byte reached the log: $(cat -v "$RUN/NATTER.LOG")"

e2e_done "C1 log e2e: all passed"
