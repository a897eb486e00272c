#!/bin/bash
# A caller who stops reading: a telnet caller with a 2 KiB receive window types 3000
# lines at the door and never reads what comes back. The sysop's keys still show on
# the sysop's screen, ESC still ends the door, and the chat log holds every row the
# door finished, in order.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require tmux python3
e2e_init stalled

cp "$SOURCE_DIR/samples/natter1.cfg" "$WORK/NATTER1.CFG"
cp "$SOURCE_DIR/samples/NATTER.ANS" "$WORK/"

# The caller: a small receive window set before connecting, 3000 lines sent as the
# door takes them, nothing ever read; it stays connected until the script ends.
cat > "$WORK/caller.py" << 'PY'
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
for _ in range(200):
    try:
        s.connect(("127.0.0.1", int(sys.argv[1])))
        break
    except OSError:
        time.sleep(0.05)
s.setblocking(False)
data = b"".join(b"line %d\r" % n for n in range(1, 3001))
sent = 0
while True:
    try:
        sent += s.send(data[sent:sent + 4096]) if sent < len(data) else 0
    except BlockingIOError:
        pass
    except OSError:
        break
    open(sys.argv[2], "w").write(str(sent))
    time.sleep(0.01)
PY

e2e_start_server
"${TM[@]}" new-session -d -s stalled -x 80 -y 25 \
  "cd '$WORK' && env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' HOME='$WORK' TERM=tmux-256color LANG=C.UTF-8 \
   NATTER_COM1='listen:0' NATTER_SPEAKER=none \
   '$PROGRAM' /P:1 /D:N /F:Jane Caller /G:Y /T:30 2> stderr; echo \$? > exit-code; sleep 30"
PORT=$(e2e_listen_port stalled) || fail "the door never listened"
e2e_background python3 "$WORK/caller.py" "$PORT" "$WORK/sent"

e2e_wait_pane stalled "Chatting with Jane Caller" 10 || fail "no chat screen"
e2e_wait_pane stalled "line [0-9]+" 10 || fail "the caller's lines never showed"
# The caller's output has long filled its window by now.
e2e_until 10 e2e_file_matches "$WORK/sent" '^[0-9]{5,}' || fail "the caller's lines were not taken"

"${TM[@]}" send-keys -t stalled -l "sysop still here"
e2e_wait_pane_fixed stalled "sysop still here" 5 || fail "the sysop's keys did not show"
"${TM[@]}" send-keys -t stalled Enter
"${TM[@]}" send-keys -t stalled -l "and again"
e2e_wait_pane_fixed stalled "and again" 5 || fail "the sysop's later keys did not show"
"${TM[@]}" send-keys -t stalled Escape
e2e_wait_exists "$WORK/exit-code" 5 || fail "ESC did not end the door"
[ "$(cat "$WORK/exit-code" 2> /dev/null)" = 0 ] || fail "exit code $(cat "$WORK/exit-code" 2> /dev/null)"

# Every row the door finished is in the log, the caller's in the order typed.
LC_ALL=C grep -qa "sysop still here" "$WORK/NATTER.LOG" || fail "the sysop's row is not in the log"
LC_ALL=C grep -ao 'line [0-9]*' "$WORK/NATTER.LOG" | awk '{ print $2 }' > "$WORK/rows"
rows=$(wc -l < "$WORK/rows")
[ "$rows" -ge 10 ] || fail "only $rows of the caller's rows are in the log"
awk 'NR != $1 { bad = 1 } END { exit bad }' "$WORK/rows" || fail "the caller's rows in the log are not 1, 2, 3, ..."

e2e_done "stalled caller: the sysop kept the door, $rows caller rows logged in order"
