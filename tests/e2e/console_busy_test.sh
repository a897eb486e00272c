#!/bin/bash
# A door whose node's console socket is taken by another door. With a console on
# a terminal of its own it runs there without the socket and says so on that
# screen (a sysop trying the door locally as node 1 while a caller chats there;
# `./try-natter --local`, which names no node, takes a free one instead, as
# try_natter_test.sh shows). Without one it
# cannot run: the caller hears one plain sentence before the door ends with
# status 75, and the reason reaches the sysop: on standard error when that is a
# file, through syslog(3) when standard error is the caller's socket (the xinetd
# way), never on the caller's line. A NATTER_CONSOLE device the door's user may
# not open is named as such.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux setsid perl python3
e2e_init console_busy
BUSY="The sysop's chat is busy on this node; please try again later."

RUN="$WORK/run"
mkdir -p "$RUN"
cp "$SOURCE_DIR/samples/natter1.cfg" "$RUN/NATTER1.CFG"
cp "$SOURCE_DIR/samples/NATTER.ANS" "$SOURCE_DIR/samples/HELP.MSG" "$RUN/"

# The door on node 1: a caller chats, nobody attached.
e2e_pty_pair "$RUN/com1" "$RUN/caller" 2> /dev/null
cat "$RUN/caller" > "$RUN/seen" &
E2E_PIDS+=($!)
(cd "$RUN" && exec setsid env -i PATH="$PATH" HOME="$RUN" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
  NATTER_CONSOLE=attach NATTER_COM1="$RUN/com1" NATTER_SPEAKER=none LANG=C.UTF-8 \
  "$PROGRAM" /P:1 /N:1 /D:N /F:Jane Caller /G:Y /T:30 < /dev/null > /dev/null 2> "$RUN/first.err") &
E2E_PIDS+=($!)
e2e_wait_exists "$XDG_RUNTIME_DIR/natter/node1.sock" || fail "the first door offered no socket"
e2e_start_server

# The sysop tries the door locally as node 1 meanwhile: it runs, on its own terminal.
"${TM[@]}" new-session -d -s local -x 80 -y 25 \
  "cd '$RUN' && NATTER_SPEAKER=none '$PROGRAM' /N:1 /P:0 /T:30 /G:Y /F:Local Sysop; echo exit=\$?; sleep 30"
e2e_wait_pane local "node 1 already has a running door" ||
  fail "the local door did not say its socket is taken: $(e2e_screen local | head -3)"
e2e_shows local "not offered to natter --console" || fail "the local door did not say what that means"
e2e_wait_pane local "Chatting with Local Sysop" 15 || fail "the local door did not chat: $(e2e_screen local | head -3)"
"${TM[@]}" send-keys -t local -l "local words"
e2e_wait_pane_fixed local "local words" || fail "the local chat does not take keys"
"${TM[@]}" send-keys -t local Escape
e2e_wait_pane local "exit=0" || fail "the local door did not end well: $(e2e_screen local | tail -3)"
[ -S "$XDG_RUNTIME_DIR/natter/node1.sock" ] || fail "the local door removed the first door's socket"

