#!/bin/bash
# Consoles that watch: a headless door, a console that types (`natter --console
# 1`) and two that watch (`natter --console 1 --watch`), each in a tmux pane. The
# watchers follow the chat as it goes; what is typed on them (words, F4) reaches
# neither the caller nor the chat log and only brings a one-line hint; a watcher
# detaches with Ctrl-\ d and never takes over, and says when the sysop is in
# the shell. A second typing console takes over, and both it and the one taken
# over name the other's user and terminal.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux setsid perl
e2e_init console_watch

RUN="$WORK/run"
XDG="$WORK/xdg"
mkdir -p "$RUN" "$XDG"
chmod 700 "$XDG"
SOCKET="$XDG/natter/node1.sock"
cp "$SOURCE_DIR/samples/natter1.cfg" "$RUN/NATTER1.CFG"
cp "$SOURCE_DIR/samples/NATTER.ANS" "$SOURCE_DIR/samples/HELP.MSG" "$RUN/"

e2e_pty_pair "$RUN/com1" "$RUN/caller" 2> "$RUN/socat.err"
cat "$RUN/caller" > "$RUN/seen" 2> /dev/null &
E2E_PIDS+=($!)
(cd "$RUN" && exec setsid env -i PATH="$PATH" HOME="$RUN" XDG_RUNTIME_DIR="$XDG" \
  NATTER_CONSOLE=attach NATTER_COM1="$RUN/com1" NATTER_SPEAKER=none LANG=C.UTF-8 SHELL=/bin/sh \
  "$PROGRAM" /P:1 /D:N /F:Jane Caller /G:Y /T:30 < /dev/null > door.out 2> door.err) &
DOOR_PID=$!
E2E_PIDS+=("$DOOR_PID")
e2e_wait_exists "$SOCKET" || fail "the door offered no console socket at $SOCKET"

caller_text() { perl -pe 's/\e\[[0-9;?]*[A-Za-z]//g' "$RUN/seen" 2> /dev/null; }
caller_got() { caller_text | grep -qF -- "$1"; }
# console_command [--watch]: `natter --console 1` in a pane.
console_command() {
  echo "env -i PATH='$PATH' HOME='$RUN' XDG_RUNTIME_DIR='$XDG' TERM=tmux-256color LANG=C.UTF-8 \
    '$PROGRAM' --console 1 $*; echo exit=\$?; sleep 30"
}
tty_of() { e2e_pane_format "$1" '#{pane_tty}'; }
USER_NAME=$(id -un)

e2e_start_server
"${TM[@]}" new-session -d -s sysop -x 80 -y 25 "$(console_command)"
e2e_wait_pane sysop "Chatting with Jane Caller" || fail "the typing console never showed the chat"
for w in watch1 watch2; do
  "${TM[@]}" new-session -d -s "$w" -x 80 -y 25 "$(console_command --watch)"
  e2e_wait_pane "$w" "Chatting with Jane Caller" || fail "$w never showed the chat"
done

# The watchers follow the chat, both ways.
printf 'hello watchers' > "$RUN/caller"
"${TM[@]}" send-keys -t sysop -l "sysop speaking"
for w in watch1 watch2; do
  e2e_wait_pane_fixed "$w" "hello watchers" || fail "$w did not see the caller's words"
  e2e_wait_pane_fixed "$w" "sysop speaking" || fail "$w did not see the sysop's words"
done
e2e_until 5 caller_got "sysop speaking" || fail "the typing console's words did not reach the caller"

# What the watchers type does nothing but show a hint.
"${TM[@]}" send-keys -t watch1 -l "leakwatch"
"${TM[@]}" send-keys -t watch1 Enter
"${TM[@]}" send-keys -t watch2 F4
"${TM[@]}" send-keys -t watch2 -l "leakmore"
for w in watch1 watch2; do
  e2e_wait_pane_fixed "$w" "keys do nothing here" || fail "$w shows no hint for its keys"
done
"${TM[@]}" send-keys -t sysop -l " done"
"${TM[@]}" send-keys -t sysop Enter
e2e_until 5 caller_got "sysop speaking done" || fail "the typing console's line did not reach the caller"
e2e_wait_in_file "$RUN/NATTER.LOG" "sysop speaking done" 5 || fail "the log lacks the typing console's line"
caller_got "leak" && fail "a watcher's keys reached the caller"
grep -qa "leak" "$RUN/NATTER.LOG" && fail "a watcher's keys reached the log"
e2e_shows_fixed sysop "leak" && fail "a watcher's keys reached the chat"
e2e_shows_fixed watch2 '$ ' && fail "F4 on a watcher opened a shell"

# The typing console's shell: the watchers say where the sysop is, and stay
# on the chat.
"${TM[@]}" send-keys -t sysop F4
for w in watch1 watch2; do
  e2e_wait_pane_fixed "$w" "The sysop is in the shell on the attached console" ||
    fail "$w does not say the sysop is in the shell"
done
"${TM[@]}" send-keys -t sysop -l "exit"
"${TM[@]}" send-keys -t sysop Enter
e2e_wait_pane sysop "Chatting with Jane Caller" || fail "the chat did not come back after the shell"
e2e_wait_pane_gone watch1 "The sysop is in the shell" || fail "the watcher's notice stayed after the shell"

# A takeover names who took over from whom; the watchers stay.
sysop_tty=$(tty_of sysop)
"${TM[@]}" new-session -d -s second -x 80 -y 25 "$(console_command)"
e2e_wait_pane second "Chatting with Jane Caller" || fail "the second typing console did not attach"
second_tty=$(tty_of second)
e2e_wait_pane_fixed sysop "another console took over: $USER_NAME on $second_tty (node 1)" ||
  fail "the console taken over was not told who took over: $(e2e_screen sysop | grep -F 'took over')"
e2e_wait_pane_fixed second "took over from $USER_NAME on $sysop_tty" ||
  fail "the console that took over was not told from whom"
"${TM[@]}" send-keys -t second -l "second here"
for w in watch1 watch2; do
  e2e_wait_pane_fixed "$w" "second here" || fail "$w stopped following the chat after the takeover"
done

# A watcher leaves with Ctrl-\ d; the chat goes on.
"${TM[@]}" send-keys -t watch1 C-\\ d
e2e_wait_pane watch1 "exit=0" || fail "the watcher did not detach"
e2e_shows_fixed watch1 "watching node 1; Ctrl-\\ then d detaches" ||
  fail "the watcher did not say it was watching"
kill -0 "$DOOR_PID" 2> /dev/null || fail "the door ended with a watcher's detach"
printf ' still there' > "$RUN/caller"
e2e_wait_pane_fixed watch2 "still there" || fail "the other watcher stopped following"

kill -TERM "$DOOR_PID"
e2e_until 5 test ! -e "$SOCKET" || fail "the door's socket stayed after its end"
e2e_done "console watch: all passed"
