#!/bin/bash
# The README's run command: ./try-natter (on the tree this build made, with a free
# port) starts the door on the samples with the caller on the loopback address; a
# telnet caller, and then a caller with bash alone running the line try-natter
# prints for a machine without telnet, and the sysop chat, ESC at the sysop's side
# ends it with exit code 0, both terminals given back and the chat in the log.
# ./try-natter --local starts the sysop alone, also while another door runs on
# node 1. Wrong options are refused before anything starts, and a port another
# program holds is named with the option that picks another. The door's waiting
# screen shows both ways to call.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
TRY=$SOURCE/try-natter
source "$(dirname "$0")/lib.sh"
e2e_require tmux telnet
e2e_init try
LOG=$BUILD/try-natter/NATTER.LOG

# The log lines this run added.
log_lines() { [ -f "$LOG" ] && wc -l < "$LOG" || echo 0; }
new_log() { tail -n +$((log_before + 1)) "$LOG" 2> /dev/null | LC_ALL=C sed 's/\x1b\[[0-9;]*m//g' | tr -d '\r'; }

samples_state() { (cd "$SOURCE/samples" && find . -type f -print0 | sort -z | xargs -0 md5sum); }
samples_before=$(samples_state)

# Wrong options: usage and exit code 2, no door started.
for args in "--bogus" "--port" "--port 0" "--port 70000" "--port x" "--build"; do
  out=$("$TRY" $args < /dev/null 2>&1)
  rc=$?
  [ "$rc" = 2 ] || fail "try-natter $args: exit code $rc ($out)"
  grep -q "Waiting for the caller" <<< "$out" && fail "try-natter $args started the door"
done

# A port another program holds: said before anything starts, with --port.
held=$(e2e_free_port)
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1); time.sleep(60)' "$held" &
E2E_PIDS+=($!)
e2e_wait_listen "$held" || fail "busy: nothing holds port $held"
out=$("$TRY" --build "$BUILD" --port "$held" < /dev/null 2>&1)
rc=$?
[ "$rc" = 1 ] || fail "busy: exit status $rc ($out)"
grep -qF "port $held on 127.0.0.1 is taken by another program; pick a free one with --port" <<< "$out" ||
  fail "busy: try-natter says '$out'"
grep -q "Waiting for the caller" <<< "$out" && fail "busy: try-natter started the door"

e2e_start_server
"${TM[@]}" new-session -d -s e2e -n door -x 80 -y 25 "$(e2e_shell "$WORK")"
"${TM[@]}" new-window -d -n caller -t e2e: "$(e2e_shell "$WORK")"
e2e_wait_pane e2e:door '^\$' || fail "no shell prompt"
"${TM[@]}" pipe-pane -t e2e:door -o "cat > $WORK/door.bytes"
"${TM[@]}" pipe-pane -t e2e:caller -o "cat > $WORK/caller.bytes"

