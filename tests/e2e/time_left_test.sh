#!/bin/bash
# Callers with a day or more of time, as boards give unlimited callers: /T:1440,
# /T:5000 and a DOOR.SYS with the largest seconds value chat on, with the time left
# on the status line (the @T macro) showing the real hours, until the sysop leaves.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require tmux
e2e_init time_left
e2e_start_server

# run NAME PATTERN ARGS...: the door in local mode with the time left in its
# welcome message; the status line must match PATTERN, the door must still be
# there a while later, and ESC must end it with code 0.
run() {
  local name=$1 pattern=$2 dir="$WORK/$1"
  shift 2
  mkdir -p "$dir"
  # Line 1: the door file's directory; line 3: the welcome message.
  awk 'NR == 1 { printf ".\r\n"; next } NR == 3 { printf "|11Time left @T\r\n"; next } { print }' \
    "$SOURCE_DIR/samples/natter1.cfg" > "$dir/NATTER1.CFG"
  cp "$SOURCE_DIR/samples/NATTER.ANS" "$dir/"
  printf 'COM0:\r\n0\r\n8\r\n1\r\nY\r\nY\r\nY\r\nY\r\nY\r\nJANE CALLER\r\nSpringfield\r\n\r\n\r\n\r\n30\r\n5\r\n12/21/26\r\n2147483647\r\n10\r\nGR\r\n' \
    > "$dir/DOOR.SYS"
  "${TM[@]}" new-session -d -s "$name" -x 80 -y 25 \
    "cd '$dir' && env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' HOME='$dir' TERM=tmux-256color LANG=C.UTF-8 \
     NATTER_SPEAKER=none '$PROGRAM' /P:0 /F:Jane Caller /G:Y $* 2> stderr; echo \$? > exit-code; sleep 30"
  e2e_wait_pane "$name" "Time left" 10 || fail "$name: no chat screen with the time left"
  e2e_shows "$name" "Time left $pattern" ||
    fail "$name: the time left reads '$(e2e_screen "$name" | grep -o 'Time left [^ ]*')', not /$pattern/"
  # A second and more later the chat is still on (the clock has been read again).
  e2e_wait_pane "$name" "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]" 5
  sleep 1.5
  [ -e "$dir/exit-code" ] && fail "$name: the door ended by itself: $(cat "$dir/stderr")"
  "${TM[@]}" send-keys -t "$name" Escape
  e2e_until 10 test -s "$dir/exit-code" || fail "$name: ESC did not end the door"
  [ "$(cat "$dir/exit-code" 2> /dev/null)" = 0 ] || fail "$name: exit code $(cat "$dir/exit-code")"
  grep -qa "exited Natterly" "$dir/NATTER.LOG" || fail "$name: the sysop's ESC was not logged"
}

run t1440 "(24:00:00|23:59:5[0-9])" /D:N /T:1440
run t5000 "(83:20:00|83:19:5[0-9])" /D:N /T:5000
run t1441 "(24:01:00|24:00:5[0-9])" /D:N /T:1441
# 596523 hours, all of them shown.
run doorsys "596523:14:0[0-7]" /D:G

e2e_done "time left e2e: all passed"
