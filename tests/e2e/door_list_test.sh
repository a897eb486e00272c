#!/bin/bash
# `natter --list` for a board: headless doors on nodes 1, 12, 20, 5 and 150, a
# second door on node 12 in a run directory of its own (NATTER_RUN_DIR), node 5
# a telnet caller on a listening socket, node 20 a caller paging the sysop. The
# list shows them by node, then place (1, 5, 12, 12, 20, 150), with the caller's
# address, the door's user, the page's start and reason, the attached console,
# and the notes file where one is; `--list --json` says the same to a parser;
# with no door it lists nothing and ends with 1. `--console 12` names both doors
# of node 12 and the --run-dir that chooses each, and that --run-dir chooses.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux setsid perl python3
e2e_init door_list

RUN="$WORK/run"
XDG="$WORK/xdg"
PLACE="$WORK/place"
mkdir -p "$RUN"
mkdir -m 700 "$XDG" "$PLACE"
cp "$SOURCE_DIR/samples/natter1.cfg" "$RUN/NATTER1.CFG"
cp "$SOURCE_DIR/samples/NATTER.ANS" "$RUN/"
ME=$(id -un)

# start_door ID [VARIABLE=VALUE...] -- ARGUMENT...: a door in a session of its own,
# headless, its caller on a pty ($RUN/callerID; what it gets in seenID) unless
# the settings name another line.
start_door() {
  local id=$1 settings=()
  shift
  while [ "$1" != -- ]; do
    settings+=("$1")
    shift
  done
  shift
  e2e_pty_pair "$RUN/com$id" "$RUN/caller$id" 2> "$RUN/socat$id.err"
  cat "$RUN/caller$id" > "$RUN/seen$id" 2> /dev/null &
  E2E_PIDS+=($!)
  (cd "$RUN" && setsid -w env -i PATH="$PATH" HOME="$RUN" XDG_RUNTIME_DIR="$XDG" \
    NATTER_CONSOLE=attach NATTER_SPEAKER=none LANG=C.UTF-8 NATTER_COM1="$RUN/com$id" \
    "${settings[@]}" "$PROGRAM" "$@" < /dev/null > "door$id.out" 2> "door$id.err"
    echo $? > "$RUN/rc$id") &
  E2E_PIDS+=($!)
}
PORT=$(e2e_free_port)
start_door 20 NATTER_PAGE_WAIT=600 -- /P:1 /N:20 /D:N /F:Pat Pager /G:Y /T:30 /PAGE
start_door 1 -- /P:1 /N:1 /D:N /F:Ann One /G:Y /T:30
start_door 12 -- /P:1 /N:12 /D:N /F:Bob Twelve /G:Y /T:30
start_door 12b NATTER_RUN_DIR="$PLACE" -- /P:1 /N:12 /D:N /F:Bea Twelve /G:Y /T:30
start_door 5 NATTER_COM1="listen:127.0.0.1:$PORT" -- /P:1 /N:5 /D:N /F:Tel Caller /G:Y /T:30
start_door 150 -- /P:1 /N:150 /D:N /F:Cy Hundredfifty /G:Y /T:30
for node in 1 5 12 20 150; do
  e2e_wait_exists "$XDG/natter/node$node.sock" ||
    fail "node $node offers no socket: $(cat "$RUN/door$node.err" 2> /dev/null)"
done
e2e_wait_exists "$PLACE/node12.sock" || fail "the second door of node 12 offers no socket in $PLACE"

# Node 5's caller calls over telnet and stays; its address is the list's.
python3 - "$PORT" "$WORK/telnet_port" << 'EOF' &
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
open(sys.argv[2], "w").write(str(s.getsockname()[1]))
s.settimeout(None)
try:
    while s.recv(4096):
        pass
except OSError:
    pass
EOF
E2E_PIDS+=($!)
e2e_wait_file "$WORK/telnet_port" || fail "the telnet caller did not reach node 5"
TELNET_PORT=$(cat "$WORK/telnet_port" 2> /dev/null)
# Node 20's caller gives a reason, with a control character of its own; the page
# goes on for ten minutes.
e2e_wait_in_file "$RUN/seen20" "Enter a blank line to abort" || fail "node 20 did not ask for a reason"
printf 'Need the \033[2Jsysop "now"\r' > "$RUN/caller20"
e2e_wait_in_file "$RUN/seen20" "Paging Sysop...." || fail "node 20 does not page"
# The run directory of the second door of node 12 has a notes file.
echo "a note" > "$PLACE/notes"

