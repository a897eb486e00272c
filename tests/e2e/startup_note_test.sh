#!/bin/bash
# A start-up note never holds the caller: a door with a terminal of its own whose
# run directory is open to every user (0755) tells the sysop on that terminal
# that its console is not offered, and the chat begins a few seconds later, or at
# a key, whichever is first: nobody presses a key here (an unattended console),
# and the caller on the line is served within those seconds all the same.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
source "$(dirname "$0")/lib.sh"
e2e_require tmux socat perl
e2e_init startup_note
e2e_start_server

DIR=$WORK/door
RUN=$WORK/run-open
mkdir "$DIR" && mkdir -m 755 "$RUN"
cp "$SOURCE/samples/natter1.cfg" "$DIR/NATTER1.CFG"
cp "$SOURCE/samples/NATTER.ANS" "$SOURCE/samples/HELP.MSG" "$DIR/"
e2e_pty_pair "$WORK/com1" "$WORK/caller"
cat "$WORK/caller" > "$WORK/seen" &
E2E_PIDS+=($!)
caller_got() { perl -pe 's/\e\[[0-9;?]*[A-Za-z]//g' "$WORK/seen" 2> /dev/null | grep -qF -- "$1"; }

"${TM[@]}" new-session -d -s e2e -x 80 -y 25 \
  "cd '$DIR' && NATTER_RUN_DIR='$RUN' NATTER_COM1='$WORK/com1' NATTER_SPEAKER=none '$BUILD/natter' /P:1 /N:1 /G:Y /T:30 /F:Jane Caller; echo rc=\$? > '$WORK/rc'; sleep 60"
e2e_wait_pane_fixed e2e "is not private" 10 || fail "the note is not on the door's terminal: $(e2e_screen e2e | grep .)"
e2e_shows_fixed e2e "any key goes on" && fail "the note asks for a key"
# Within the note's few seconds and a margin for a loaded machine; no key.
e2e_until 10 caller_got "Chatting with Jane Caller" || fail "the caller was not served without a key: $(wc -c < "$WORK/seen") bytes"
e2e_wait_pane_fixed e2e "Chatting with Jane Caller" 5 || fail "the chat screen did not follow the note"
"${TM[@]}" send-keys -t e2e Escape
e2e_wait_file "$WORK/rc" 10 || fail "ESC did not end the door"
[ "$(cat "$WORK/rc" 2> /dev/null)" = "rc=0" ] || fail "the door ended with $(cat "$WORK/rc" 2> /dev/null)"

e2e_done "start-up note e2e: all passed"
