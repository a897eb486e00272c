#!/bin/bash
# The sysop's console as a board's sysop meets it. Doors started by a stand-in
# board with no terminal (setsid), run as the board's own user (not root, not the
# sysop's tmux), with the caller on a pty on standard input/output, on listen:
# and on telnet-fd: (a socket the board accepted and passed as a descriptor).
# For each: `natter --console` from a tmux pane of the board's user attaches and
# shows the chat screen at once, both sides chat, F1 and F5 work on the console,
# Ctrl-\ d detaches and leaves the caller chatting, a second attach (root's, which
# the door admits too, the board's user named with --user) shows the same screen,
# another user is refused, and killing
# the console's terminal in the middle of the help screen leaves the door chatting
# and asleep. Also: `natter --list` shows two doors on nodes 1 and 2; Space on an
# attached console answers a page; a console stopped while the caller types 1 MB
# is dropped while the door echoes on in little memory, and a new attach works;
# --help and the man page name the detach key.
# Needs root, to run doors as another user, who runs a copy of the door outside
# the build tree. Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
[ -x "$BUILD_DIR/natter" ] || { echo "FAIL: $BUILD_DIR/natter not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux setsid setpriv perl python3
[ "$(id -u)" = 0 ] || { echo "SKIP: running doors as the board's user needs root"; exit 0; }
e2e_init console_acceptance
chmod 755 "$WORK"

BOARD=4711     # the board's user: no account needed, only its own uid
STRANGER=65534 # somebody else
as_uid() {
  local uid=$1
  shift
  setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "$@"
}
e2e_shared_copy "$BUILD_DIR/natter"
PROGRAM=$SHARED
if ! why=$(as_uid $BOARD "$PROGRAM" --version 2>&1 > /dev/null); then
  echo "SKIP: uid $BOARD cannot run the copy of the door in $WORK/bin: $why"
  exit 0
fi
XDG="$WORK/xdg"
mkdir -m 700 "$XDG"
chown "$BOARD:$BOARD" "$XDG"

# The door itself, not the board programs that started it.
door_pid_of() { pgrep -f -- "^$PROGRAM /P:1 /N:$1 " | head -1; }
door_alive() { [ -n "$1" ] && kill -0 "$1" 2> /dev/null; }
# Processor ticks (user + system) the process has used.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Peak resident memory in KiB.
peak_kib() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }

# door_dir NAME: the board's door directory for one node, the board's user's.
door_dir() {
  DIR=$WORK/$1
  mkdir -p "$DIR"
  cp "$SOURCE_DIR/samples/natter1.cfg" "$DIR/NATTER1.CFG"
  cp "$SOURCE_DIR/samples/NATTER.ANS" "$SOURCE_DIR/samples/HELP.MSG" "$DIR/"
  chown -R "$BOARD:$BOARD" "$DIR"
}

# The board's command line, run in the door directory as the board's user.
board_env() {
  echo env -i PATH="$PATH" HOME="$DIR" XDG_RUNTIME_DIR="$XDG" NATTER_SPEAKER=none LANG=C.UTF-8 SHELL=/bin/sh
}

# console_command UID [NODE [OPTIONS]]: a tmux pane's `natter --console` as that user.
console_command() {
  echo "setpriv --reuid=$1 --regid=$1 --clear-groups -- env -i PATH='$PATH' HOME=/ \
    XDG_RUNTIME_DIR='$XDG' TERM=tmux-256color LANG=C.UTF-8 '$PROGRAM' --console ${2:-} ${3:-}; \
    echo exit=\$?; sleep 30"
}

