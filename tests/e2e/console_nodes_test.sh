#!/bin/bash
# Nodes by their whole numbers: headless doors on nodes 1 and 12 (/N:) and 150 (a
# DOOR32.SYS whose node line says 150) run at once, each on its own socket
# (node12.sock, not node1.sock), each listed by `natter --list` under its number in
# columns that fit (a telnet-new-fd line included), and each attachable by its number: `natter --console 12`
# chats with node 12's caller. A door that names no node takes the first free one
# of NATTER_NODES (default 1-32: node 2 here); one whose range is all taken ends
# with 75 and says so. --console refuses node numbers out of range.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux setsid perl
e2e_init console_nodes

RUN="$WORK/run"
XDG="$WORK/xdg"
mkdir -p "$RUN" "$XDG"
chmod 700 "$XDG"
cp "$SOURCE_DIR/samples/natter1.cfg" "$RUN/NATTER1.CFG"
cp "$SOURCE_DIR/samples/NATTER.ANS" "$RUN/"
declare -A NAME=([1]="Ann One" [12]="Bob Twelve" [150]="Cy Hundredfifty" [2]="Di Free")
# DOOR32.SYS for node 150: comm type 1, the caller's line on descriptor 3.
printf '%s\r\n' 1 3 38400 "Board 1.0" 7 "Cy Hundredfifty" Cy 50 30 1 150 > "$RUN/DOOR32.SYS"

# start_door NODE [VARIABLE=VALUE...] -- ARGUMENT...: a door in a session of its
# own, headless, its caller on a pty ($RUN/callerNODE; what it gets in seenNODE).
start_door() {
  local node=$1 settings=()
  shift
  while [ "$1" != -- ]; do
    settings+=("$1")
    shift
  done
  shift
  e2e_pty_pair "$RUN/com$node" "$RUN/caller$node" 2> "$RUN/socat$node.err"
  cat "$RUN/caller$node" > "$RUN/seen$node" 2> /dev/null &
  E2E_PIDS+=($!)
  (cd "$RUN" && setsid -w env -i PATH="$PATH" HOME="$RUN" XDG_RUNTIME_DIR="$XDG" \
    NATTER_CONSOLE=attach NATTER_SPEAKER=none LANG=C.UTF-8 "${settings[@]}" \
    "$PROGRAM" "$@" < /dev/null > "door$node.out" 2> "door$node.err" 3<> "$RUN/com$node"
    echo $? > "$RUN/rc$node") &
  E2E_PIDS+=($!)
}
start_door 1 NATTER_COM1="$RUN/com1" -- /P:1 /N:1 /D:N /F:Ann One /G:Y /T:30
start_door 12 NATTER_COM1="$RUN/com12" -- /P:1 /N:12 /D:N /F:Bob Twelve /G:Y /T:30
start_door 150 -- --doorfile DOOR32.SYS /D:3 /G:Y
for node in 1 12 150; do
  e2e_wait_exists "$XDG/natter/node$node.sock" ||
    fail "node $node offers no socket node$node.sock: $(cat "$RUN/door$node.err" 2> /dev/null)"
done
# A door that names no node: the first free one. Its line's kind is a long one,
# for the list's columns.
start_door 2 NATTER_COM1=telnet-new-fd:3 -- /P:1 /D:N /F:Di Free /G:Y /T:30
e2e_wait_exists "$XDG/natter/node2.sock" ||
  fail "the door without a node did not take node 2: $(cat "$RUN/door2.err" 2> /dev/null)"
# A range that another door fills refuses; one with room left gives the next.
start_door 151 NATTER_COM1="$RUN/com151" NATTER_NODES=150-150 -- /P:1 /D:N /F:No Room /G:Y /T:30
e2e_wait_file "$RUN/rc151" || fail "a door whose range is taken did not end"
[ "$(cat "$RUN/rc151" 2> /dev/null)" = 75 ] || fail "a door whose range is taken ended with $(cat "$RUN/rc151")"
grep -q "node 150 already has a running door" "$RUN/door151.err" ||
  fail "a door whose range is taken says: $(cat "$RUN/door151.err")"
start_door 152 NATTER_COM1="$RUN/com152" NATTER_NODES=150-152 -- /P:1 /D:N /F:Ed Next /G:Y /T:30
e2e_wait_exists "$XDG/natter/node151.sock" || fail "NATTER_NODES=150-152 did not give node 151"

# The list: every node under its number, the columns lined up whatever they hold.
list() { env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG" "$PROGRAM" --list 2>&1; }
listed() { [ "$(list | grep -cE '^(1|2|12|150|151) ')" = 5 ]; }
e2e_until 10 listed || fail "--list does not show the five doors: $(list)"
list > "$WORK/list"
cat "$WORK/list"
for node in 1 12 150 2; do
  grep -qE "^$node +${NAME[$node]} " "$WORK/list" || fail "--list does not show node $node: $(cat "$WORK/list")"
done
# Each heading starts a column: in every row the character before it is a blank.
perl -ne 'if ($. == 1) { push @at, $-[0] while /\S+/g } else {
    for $at (@at[1 .. $#at]) { $c = length($_) > $at ? substr($_, $at - 1, 1) : " ";
      print "row $.: column at $at runs over\n" if $c ne " " } }' "$WORK/list" > "$WORK/columns"
[ -s "$WORK/columns" ] && fail "--list columns run into each other: $(cat "$WORK/columns")"

# Each node attached by its number chats with its own caller.
console_command() {
  echo "env -i PATH='$PATH' HOME='$RUN' XDG_RUNTIME_DIR='$XDG' TERM=tmux-256color LANG=C.UTF-8 \
    '$PROGRAM' --console $1; echo exit=\$?; sleep 30"
}
caller_got() { perl -pe 's/\e\[[0-9;?]*[A-Za-z]//g' "$RUN/seen$1" 2> /dev/null | grep -qF -- "$2"; }
e2e_start_server
for node in 1 12 150; do
  "${TM[@]}" new-session -d -s "node$node" -x 80 -y 25 "$(console_command "$node")"
  e2e_wait_pane "node$node" "Chatting with ${NAME[$node]}" ||
    fail "--console $node does not show the chat with ${NAME[$node]}: $(e2e_screen "node$node")"
  "${TM[@]}" send-keys -t "node$node" -l "hello <$node>"
  e2e_until 5 caller_got "$node" "hello <$node>" || fail "node $node's caller did not get the sysop's words"
  printf 'answer from %s' "$node" > "$RUN/caller$node"
  e2e_wait_pane_fixed "node$node" "answer from $node" || fail "node $node's caller's words did not reach its console"
done
for node in 1 12 150; do
  caller_got "$node" "hello <$((node == 1 ? 12 : 1))>" && fail "node $node's caller got another node's words"
done
attached12() {
  env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG" "$PROGRAM" --list --json 2> /dev/null |
    grep -q '"node": 12, .*"attached": true'
}
e2e_until 5 attached12 || fail "--list does not show node 12 attached: $(list)"

# The node's page command is told the whole number too: checked by the unit tests;
# here the numbers --console refuses.
for bad in 0 10000 1x -3; do
  out=$(env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG" "$PROGRAM" --console "$bad" < /dev/null 2>&1)
  rc=$?
  [ "$rc" = 64 ] || fail "--console $bad: exit $rc ($out)"
done

e2e_done "console nodes e2e: all passed"