# caller_round NAME WAY: the door with a caller connecting the way the start-up
# lines say (telnet, or bash alone); both chat, ESC at the sysop's side ends
# it, the caller is disconnected and both terminals are given back.
caller_round() {
  local name=$1 way=$2 port command
  port=$(e2e_free_port)
  log_before=$(log_lines)
  : > "$WORK/door.bytes"
  : > "$WORK/caller.bytes"
  "${TM[@]}" send-keys -t e2e:door "clear; stty -g > $WORK/before; NATTER_SPEAKER=none $TRY --build $BUILD --port $port; echo rc=\$?; stty -g > $WORK/after" Enter
  e2e_wait_in_file "$WORK/door.bytes" "Waiting for the caller: telnet 127.0.0.1 $port" ||
    fail "$name: try-natter does not say where to connect"
  e2e_wait_in_file "$WORK/door.bytes" "without telnet: " || fail "$name: try-natter says nothing for a machine without telnet"
  e2e_wait_listen "$port" || fail "$name: nothing listens on 127.0.0.1:$port"
  # The door's waiting screen, which covers what try-natter printed, shows both.
  e2e_wait_pane_fixed e2e:door "Call it with: telnet 127.0.0.1 $port" ||
    fail "$name: the waiting screen does not say how to call: $(e2e_screen e2e:door | grep .)"
  e2e_shows_fixed e2e:door "or, without telnet: bash -c" || fail "$name: the waiting screen has no bash line"
  if [ "$way" = telnet ]; then
    command="telnet 127.0.0.1 $port"
  else
    command=$(LC_ALL=C grep -a -o "without telnet: .*" "$WORK/door.bytes" | head -n 1 | tr -d '\r' | sed 's/^without telnet: //')
    grep -qxF "${command//\/$port//2323}" "$SOURCE/README.md" || fail "$name: the README gives another line than '$command'"
  fi
  "${TM[@]}" send-keys -t e2e:caller "clear; stty -g > $WORK/caller.before; $command; echo crc=\$?; stty -g > $WORK/caller.after" Enter
  e2e_wait_pane e2e:caller 'Chatting with Guest Caller' || fail "$name: the caller sees no chat screen"
  e2e_wait_pane e2e:door 'Chatting with Guest Caller' || fail "$name: the sysop sees no chat screen"
  "${TM[@]}" send-keys -t e2e:caller "hi from $name" Enter
  # The rest of the terminal's answer to the ANSI question comes first, as typing.
  e2e_wait_pane e2e:door "^(\[[0-9]+;[0-9]+R)?hi from $name" || fail "$name: the caller's typing does not reach the sysop"
  "${TM[@]}" send-keys -t e2e:door -l "welcome aboard"
  e2e_wait_pane e2e:caller 'welcome aboard' || fail "$name: the sysop's typing does not reach the caller"
  "${TM[@]}" send-keys -t e2e:door Escape
  e2e_wait_in_file "$WORK/caller.bytes" 'Chat over, back to the board' || fail "$name: the caller got no exit message"
  e2e_wait_pane e2e:caller '^crc=' || fail "$name: the caller was not disconnected"
  e2e_shows e2e:caller '^crc=0' || fail "$name: the caller's command: $(e2e_screen e2e:caller | grep crc=)"
  e2e_wait_file "$WORK/caller.after" 5
  e2e_same_settings "$WORK/caller.before" "$WORK/caller.after" || fail "$name: the caller's terminal settings not given back"
  e2e_wait_pane e2e:door '^rc=' || fail "$name: ESC did not end the door"
  e2e_shows e2e:door '^rc=0' || fail "$name: try-natter: $(e2e_screen e2e:door | grep rc=)"
  e2e_wait_file "$WORK/after" 5
  e2e_same_settings "$WORK/before" "$WORK/after" || fail "$name: terminal settings not given back"
  new_log | grep -qx 'Guest Caller entered Natterly! at [0-9:]*[ap]m' || fail "$name: no entered line: $(new_log)"
  new_log | grep -qxE "(.?\[[0-9]+;[0-9]+R)?hi from $name" || fail "$name: the caller's line is not in the log: $(new_log)"
  new_log | grep -qx 'Guest Caller exited Natterly at [0-9:]*[ap]m' || fail "$name: no exited line: $(new_log)"
  rm -f "$WORK/before" "$WORK/after" "$WORK/caller.before" "$WORK/caller.after"
}
caller_round telnet telnet
e2e_shows e2e:caller 'Connection closed' || fail "telnet: the caller's telnet did not see the end of the call"
caller_round bash bash
[ "$(samples_state)" = "$samples_before" ] || fail "the door wrote into the source tree's samples/"

# The sysop alone, while another door runs on node 1 (a board's caller, headless):
# the local door takes the next free node and the two run side by side.
mkdir -p "$WORK/board"
cp "$SOURCE/samples/natter1.cfg" "$SOURCE/samples/NATTER.ANS" "$WORK/board/"
(cd "$WORK/board" && exec setsid env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
  NATTER_CONSOLE=attach NATTER_SPEAKER=none "$BUILD/natter" /C:natter1.cfg /N:1 /P:0 /T:5 \
  /F:Board Caller < /dev/null > out 2> err) &
E2E_PIDS+=($!)
e2e_wait_exists "$XDG_RUNTIME_DIR/natter/node1.sock" || fail "the board's door is not on node 1: $(cat "$WORK/board/err")"
log_before=$(log_lines)
"${TM[@]}" send-keys -t e2e:door "clear; NATTER_SPEAKER=none $TRY --build $BUILD --local; echo rc=\$?" Enter
e2e_wait_pane e2e:door 'Chatting with Local Sysop' || fail "--local: no chat screen: $(e2e_screen e2e:door)"
e2e_wait_exists "$XDG_RUNTIME_DIR/natter/node2.sock" || fail "--local: the door did not take node 2"
"$BUILD/natter" --list > "$WORK/list" 2>&1
grep -qE '^1 +Board Caller ' "$WORK/list" && grep -qE '^2 +Local Sysop ' "$WORK/list" ||
  fail "--local: the list does not show both doors: $(cat "$WORK/list")"
"${TM[@]}" send-keys -t e2e:door -l "alone"
e2e_wait_pane e2e:door '^alone' || fail "--local: the sysop's typing is not shown"
"${TM[@]}" send-keys -t e2e:door Enter Escape
e2e_wait_pane e2e:door '^rc=' || fail "--local: ESC did not end the door"
e2e_shows e2e:door '^rc=0' || fail "--local: $(e2e_screen e2e:door | grep rc=)"
new_log | grep -qx 'Local Sysop entered Natterly! at [0-9:]*[ap]m' || fail "--local: no entered line: $(new_log)"
new_log | grep -qx 'alone' || fail "--local: the sysop's line is not in the log: $(new_log)"

e2e_done "try-natter e2e: all passed"
