#!/bin/bash
# natter started as a board starts it: in local mode in tmux (the start-up results,
# the entered line, the end after the caller's minute, the terminal given back),
# headless, with the caller on a pty pair (the ANSI question and its answer, the
# end on a lost line, HUPCL left clear), with a real telnet client on a listening
# port, and the door-file failures that end it before anything reaches the caller.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
e2e_require tmux socat telnet faketime
e2e_init door
socat_pid=""

# Waits until a file is there and not empty, at most the given tenths of a second.
wait_file() { e2e_wait_file "$1" "$(awk -v t="$2" 'BEGIN { print t / 10 }')"; }

# Waits until a pane shows text matching the pattern (grep -E), at most 10 s.
wait_pane() { e2e_wait_pane "$1" "$2" 10; }

# A fresh tmux window running a plain shell whose output is recorded.
new_window() {
  local name=$1
  "${TM[@]}" new-window -d -n "$name" -t "e2e:" "$(e2e_shell "$WORK" xterm-256color)"
  "${TM[@]}" pipe-pane -t "e2e:$name" -o "cat >>$WORK/$name.stream"
  wait_pane "e2e:$name" '^\$' || fail "$name: no shell prompt"
}

# The recorded terminal output with escape sequences and line controls removed.
# A cursor step right stands for the blank it skips.
plain_stream() {
  sed -e 's/\x1b\[[0-9]*C/ /g' -e 's/\x1b\[[0-9;?]*[a-zA-Z@]//g' -e 's/\x1b[()][0-9A-Z]//g' "$WORK/$1.stream" |
    tr -d '\r\n\017\b'
}

# A directory with the sample configuration, a small screen file and the given
# door file settings on lines 1 and 2.
make_dir() {
  local dir=$WORK/$1 path=${2:-} type=${3:-N}
  mkdir -p "$dir"
  awk -v path="$path" -v type="$type" \
    'NR == 1 { printf "%s\r\n", path; next } NR == 2 { printf "%s\r\n", type; next } { print }' \
    "$SOURCE/samples/natter1.cfg" >"$dir/natter1.cfg"
  printf '\033[2J\033[1;1H\033[0;36mBoard chat\r\n' >"$dir/NATTER.ANS"
}

# A pty pair: the door's end at $1/door, the caller's at $1/caller.
start_line() {
  local dir=$1
  e2e_pty_pair "$dir/door" "$dir/caller" raw,echo=0
  socat_pid=$E2E_PID
  # Set, so that finding it clear afterwards is the door's doing.
  stty -F "$dir/door" hupcl
}

stop_line() {
  e2e_stop "$socat_pid"
  socat_pid=""
}

entered_line='^\x1b\[1;31m\x1b\[40mJane Caller entered Natterly! at [0-9]{2}:[0-9]{2}[ap]m\r$'

"${TM[@]}" new-session -d -s e2e -x 80 -y 25 "sleep 600"
"${TM[@]}" set -g escape-time 0

# --help and --version touch nothing.
"$NATTER" --help </dev/null | grep -q "NATTER_COM1" || fail "--help lists no NATTER_COM1"
"$NATTER" --version </dev/null | grep -q "natter 2.2" || fail "--version"

# Local mode with a minute left, the clock running ten times as fast.
make_dir local
new_window local
"${TM[@]}" send-keys -t e2e:local "cd $WORK/local && stty -g >tty.before && NATTER_SPEAKER=none faketime -f '+0 x10' $NATTER /P:0 /T:1 /F:Jane Caller; echo \$? >rc; stty -g >tty.after" Enter
wait_pane e2e:local 'Chatting with Jane Caller' || fail "local: no chat screen"
wait_file "$WORK/local/rc" 200 || fail "local: the door did not end after its minute"
[ "$(cat "$WORK/local/rc")" = 0 ] || fail "local: exit code $(cat "$WORK/local/rc")"
plain_stream local | grep -q 'Reading in Config :' || fail "local: no 'Reading in Config : '"
plain_stream local | grep -q 'TRUE *Reading in Door File' || fail "local: no TRUE, Reading in Door File"
# The node the door took (the first free one: it names none) stands under the
# log's name.
plain_stream local | grep -qE 'TRUENATTER\.LOG *Node [0-9]+: natter --console [0-9]+ *-4 *-4 *-4' ||
  fail "local: no TRUENATTER.LOG, the node and -4 three times"