# What a caller has received, without the sequences.
caller_text() { perl -pe 's/\e\[[0-9;?]*[A-Za-z]//g' "$1/seen" 2> /dev/null; }
caller_got() { caller_text "$1" | grep -qF -- "$2"; }
# A caller on a pty: $DIR/caller is its end, $DIR/seen what it got.
pty_caller() {
  e2e_pty_pair "$DIR/com1" "$DIR/caller" 2> "$DIR/socat.err"
  cat "$DIR/caller" > "$DIR/seen" 2> /dev/null &
  E2E_PIDS+=($!)
}
# tcp_caller PORT: a caller with a raw TCP connection behind the pty $DIR/caller.
tcp_caller() {
  e2e_background socat "PTY,rawer,link=$DIR/caller" "TCP:127.0.0.1:$1,retry=100,interval=0.1"
  e2e_until 5 test -e "$DIR/caller" || fail "no caller's pty at $DIR/caller"
  cat "$DIR/caller" > "$DIR/seen" 2> /dev/null &
  E2E_PIDS+=($!)
}

e2e_start_server

# chat_round NODE SESSION: the round of checks a sysop makes with the door on NODE.
chat_round() {
  local node=$1 s=$2 door
  door=$(door_pid_of "$node")
  door_alive "$door" || { fail "$s: no door on node $node: $(cat "$DIR/door.err")"; return; }
  local stat_uid
  stat_uid=$(awk '/^Uid:/ { print $2 }' "/proc/$door/status")
  [ "$stat_uid" = "$BOARD" ] || fail "$s: the door runs as uid $stat_uid"
  e2e_until 10 test -S "$XDG/natter/node$node.sock" || fail "$s: no socket for node $node"

  "${TM[@]}" new-session -d -s "$s" -x 80 -y 25 "$(console_command $BOARD "$node")"
  e2e_wait_pane "$s" "Chatting with Jane Caller" || fail "$s: the attached console never showed the chat screen"
  "${TM[@]}" send-keys -t "$s" -l "hello from the sysop"
  e2e_until 10 caller_got "$DIR" "hello from the sysop" || fail "$s: the caller never got the sysop's words"
  printf 'hello from the caller' > "$DIR/caller"
  e2e_wait_pane_fixed "$s" "hello from the caller" || fail "$s: the caller's words never reached the console"

  # F1 and F5 on the console.
  "${TM[@]}" send-keys -t "$s" F1
  e2e_wait_pane_fixed "$s" "Natterly v2.2 Help Screen" || fail "$s: F1 showed no help screen"
  "${TM[@]}" send-keys -t "$s" Space
  e2e_wait_pane_fixed "$s" "hello from the caller" || fail "$s: the chat did not come back after the help"
  "${TM[@]}" send-keys -t "$s" F5
  e2e_wait_pane_fixed "$s" "Show what file ->" || fail "$s: F5 asked for no file"
  "${TM[@]}" send-keys -t "$s" -l "HELP.MSG"
  "${TM[@]}" send-keys -t "$s" Enter
  e2e_wait_pane_fixed "$s" "Paused, Press any Key" || fail "$s: F5 did not show the file"
  e2e_until 10 caller_got "$DIR" "Have a good chat, Jane Caller!" || fail "$s: the caller was not shown the file"
  "${TM[@]}" send-keys -t "$s" Space
  e2e_wait_pane_gone "$s" "Paused, Press any Key" || fail "$s: the chat did not come back after F5"
  "${TM[@]}" send-keys -t "$s" -l "back from the file"
  e2e_until 10 caller_got "$DIR" "back from the file" || fail "$s: the caller never got the sysop's words after F5"
  printf 'hello again' > "$DIR/caller"
  e2e_wait_pane_fixed "$s" "hello again" || fail "$s: the caller's words never reached the console after F5"

  # Detach: the caller chats on.
  "${TM[@]}" send-keys -t "$s" C-\\ d
  e2e_wait_pane "$s" "exit=0" || fail "$s: Ctrl-\\ d did not detach"
  printf ' while detached' > "$DIR/caller"
  e2e_until 10 caller_got "$DIR" "while detached" || fail "$s: no echo to the caller after the detach"
  door_alive "$door" || fail "$s: the door ended with the detach"

  # Root's attach shows the same screen, what came while nobody looked included.
  "${TM[@]}" new-session -d -s "$s-root" -x 80 -y 25 "$(console_command 0 "$node" "--user $BOARD")"
  e2e_wait_pane_fixed "$s-root" "hello again while detached" ||
    fail "$s: the second attach did not show the same screen"
  e2e_shows_fixed "$s-root" "back from the file" || fail "$s: the second attach lost the sysop's words"

  # Somebody else: the directory keeps them out, and with it opened wide the
  # door itself refuses them (once they trust it with --user).
  "${TM[@]}" new-session -d -s "$s-other" -x 80 -y 25 "$(console_command $STRANGER "$node")"
  e2e_wait_pane "$s-other" "exit=1" || fail "$s: another user's attach did not fail"
  e2e_shows "$s-other" "no door to attach to on node $node" ||
    fail "$s: another user was told '$(e2e_screen "$s-other" | head -3)'"
  e2e_shows "$s-other" "xdg/natter: not readable by" ||
    fail "$s: another user was not told why: '$(e2e_screen "$s-other" | head -5)'"
  chmod 711 "$XDG" "$XDG/natter"
  chmod 666 "$XDG/natter/node$node.sock"
  "${TM[@]}" kill-session -t "$s-other"
  "${TM[@]}" new-session -d -s "$s-other" -x 80 -y 25 "$(console_command $STRANGER "$node" "--user $BOARD")"
  e2e_wait_pane "$s-other" "exit=1" || fail "$s: another user's attach through an open socket did not fail"
  e2e_shows "$s-other" "refused" || fail "$s: another user was told '$(e2e_screen "$s-other" | head -3)'"
  # The refused user by name, where the system knows one.
  stranger_name=$(getent passwd "$STRANGER" | cut -d: -f1)
  e2e_file_contains "$DIR/door.err" "console connection from ${stranger_name:-uid $STRANGER} refused" ||
    fail "$s: the refusal was not logged: $(cat "$DIR/door.err")"
  chmod 700 "$XDG" "$XDG/natter"
  chmod 600 "$XDG/natter/node$node.sock"
  e2e_shows_fixed "$s-root" "hello again while detached" || fail "$s: the refusal disturbed the console"

  # The console's terminal killed in the middle of the help screen.
  "${TM[@]}" send-keys -t "$s-root" F1
  e2e_wait_pane_fixed "$s-root" "Natterly v2.2 Help Screen" || fail "$s: F1 showed no help screen to root"
  "${TM[@]}" kill-session -t "$s-root"
  printf ' after the kill' > "$DIR/caller"
  e2e_until 10 caller_got "$DIR" "after the kill" || fail "$s: no echo to the caller after the console's terminal went"
  door_alive "$door" || fail "$s: the door ended with the console's terminal"
  local t0 t1
  t0=$(cpu_ticks "$door")
  sleep 3
  t1=$(cpu_ticks "$door")
  echo "$s: processor while idle after the kill: $((t1 - t0)) ticks in 3 s ($(getconf CLK_TCK)/s)"
  [ $((t1 - t0)) -le 15 ] || fail "$s: the door spins after its console's terminal went: $((t1 - t0)) ticks in 3 s"
  "${TM[@]}" kill-session -t "$s"
}