# A second caller's door on the same node with nowhere to show its console: the
# caller is told, standard error (a file) says why, the status is 75.
e2e_pty_pair "$RUN/com2" "$RUN/caller2" 2> /dev/null
cat "$RUN/caller2" > "$RUN/seen2" &
E2E_PIDS+=($!)
(cd "$RUN" && env -i PATH="$PATH" HOME="$RUN" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" NATTER_COM1=stdio \
  NATTER_SPEAKER=none LANG=C.UTF-8 "$PROGRAM" /P:1 /N:1 /D:N /F:Bob Caller /G:Y /T:30 \
  < "$RUN/com2" > "$RUN/com2" 2> "$RUN/second.err")
status=$?
[ "$status" = 75 ] || fail "the second door on node 1 ended with $status"
e2e_wait_in_file "$RUN/seen2" "$BUSY" || fail "the second caller was not told: $(cat -v "$RUN/seen2")"
e2e_file_contains "$RUN/seen2" "already has" && fail "the caller was shown the sysop's reason"
e2e_file_contains "$RUN/second.err" "node 1 already has a running door" ||
  fail "standard error does not say why: $(cat "$RUN/second.err")"

# The xinetd way: the caller's socket is standard input, output and error. The
# caller gets the sentence alone; the reason goes to syslog. A private /dev/log
# in a mount namespace of this test's own stands in for the system's logger.
if [ "$(id -u)" = 0 ] && unshare -m true 2> /dev/null; then
  port=$(e2e_free_port)
  cat > "$WORK/xinetd.py" << 'EOF'
import os, socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(1)
c, _ = s.accept()
s.close()
for fd in (0, 1, 2):
    os.dup2(c.fileno(), fd)
os.execvp(sys.argv[2], sys.argv[2:])
EOF
  cat > "$WORK/syslog.py" << 'EOF'
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
open(sys.argv[1] + ".ready", "w").close()
while True:
    with open(sys.argv[1], "ab") as f:
        f.write(s.recv(8192) + b"\n")
EOF
  cat > "$WORK/inside.sh" << EOF
set -e
mkdir -p '$WORK/olddev'
mount --rbind /dev '$WORK/olddev'
mount -t tmpfs -o mode=755 tmpfs /dev
for n in null zero full random urandom tty ptmx; do touch /dev/\$n; mount --bind '$WORK/olddev/'\$n /dev/\$n; done
mkdir /dev/pts /dev/shm
mount --rbind '$WORK/olddev/pts' /dev/pts
mount --rbind '$WORK/olddev/shm' /dev/shm
ln -s /proc/self/fd /dev/fd
python3 '$WORK/syslog.py' '$WORK/syslog' &
while [ ! -e '$WORK/syslog.ready' ]; do sleep 0.05; done
cd '$RUN'
env -i PATH='$PATH' HOME='$RUN' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' NATTER_COM1=telnet-new-fd:0 \
  NATTER_SPEAKER=none LANG=C.UTF-8 python3 '$WORK/xinetd.py' $port '$PROGRAM' /P:1 /N:1 /T:30 /F:Guest Caller \
  || echo "status=\$?" > '$WORK/xinetd.status'
sleep 0.3
kill %1
EOF
  unshare -m --propagation private bash "$WORK/inside.sh" > "$WORK/inside.out" 2>&1 &
  inside=$!
  E2E_PIDS+=($inside)
  e2e_wait_listen "$port" || fail "the stand-in super-server does not listen: $(cat "$WORK/inside.out")"
  python3 - "$port" > "$WORK/xinetd.caller" << 'EOF'
import socket, sys
c = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
got = b""
while True:
    b = c.recv(4096)
    if not b:
        break
    got += b
sys.stdout.write(got.decode("latin-1"))
EOF
  wait "$inside"
  grep -qF "$BUSY" "$WORK/xinetd.caller" || fail "the xinetd caller was not told: $(cat -v "$WORK/xinetd.caller")"
  grep -qF "already has" "$WORK/xinetd.caller" && fail "the xinetd caller got the sysop's reason: $(cat -v "$WORK/xinetd.caller")"
  [ "$(cat "$WORK/xinetd.status" 2> /dev/null)" = "status=75" ] || fail "the xinetd door's status: $(cat "$WORK/xinetd.status" 2> /dev/null)"
  e2e_file_contains "$WORK/syslog" "node 1 already has a running door" ||
    fail "syslog did not get the reason: $(cat "$WORK/syslog" 2> /dev/null; cat "$WORK/inside.out")"
  e2e_file_matches "$WORK/syslog" 'natter\[[0-9]+\]:' || fail "the syslog line does not name natter"
  [ -e /dev/log ] || [ ! -e "$WORK/olddev/null" ] || fail "the private /dev leaked out of the namespace"
else
  echo "SKIP (part): syslog of a door under a super-server needs root and a mount namespace"
fi

# A console device the door's user may not open says whose it is.
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
  e2e_pty_pair "$RUN/tty2" "$RUN/tty2.other" 2> /dev/null
  chmod 600 "$(readlink -f "$RUN/tty2")"
  device=$(readlink -f "$RUN/tty2")
  mkdir -m 700 "$WORK/xdg4711"
  chown 4711 "$WORK/xdg4711"
  e2e_shared_copy "$PROGRAM"
  chmod 755 "$RUN"
  (cd "$RUN" && setpriv --reuid=4711 --regid=4711 --clear-groups -- env -i PATH="$PATH" HOME=/ \
    XDG_RUNTIME_DIR="$WORK/xdg4711" NATTER_CONSOLE="$device" NATTER_COM1=stdio NATTER_SPEAKER=none \
    "$SHARED" /P:1 /N:3 /T:30 /F:Guest Caller < /dev/null > "$WORK/device.out" 2> "$WORK/device.err")
  status=$?
  [ "$status" = 75 ] || fail "the door with another user's console device ended with $status"
  e2e_file_contains "$WORK/device.err" "NATTER_CONSOLE=$device belongs to root; the door runs as uid 4711" ||
    fail "the device's refusal says: $(cat "$WORK/device.err")"
else
  echo "SKIP (part): a console device of another user needs root"
fi

e2e_done "console busy: all passed"