# Colour 11 is bright cyan: SGR 96, with or without other parameters.
LC_ALL=C grep -aqP '\e\[([0-9;]*;)?96(;[0-9;]*)?m(\e\[[0-9;]*[A-Za-z])*-4' "$WORK/local.stream" ||
  fail "local: the results are not in colour 11"
plain_stream local | grep -q 'Natterly! v2.2' || fail "local: no product line"
grep -qaP "$entered_line" "$WORK/local/NATTER.LOG" || fail "local: log '$(cat -v "$WORK/local/NATTER.LOG")'"
[ "$(wc -l <"$WORK/local/NATTER.LOG")" = 1 ] || fail "local: log has more than the entered line"
cmp -s "$WORK/local/tty.before" "$WORK/local/tty.after" || fail "local: terminal settings not restored"
"${TM[@]}" capture-pane -t e2e:local -p | grep -q 'Chatting with' && fail "local: chat screen left on the terminal"

# No time left: the door ends before the first pass; headless it needs no terminal.
make_dir notime
(cd "$WORK/notime" && NATTER_SPEAKER=none timeout 10 "$NATTER" /P:0 /T:0 /F:Jane Caller </dev/null >out 2>err)
rc=$?
[ "$rc" = 0 ] || fail "no time: exit code $rc ($(cat "$WORK/notime/err"))"
grep -qaP "$entered_line" "$WORK/notime/NATTER.LOG" || fail "no time: no entered line"

# The caller on a pty: asked for ANSI, answers at once; the answer is not typed
# into the User Box, what the caller types after it is; losing the line ends the door.
make_dir pty
start_line "$WORK/pty"
new_window pty
"${TM[@]}" send-keys -t e2e:pty "cd $WORK/pty && NATTER_SPEAKER=none NATTER_COM1=$WORK/pty/door $NATTER /P:1 /T:5 /F:Jane Caller; echo \$? >rc" Enter
exec 3<>"$WORK/pty/caller"
question=""
IFS= read -r -s -N 8 -t 10 question <&3
[ "$question" = $'\e[6n\b\b\b\b' ] || fail "pty: the caller got '$(printf %s "$question" | od -c | head -2)'"
printf '\033[12;40R' >&3
cat <&3 >"$WORK/pty/caller.bytes" 2>/dev/null &
cat_pid=$!
wait_pane e2e:pty 'Chatting with Jane Caller' || fail "pty: no chat screen"
printf 'hi' >&3
wait_pane e2e:pty '^hi' || fail "pty: what the caller typed after the answer is not in the User Box"
e2e_shows e2e:pty '12;40R' && fail "pty: the answer was typed into the User Box"
grep -aq 'Board chat' "$WORK/pty/caller.bytes" || fail "pty: the caller got no ANSI screen"
plain_stream pty | grep -qE 'TRUENATTER\.LOG *Node [0-9]+: natter --console [0-9]+ *0 *0 *4' ||
  fail "pty: results are not 0, 0, 4"
start=$(date +%s%N)
stop_line
exec 3>&-
wait_file "$WORK/pty/rc" 30 || fail "pty: the door did not end when the line went away"
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
echo "pty: the door ended ${elapsed_ms} ms after the line went away"
[ "$elapsed_ms" -le 1000 ] || fail "pty: ending took ${elapsed_ms} ms"
[ "$(cat "$WORK/pty/rc")" = 0 ] || fail "pty: exit code $(cat "$WORK/pty/rc")"
grep -qaP "$entered_line" "$WORK/pty/NATTER.LOG" || fail "pty: log not whole"
kill "$cat_pid" 2>/dev/null
wait "$cat_pid" 2>/dev/null

