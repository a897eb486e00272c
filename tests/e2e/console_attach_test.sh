#!/bin/bash
# The sysop's console attached from another terminal: a door started headless
# under setsid (the caller on a socat pty, no terminal of the sysop's), then
# `natter --console` in a tmux pane shows the chat screen at once, the sysop's
# words reach the caller and the caller's reach the sysop, Ctrl-\ d detaches and
# leaves the caller chatting, a second attach shows the same screen and a third
# takes it over, closing the console's terminal leaves the door chatting, a
# console that stops reading holds nothing back, `natter --list` shows the door,
# and the door's end removes its socket.
# It also counts the bytes the console's terminal receives per typed character.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux setsid perl script
e2e_init console_attach

RUN="$WORK/run"
XDG="$WORK/xdg"
mkdir -p "$RUN" "$XDG"
chmod 700 "$XDG"
SOCKET="$XDG/natter/node1.sock"
cp "$SOURCE_DIR/samples/natter1.cfg" "$RUN/NATTER1.CFG"
cp "$SOURCE_DIR/samples/NATTER.ANS" "$SOURCE_DIR/samples/HELP.MSG" "$RUN/"

e2e_pty_pair "$RUN/com1" "$RUN/caller" 2> "$RUN/socat.err"
cat "$RUN/caller" > "$RUN/seen" &
E2E_PIDS+=($!)

# The stand-in board: no terminal, a session of its own.
(cd "$RUN" && exec setsid env -i PATH="$PATH" HOME="$RUN" XDG_RUNTIME_DIR="$XDG" \
  NATTER_CONSOLE=attach NATTER_COM1="$RUN/com1" NATTER_SPEAKER=none LANG=C.UTF-8 \
  "$PROGRAM" /P:1 /D:N /F:Jane Caller /G:Y /T:30 < /dev/null > door.out 2> door.err) &
DOOR_PID=$!
E2E_PIDS+=("$DOOR_PID")
e2e_wait_exists "$SOCKET" || fail "the door offered no console socket at $SOCKET"

# What the caller has received, without the sequences.
caller_text() { perl -pe 's/\e\[[0-9;?]*[A-Za-z]//g' "$RUN/seen" 2> /dev/null; }
caller_got() { caller_text | grep -qF -- "$1"; }
door_alive() { kill -0 "$DOOR_PID" 2> /dev/null; }

# console_command [NODE]: `natter --console NODE` (node 1) in a pane. The node is
# named: --console alone takes the only door of this user that runs anywhere on
# the machine, and the sysop's own doors, or another test run's, may run beside
# this one's.
console_command() {
  echo "env -i PATH='$PATH' HOME='$RUN' XDG_RUNTIME_DIR='$XDG' TERM=tmux-256color LANG=C.UTF-8 \
    '$PROGRAM' --console ${1:-1}; echo exit=\$?; sleep 30"
}
# The first console runs under script(1), which keeps every byte its terminal gets.
recorded_console_command() {
  echo "env -i PATH='$PATH' HOME='$RUN' XDG_RUNTIME_DIR='$XDG' TERM=tmux-256color LANG=C.UTF-8 \
    script -qfe -c '$PROGRAM --console 1' '$WORK/console.bytes'; echo exit=\$?; sleep 30"
}
e2e_start_server
"${TM[@]}" new-session -d -s sysop -x 80 -y 25 "$(recorded_console_command)"
e2e_wait_pane sysop "Chatting with Jane Caller" ||
  fail "the attached console never showed the chat screen: $(cat "$RUN/door.err")$(e2e_screen sysop | sed 's/^/    | /')"