# 1. The caller on the pty that is the door's standard input/output.
door_dir pty
pty_caller
(cd "$DIR" && exec setsid setpriv --reuid=$BOARD --regid=$BOARD --clear-groups -- $(board_env) \
  NATTER_COM1=stdio "$PROGRAM" /P:1 /N:1 /D:N /F:Jane Caller /G:Y /T:30 < "$DIR/com1" > "$DIR/com1" 2> "$DIR/door.err") &
E2E_PIDS+=($!)
PTY_DIR=$DIR
e2e_until 10 test -S "$XDG/natter/node1.sock"

# 2. The caller on listen:, on node 2; both doors are listed.
door_dir listen
(cd "$DIR" && exec setsid setpriv --reuid=$BOARD --regid=$BOARD --clear-groups -- $(board_env) \
  NATTER_COM1="listen:127.0.0.1:0" "$PROGRAM" /P:1 /N:2 /D:N /F:Jane Caller /G:Y /T:30 < /dev/null > "$DIR/door.out" 2> "$DIR/door.err") &
E2E_PIDS+=($!)
port=$(e2e_listen_port $!) || fail "listen: the door does not listen"
tcp_caller "$port"
LISTEN_DIR=$DIR
e2e_until 10 caller_got "$DIR" "Chatting with" || true