# The door hands the line back with HUPCL still clear, so the board keeps its
# caller; /G:Y asks no question.
for ansi in ask Y; do
  make_dir "hupcl-$ansi"
  dir=$WORK/hupcl-$ansi
  start_line "$dir"
  timeout 5 cat "$dir/caller" >"$dir/caller.bytes" 2>/dev/null &
  cat_pid=$!
  option=""
  [ "$ansi" = Y ] && option="/G:Y"
  (cd "$dir" && NATTER_SPEAKER=none NATTER_COM1=$dir/door timeout 10 "$NATTER" /P:1 /T:0 $option /F:Jane Caller </dev/null >out 2>err)
  rc=$?
  [ "$rc" = 0 ] || fail "hupcl $ansi: exit code $rc ($(cat "$dir/err"))"
  stty -a -F "$dir/door" | grep -q -- '-hupcl' || fail "hupcl $ansi: HUPCL is set after the door"
  e2e_wait_in_file "$dir/caller.bytes" 'Natterly! v2.2' 5
  stop_line
  wait "$cat_pid" 2>/dev/null
  if [ "$ansi" = ask ]; then
    head -c 8 "$dir/caller.bytes" | cmp -s - <(printf '\033[6n\b\b\b\b') || fail "hupcl ask: no ANSI question"
    grep -aq 'Natterly! v2.2' "$dir/caller.bytes" || fail "hupcl ask: no product line for the caller"
  else
    grep -aq $'\e\\[6n' "$dir/caller.bytes" && fail "hupcl Y: asked for ANSI despite /G:Y"
  fi
done

# A run-time error with the port open (no screen file for an ANSI caller) and a
# SIGTERM during the chat both hand the line back as the shutdown does and keep
# the log whole.
make_dir late-error
dir=$WORK/late-error
rm "$dir/NATTER.ANS"
start_line "$dir"
timeout 5 cat "$dir/caller" >/dev/null 2>&1 &
cat_pid=$!
(cd "$dir" && NATTER_SPEAKER=none NATTER_COM1=$dir/door timeout 10 "$NATTER" /P:1 /T:5 /G:Y /F:Jane Caller </dev/null >out 2>err)
rc=$?
[ "$rc" = 2 ] || fail "late error: exit code $rc"
grep -q "Runtime error 2" "$dir/err" || fail "late error: report '$(cat "$dir/err")'"
stty -a -F "$dir/door" | grep -q -- '-hupcl' || fail "late error: HUPCL is set after the door"
stop_line
wait "$cat_pid" 2>/dev/null

# The same error in local mode with the sysop's terminal: it is given back and the
# report stands on it.
new_window late
"${TM[@]}" send-keys -t e2e:late "cd $dir && stty -g >tty.before && NATTER_SPEAKER=none $NATTER /P:0 /T:5 /G:Y; echo \$? >rc.local; stty -g >tty.after" Enter
wait_file "$dir/rc.local" 100 || fail "late error: the door in tmux did not end"
[ "$(cat "$dir/rc.local")" = 2 ] || fail "late error: exit code $(cat "$dir/rc.local") in tmux"
cmp -s "$dir/tty.before" "$dir/tty.after" || fail "late error: terminal settings not restored"
wait_pane e2e:late 'Runtime error 2' || fail "late error: no report on the terminal"

make_dir signal
dir=$WORK/signal
start_line "$dir"
timeout 10 cat "$dir/caller" >/dev/null 2>&1 &
cat_pid=$!
(cd "$dir" && NATTER_SPEAKER=none NATTER_COM1=$dir/door exec "$NATTER" /P:1 /T:5 /G:Y /F:Jane Caller </dev/null >out 2>err) &
door_pid=$!
e2e_wait_in_file "$dir/NATTER.LOG" entered 5
kill -TERM "$door_pid"
wait "$door_pid"
rc=$?
[ "$rc" = 143 ] || fail "signal: exit code $rc"
stty -a -F "$dir/door" | grep -q -- '-hupcl' || fail "signal: HUPCL is set after the door"
grep -qaP "$entered_line" "$dir/NATTER.LOG" || fail "signal: log not whole"
stop_line
wait "$cat_pid" 2>/dev/null

