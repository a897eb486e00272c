#!/bin/bash
# A caller whose terminal ends a line with CR LF, on a pty: each row ends once, no
# row starts with the LF (neither in the chat log nor as a blank first cell in the
# User Box), and an LF typed on its own is still a character of the row.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux
e2e_init crlf
e2e_start_server

RUN="$WORK/run"
mkdir -p "$RUN"
cp "$SOURCE_DIR/samples/natter1.cfg" "$RUN/NATTER1.CFG"
cp "$SOURCE_DIR/samples/NATTER.ANS" "$RUN/"
e2e_pty_pair "$RUN/com1" "$RUN/caller" 2> "$RUN/socat.err"
cat "$RUN/caller" > /dev/null 2>&1 &
E2E_PIDS+=($!)
"${TM[@]}" new-session -d -s crlf -x 80 -y 25 \
  "cd '$RUN' && env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' HOME='$RUN' TERM=tmux-256color LANG=C.UTF-8 \
   NATTER_COM1='$RUN/com1' NATTER_SPEAKER=none \
   '$PROGRAM' /P:1 /D:N /F:Jane Caller /G:Y /T:30 2> stderr; echo \$? > exit-code; sleep 30"
e2e_wait_pane crlf "Chatting with Jane Caller" 10 || fail "no chat screen"

printf 'first row\r\nsecond row\r\n' > "$RUN/caller"
e2e_wait_in_file "$RUN/NATTER.LOG" "second row" 10 || fail "the caller's rows were not logged"
# The User Box starts on row 13; the row after it must start with the text too.
e2e_wait_pane crlf "^second row" 10 || fail "the second row does not start in the box's first column"
printf 'a\nb\r\n/q\r\n' > "$RUN/caller"
e2e_until 10 test -s "$RUN/exit-code" || fail "/q did not end the door"
[ "$(cat "$RUN/exit-code" 2> /dev/null)" = 0 ] || fail "exit code $(cat "$RUN/exit-code")"

# The whole log as one record (-z), so that a pattern can take in line ends.
logged() { LC_ALL=C grep -qazP "$1" "$RUN/NATTER.LOG"; }
logged '\e\[[0-9;]*m\n' && fail "a logged row starts with an LF"
# Each row after its colour prefix and ended by CR LF; the lone LF stays in its row.
for row in 'first row' 'second row' 'a\nb' '/q'; do
  logged "\\e\\[[0-9;]*m$row\\r\\n" || fail "the row '$row' is not logged as it was typed"
done

e2e_done "CR LF caller e2e: all passed"