# The sysop's words reach the caller; each character costs a few bytes on the
# console's terminal (what script(1) recorded while it was typed, key by key).
sysop_row() { [ "$(e2e_screen sysop | sed -n 3p | sed 's/ *$//')" = "$1" ]; }
e2e_until 5 sysop_row "" || fail "the Sysop Box is not empty at the start"
before=$(stat -c %s "$WORK/console.bytes")
word=greetings
for ((i = 0; i < ${#word}; i++)); do
  "${TM[@]}" send-keys -t sysop -l "${word:i:1}"
  e2e_until 5 sysop_row "${word:0:i+1}" || fail "the console never showed '${word:0:i+1}'"
done
e2e_until 5 caller_got "$word" || fail "the caller never got '$word'"
after=$(stat -c %s "$WORK/console.bytes")
per_key=$(((after - before) / ${#word}))
echo "console bytes per typed character: $per_key"
[ "$per_key" -le 40 ] || fail "$per_key bytes per typed character on the console's terminal"

printf 'hi sysop' > "$RUN/caller"
e2e_wait_pane_fixed sysop "hi sysop" || fail "the caller's words never reached the console"

# `natter --list` shows the door with its console attached.
XDG_RUNTIME_DIR="$XDG" "$PROGRAM" --list --json > "$WORK/list" 2>&1
grep -qE '"node": 1, .*"attached": true' "$WORK/list" || fail "the list does not show node 1 attached: $(cat "$WORK/list")"

# Detaching leaves the caller chatting.
"${TM[@]}" send-keys -t sysop C-\\ d
e2e_wait_pane sysop "detached" || fail "Ctrl-\\ d did not detach"
e2e_wait_pane sysop "exit=0" || fail "the detached console did not exit 0"
door_alive || fail "the door ended with the console's detach"
printf ' still here' > "$RUN/caller"
e2e_until 5 caller_got "still here" || fail "the door stopped echoing to the caller after the detach"
# The normal screen is back, with what was written before the attach.
e2e_shows_fixed sysop "attached to node 1; Ctrl-\\ then d detaches" ||
  fail "the detached terminal was not given its normal screen back"

# A second attach shows the same screen, what came while nobody looked included.
"${TM[@]}" new-session -d -s second -x 80 -y 25 "$(console_command)"
e2e_wait_pane_fixed second "hi sysop still here" || fail "the second attach did not show the same screen"
e2e_screen second | grep -qF greetings || fail "the second attach lost the sysop's words"

# A third takes over; the second is told and exits 0.
"${TM[@]}" new-session -d -s third -x 100 -y 30 "$(console_command)"
e2e_wait_pane_fixed third "hi sysop still here" || fail "the takeover did not show the screen"
e2e_wait_pane second "another console took over" || fail "the console taken over was not told"
e2e_wait_pane second "exit=0" || fail "the console taken over did not exit 0"

# Its terminal closed in the middle of the chat: the door goes on.
"${TM[@]}" kill-session -t third
printf ' after close' > "$RUN/caller"
e2e_until 5 caller_got "after close" || fail "the door stopped echoing when the console's terminal closed"
door_alive || fail "the door ended when the console's terminal closed"
e2e_until 5 grep -qE '"node": 1, .*"attached": false' <(XDG_RUNTIME_DIR="$XDG" "$PROGRAM" --list --json 2>&1) ||
  fail "the list still shows a console attached"

# A console that stops reading while the caller types on: the door keeps
# echoing, and a new attach works beside it.
"${TM[@]}" new-session -d -s stopped -x 80 -y 25 "$(console_command)"
e2e_wait_pane_fixed stopped "after close" || fail "the console to be stopped did not attach"
client_pid=$(pgrep -P "$(e2e_pane_format stopped '#{pane_pid}')" -f -- '--console')
kill -STOP "$client_pid"
e2e_at_exit "kill -CONT $client_pid 2> /dev/null"
seen_before=$(stat -c %s "$RUN/seen")
seen_grew() { [ $(($(stat -c %s "$RUN/seen") - seen_before)) -ge "$1" ]; }
# At a pace the line takes (socat blocks both ways once the door's input is full).
text=$(yes 'the quick brown fox jumps over the lazy dog' | head -c 1000 | tr '\n' '\r')
(for ((n = 0; n < 80; n++)); do printf '%s' "$text"; sleep 0.08; done > "$RUN/caller") &
E2E_PIDS+=($!)
# Every character typed comes back drawn in the User Box: several bytes each.
e2e_until 30 seen_grew 800000 || fail "the door stopped echoing to the caller"
door_alive || fail "the door ended while a console did not read"
# (Dropping a console that stays stalled past its queue's bound is a unit test's.)
"${TM[@]}" new-session -d -s fresh -x 80 -y 25 "$(console_command)"
e2e_wait_pane_fixed fresh "Chatting with Jane Caller" || fail "no new attach beside a stopped console"
kill -CONT "$client_pid"
e2e_wait_pane stopped "exit=0" || fail "the stopped console, taken over, did not end"

# Nothing to attach to on another node: a clear message, a non-zero exit.
"${TM[@]}" new-session -d -s none -x 80 -y 25 "$(console_command 5)"
e2e_wait_pane_fixed none "no door to attach to on node 5" ||
  fail "--console 5 did not say there is no door there"
e2e_wait_pane none "exit=1" || fail "--console 5 with no door did not exit 1"

# The door's end takes its socket with it.
kill -TERM "$DOOR_PID"
e2e_until 5 test ! -e "$SOCKET" || fail "the door's socket stayed after its end"

e2e_done "console attach: all passed"