# A real telnet client on a listening port.
make_dir telnet
new_window door
"${TM[@]}" send-keys -t e2e:door "cd $WORK/telnet && NATTER_SPEAKER=none NATTER_COM1=listen:127.0.0.1:0 $NATTER /P:1 /T:5 /G:Y /F:Jane Caller; echo \$? >rc" Enter
port=$(e2e_listen_port e2e:door) || fail "telnet: the door does not listen"
new_window caller
"${TM[@]}" send-keys -t e2e:caller "telnet 127.0.0.1 $port" Enter
wait_pane e2e:caller 'Chatting with Jane Caller' || fail "telnet: the caller sees no chat screen"
wait_pane e2e:door 'Chatting with Jane Caller' || fail "telnet: no chat screen on the local side"
"${TM[@]}" send-keys -t e2e:caller "hello" Enter
wait_pane e2e:door 'hello' || fail "telnet: the caller's typing does not arrive"
e2e_until 5 eval '[ "$(wc -l <"$WORK/telnet/NATTER.LOG")" -ge 2 ]'
typed=$(sed -n 2p "$WORK/telnet/NATTER.LOG" | sed 's/\x1b\[[0-9;]*m//g' | tr -d '\r')
[ "$typed" = hello ] || fail "telnet: the caller's line reads '$(printf %s "$typed" | cat -v)'"
"${TM[@]}" send-keys -t e2e:caller C-]
wait_pane e2e:caller 'telnet>' || fail "telnet: no telnet prompt"
"${TM[@]}" send-keys -t e2e:caller "quit" Enter
wait_file "$WORK/telnet/rc" 30 || fail "telnet: closing the client did not end the door"
[ "$(cat "$WORK/telnet/rc" 2>/dev/null)" = 0 ] || fail "telnet: exit code $(cat "$WORK/telnet/rc" 2>/dev/null)"

# Door-file failures end the door before the port is opened: nothing reaches the
# caller and the log is not even created.
door_sys() {
  printf '%s\n' COM1: "$1" 8 1 Y Y Y Y Y "JANE CALLER" Springfield "" "" "" 30 5 12/21/26 600 10 GR \
    25 Y "" "" "" 17 Z 0 0 0 0 >"$2"
}
for case in "bad 106 ." "missing 2 ." "nodir 3 ./nodir"; do
  read -r name code path <<<"$case"
  make_dir "fail-$name" "$path" G
  dir=$WORK/fail-$name
  [ "$name" = bad ] && door_sys "fast" "$dir/door.sys"
  start_line "$dir"
  timeout 3 cat "$dir/caller" >"$dir/caller.bytes" 2>/dev/null &
  cat_pid=$!
  (cd "$dir" && NATTER_SPEAKER=none NATTER_COM1=$dir/door timeout 10 "$NATTER" /P:1 /T:5 </dev/null >out 2>err)
  rc=$?
  [ "$rc" = "$code" ] || fail "$name door file: exit code $rc"
  grep -q "Runtime error $code" "$dir/err" || fail "$name door file: report '$(cat "$dir/err")'"
  [ -e "$dir/NATTER.LOG" ] && fail "$name door file: a log was written"
  # Silence can only be waited for: time for a stray byte to arrive.
  sleep 0.3
  stop_line
  wait "$cat_pid" 2>/dev/null
  [ -s "$dir/caller.bytes" ] && fail "$name door file: the caller got '$(cat -v "$dir/caller.bytes")'"
done

e2e_done "door start-up: all scenarios passed"