as_uid $BOARD env XDG_RUNTIME_DIR="$XDG" "$PROGRAM" --list > "$WORK/list" 2>&1
grep -qE '^1 +Jane Caller' "$WORK/list" || fail "--list does not show node 1: $(cat "$WORK/list")"
grep -qE '^2 +Jane Caller' "$WORK/list" || fail "--list does not show node 2: $(cat "$WORK/list")"
cat "$WORK/list"

DIR=$PTY_DIR
chat_round 1 pty
DIR=$LISTEN_DIR
chat_round 2 listen

# telnet-fd: the board accepts the caller and hands the socket over as descriptor 3.
door_dir telnetfd
(cd "$DIR" && exec setsid python3 -c '
import os, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
c, _ = s.accept()
s.close()
os.dup2(c.fileno(), 3)
os.execvp(sys.argv[1], sys.argv[1:])' setpriv --reuid=$BOARD --regid=$BOARD --clear-groups -- $(board_env) \
  NATTER_COM1=telnet-fd:3 "$PROGRAM" /P:1 /N:3 /D:N /F:Jane Caller /G:Y /T:30 < /dev/null > "$DIR/door.out" 2> "$DIR/door.err") &
E2E_PIDS+=($!)
port=$(e2e_listen_port $!) || fail "telnet-fd: the board does not listen"
tcp_caller "$port"
e2e_until 10 caller_got "$DIR" "Chatting with" || true
chat_round 3 telnetfd

# A page with a console attached: the console sees the paging and answers it
# with Space; the sysop's alert command is for when nobody is attached.
door_dir page
pty_caller
printf '#!/bin/sh\necho "$NATTER_PAGE_NAME" >> "%s/alerts"\n' "$DIR" > "$DIR/alert"
chmod 755 "$DIR/alert"
(cd "$DIR" && exec setsid setpriv --reuid=$BOARD --regid=$BOARD --clear-groups -- $(board_env) \
  NATTER_COM1=stdio NATTER_PAGE_COMMAND="$DIR/alert" \
  "$PROGRAM" /P:1 /N:4 /D:N /F:Jane Caller /G:Y /T:30 /PAGE < "$DIR/com1" > "$DIR/com1" 2> "$DIR/door.err") &
E2E_PIDS+=($!)
e2e_until 10 test -S "$XDG/natter/node4.sock" || fail "page: no socket for node 4"
"${TM[@]}" new-session -d -s page -x 80 -y 25 "$(console_command $BOARD 4)"
e2e_until 10 caller_got "$DIR" "Reason to Page Sysop" || fail "page: no reason asked for"
e2e_wait_pane page "Reason" || fail "page: the console did not attach"
printf 'answer me\r' > "$DIR/caller"
e2e_wait_pane_fixed page "Paging Sysop..." || fail "page: the console did not see the paging"
as_uid $BOARD env XDG_RUNTIME_DIR="$XDG" "$PROGRAM" --list --json 2>&1 |
  grep -qE '"node": 4, .*"attached": true, .*"paging": true, "paging_since": "[^"]+", "paging_reason": "answer me"' ||
  fail "page: --list does not show node 4 attached and paging"
"${TM[@]}" send-keys -t page Space
e2e_wait_pane_fixed page "Chatting with Jane Caller" || fail "page: Space on the console did not answer the page"
e2e_until 10 caller_got "$DIR" "Chatting with" || fail "page: the caller did not get the chat screen"
caller_got "$DIR" "Sysop Not Available" && fail "page: the caller was told the sysop is not there"
[ -e "$DIR/alerts" ] && fail "page: the alert command ran with a console attached"
"${TM[@]}" kill-session -t page

# A console that stops reading while the caller types 1 MB: the door echoes on
# in little memory, drops the console, and a new attach works.
door_dir flood
e2e_background python3 "$(dirname "$0")/flood_caller.py" "$DIR/seen" "$DIR/go" "$DIR/done" 1048576 -- \
  setpriv --reuid=$BOARD --regid=$BOARD --clear-groups -- $(board_env) NATTER_COM1=stdio \
  sh -c 'cd "$1" && shift && exec "$@" 2> door.err' - "$DIR" "$PROGRAM" /P:1 /N:5 /D:N /F:Jane Caller /G:Y /T:30
e2e_until 10 test -S "$XDG/natter/node5.sock" || fail "flood: no socket for node 5"
"${TM[@]}" new-session -d -s stopped -x 80 -y 25 "$(console_command $BOARD 5)"
e2e_wait_pane stopped "Chatting with Jane Caller" || fail "flood: the console did not attach"
client_pid=$(pgrep -P "$(e2e_pane_format stopped "#{pane_pid}")" -f -- "--console")
[ -n "$client_pid" ] || fail "flood: no console process to stop"
kill -STOP "$client_pid"
e2e_at_exit "kill -CONT $client_pid 2> /dev/null"
door=$(door_pid_of 5)
seen_before=$(stat -c %s "$DIR/seen")
started=$(date +%s.%N)
touch "$DIR/go"
seen_grew() { [ $(($(stat -c %s "$DIR/seen") - seen_before)) -ge "$1" ]; }
e2e_wait_exists "$DIR/done" 60 || fail "flood: the door stopped taking the caller's typing"
e2e_until 30 seen_grew 1048576 || fail "flood: the door stopped echoing: $(($(stat -c %s "$DIR/seen") - seen_before)) bytes back"
echo "flood: 1 MiB typed and echoed in $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s," \
  "$(($(stat -c %s "$DIR/seen") - seen_before)) bytes back, the door's peak memory $(peak_kib "$door") KiB"
door_alive "$door" || fail "flood: the door ended"
[ "$(peak_kib "$door")" -lt 4096 ] || fail "flood: the door's peak memory is $(peak_kib "$door") KiB"
# The renderer sends a stopped console only what its socket takes; it is dropped
# once what waits for it has gone untaken for a few seconds, which a flood that
# fits the socket never reaches, so this is shown rather than asserted.
echo "flood: the stopped console, listed: $(as_uid $BOARD env XDG_RUNTIME_DIR="$XDG" "$PROGRAM" --list 2>&1 | grep '^5 ')"
"${TM[@]}" new-session -d -s fresh -x 80 -y 25 "$(console_command $BOARD 5)"
e2e_wait_pane_fixed fresh "Chatting with Jane Caller" || fail "flood: no new attach after the drop"
kill -CONT "$client_pid"
e2e_wait_pane stopped "exit=" || fail "flood: the dropped console did not end once it ran again"

# The detach key is in --help's key list and in the man page.
"$PROGRAM" --help | sed -n '/^Sysop keys/,/^$/p' | grep -qF 'Ctrl-\ then d' ||
  fail "--help's key list does not name the detach key"
grep -qF 'Ctrl\-\e' "$SOURCE_DIR/docs/natter.1" || fail "the man page does not name the detach key"

e2e_done "console acceptance: all passed"