list() { env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG" NATTER_RUN_DIR="$PLACE" "$PROGRAM" --list "$@"; }
all_listed() { [ "$(list 2> /dev/null | grep -cE '^(1|5|12|20|150) ')" = 6 ]; }
e2e_until 10 all_listed || fail "--list does not show the six doors: $(list 2>&1)"
list > "$WORK/list" 2> "$WORK/list.err"
rc=$?
cat "$WORK/list"
[ "$rc" = 0 ] || fail "--list with doors ended with $rc"
[ "$(sed 1d "$WORK/list" | awk '{print $1}' | tr '\n' ' ')" = "1 5 12 12 20 150 " ] ||
  fail "--list is not sorted by node: $(cat "$WORK/list")"
# The two doors of node 12 are told apart by their place, in order of it.
[ "$(grep -E '^12 ' "$WORK/list" | grep -oE " ($PLACE|$XDG/natter)( |\$)" | tr -d ' ' | tr '\n' ' ')" = \
  "$PLACE $XDG/natter " ] ||
  fail "--list does not tell node 12's doors apart by place: $(cat "$WORK/list")"
grep -E "^5 +Tel Caller +listen 127\.0\.0\.1:$TELNET_PORT +$ME " "$WORK/list" > /dev/null ||
  fail "--list does not give node 5's caller's address ($TELNET_PORT) and the door's user: $(grep '^5 ' "$WORK/list")"
grep -E "^1 +Ann One +device $RUN/com1 +$ME " "$WORK/list" > /dev/null ||
  fail "--list does not give node 1's device: $(grep '^1 ' "$WORK/list")"
grep -E '^20 .* [0-2][0-9]:[0-5][0-9] "Need the \?\[2Jsysop "now""' "$WORK/list" > /dev/null ||
  fail "--list does not show node 20's page with its time and reason: $(grep '^20 ' "$WORK/list")"
grep -E "^12 .*$PLACE +$PLACE/notes\$" "$WORK/list" > /dev/null ||
  fail "--list does not point to the notes file: $(cat "$WORK/list")"

# A sysop attaches to node 1: the list says so.
console_command() {
  echo "env -i PATH='$PATH' HOME='$RUN' XDG_RUNTIME_DIR='$XDG' NATTER_RUN_DIR='$PLACE' \
    TERM=tmux-256color LANG=C.UTF-8 '$PROGRAM' --console $*; echo exit=\$?; sleep 30"
}
e2e_start_server
"${TM[@]}" new-session -d -s node1 -x 80 -y 25 "$(console_command 1)"
e2e_wait_pane node1 "Chatting with Ann One" || fail "--console 1 does not show the chat: $(e2e_screen node1)"

# The same as JSON, read by a parser.
json_ok() {
  list --json > "$WORK/list.json" 2> /dev/null || return 1
  python3 - "$WORK/list.json" "$PLACE" "$XDG/natter" "$ME" "$TELNET_PORT" "$RUN" << 'EOF'
import json, sys
path, place, xdg, me, telnet_port, run = sys.argv[1:]
doors = json.load(open(path))
def check(ok, what):
    if not ok:
        print("JSON:", what, json.dumps(doors, indent=1))
        sys.exit(1)
check([(d["node"], d["place"]) for d in doors] ==
      [(1, xdg), (5, xdg), (12, place), (12, xdg), (20, xdg), (150, xdg)], "order or places")
fields = {"node", "place", "caller", "line", "peer", "user", "since", "left", "console_user",
          "watchers", "paging_since", "paging_reason", "notes"}
for d in doors:
    check(fields <= d.keys(), "fields missing: %s" % (fields - d.keys()))
    check(d["user"] == me and d["since"] and d["left"] in (29, 30), "user, since or left")
by = {(d["node"], d["place"]): d for d in doors}
one, five, pager = by[(1, xdg)], by[(5, xdg)], by[(20, xdg)]
check(one["caller"] == "Ann One" and one["line"] == "device" and one["peer"] == run + "/com1", "node 1")
check(one["attached"] and one["console_user"] in ("", me), "node 1's console")
check(five["line"] == "listen" and five["peer"] == "127.0.0.1:" + telnet_port, "node 5's peer")
check(pager["paging"] and pager["paging_reason"] == 'Need the ?[2Jsysop "now"', "node 20's reason")
check(pager["paging_since"] >= pager["since"], "node 20's page began before its caller entered")
check(not five["paging"] and five["paging_since"] is None, "node 5 pages")
check(by[(12, place)]["notes"] == place + "/notes" and by[(12, xdg)]["notes"] is None, "notes")
check(by[(12, place)]["caller"] == "Bea Twelve" and by[(12, xdg)]["caller"] == "Bob Twelve",
      "node 12's doors")
EOF
}
e2e_until 10 json_ok || { fail "--list --json is not what the doors are"; json_ok; }

# --console 12 has two doors to choose from: both named, and how to choose.
"${TM[@]}" new-session -d -s two -x 200 -y 25 "$(console_command 12)"
e2e_wait_pane two "exit=" || fail "--console 12 did not end"
e2e_shows two "exit=1" || fail "--console 12 with two doors: $(e2e_screen two)"
e2e_shows_fixed two "2 doors run on node 12; choose one with --run-dir DIR" ||
  fail "--console 12 does not say how to choose: $(e2e_screen two)"
for dir in "$PLACE" "$XDG/natter"; do
  e2e_shows_fixed two "natter --console 12 --run-dir $dir   (as $ME)" ||
    fail "--console 12 does not name the door in $dir: $(e2e_screen two)"
done
"${TM[@]}" new-session -d -s chosen -x 80 -y 25 "$(console_command 12 --run-dir "$PLACE")"
e2e_wait_pane chosen "Chatting with Bea Twelve" ||
  fail "--console 12 --run-dir $PLACE does not attach to its door: $(e2e_screen chosen)"

# No door: nothing listed, exit 1, and where it looked.
mkdir -m 700 "$WORK/empty"
out=$(env -i PATH="$PATH" XDG_RUNTIME_DIR="$WORK/empty" "$PROGRAM" --list 2> "$WORK/none.err")
rc=$?
[ "$rc" = 1 ] || fail "--list with no door ended with $rc"
[ -z "$out" ] || fail "--list with no door printed: $out"
grep -qF "no door to list; looked in:" "$WORK/none.err" || fail "--list with no door said: $(cat "$WORK/none.err")"
out=$(env -i PATH="$PATH" XDG_RUNTIME_DIR="$WORK/empty" "$PROGRAM" --list --json 2> /dev/null)
rc=$?
[ "$rc" = 1 ] && [ "$(echo "$out" | python3 -c 'import json,sys; print(json.load(sys.stdin))')" = "[]" ] ||
  fail "--list --json with no door: exit $rc, '$out'"

e2e_done "door list e2e: all passed"
