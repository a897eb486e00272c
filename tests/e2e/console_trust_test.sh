#!/bin/bash
# The console on a multi-user board, with real users: the door runs as the
# board's user (natbbs) in its default run directory, the sysop (natsysop, in the
# sysop group natsysops) attaches as themselves and root attaches too; F4 runs a
# shell on the door's own pty and the door never holds the sysop's terminal, not
# before, during or after it, nor does a job the shell leaves behind. A user
# outside the group (natmallory) is refused by the door, and every fake door she
# plants (a socket in a 0755 directory made with the sysop's name, one in her own
# 0700 directory, one that never accepts, a symlinked directory) gets nothing
# from the sysop's `natter --console` and `natter --list`: no connection, no
# byte, no descriptor, and no wait past the connect's time limit.
# Needs root (the users are made with useradd and removed at the end).
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
[ -x "$BUILD_DIR/natter" ] || { echo "FAIL: $BUILD_DIR/natter not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
[ "$(id -u)" = 0 ] || { echo "SKIP: making the board's users needs root"; exit 0; }
e2e_require socat tmux setsid runuser useradd userdel groupadd groupdel perl /usr/bin/python3
e2e_init console_trust
chmod 755 "$WORK"

# The users, made for this run and removed after it.
made_users=()
made_group=""
getent group natsysops > /dev/null || { groupadd natsysops && made_group=natsysops; }
make_user() {
  local name=$1
  shift
  id "$name" > /dev/null 2>&1 && return
  useradd -M -d /nonexistent -s /bin/sh "$@" "$name" && made_users+=("$name")
}
# The board's user is in the group too: that lets its door give its directory
# to the group.
make_user natbbs -G natsysops
make_user natsysop -G natsysops
make_user natmallory
# What runs as them is ended by its pid before they go.
USER_PIDS=()
trust_cleanup() {
  local pid u
  for pid in "${USER_PIDS[@]}"; do kill "$pid" 2> /dev/null; done
  sleep 0.2
  # Their run directories too, before their uids can be given to anybody else.
  rm -rf "/tmp/natter-$BBS" "/tmp/natter-$SYSOP" "/tmp/natter-$SYSOP".* "/tmp/natter-$MALLORY"
  for u in "${made_users[@]}"; do userdel "$u" 2> /dev/null; done
  [ -z "$made_group" ] || groupdel "$made_group"
}
e2e_at_exit trust_cleanup
BBS=$(id -u natbbs)
SYSOP=$(id -u natsysop)
MALLORY=$(id -u natmallory)
RUN_DIR=/tmp/natter-$BBS

e2e_shared_copy "$BUILD_DIR/natter" "$(dirname "$0")/fake_door.py"
PROGRAM=$SHARED

DIR=$WORK/door
mkdir -m 755 "$DIR"
cp "$SOURCE_DIR/samples/natter1.cfg" "$DIR/NATTER1.CFG"
cp "$SOURCE_DIR/samples/NATTER.ANS" "$SOURCE_DIR/samples/HELP.MSG" "$DIR/"
chown -R natbbs "$DIR"
e2e_pty_pair "$DIR/com1" "$DIR/caller" 2> "$WORK/socat.err"
chown natbbs "$(readlink -f "$DIR/com1")"
cat "$DIR/caller" > "$WORK/seen" &
E2E_PIDS+=($!)
caller_got() { perl -pe 's/\e\[[0-9;?]*[A-Za-z]//g' "$WORK/seen" 2> /dev/null | grep -qF -- "$1"; }

# The board starts the door as its user, with no terminal and nothing of a
# login's environment: no XDG_RUNTIME_DIR.
(cd "$DIR" && exec setsid runuser -u natbbs -- env -i PATH=/usr/bin:/bin HOME="$DIR" \
  SHELL=/bin/sh NATTER_SYSOP_GROUP=natsysops NATTER_CONSOLE=attach NATTER_COM1="$DIR/com1" \
  NATTER_SPEAKER=none LANG=C.UTF-8 "$PROGRAM" /P:1 /N:1 /D:N /F:Jane Caller /G:Y /T:30 \
  < /dev/null > "$WORK/door.out" 2> "$WORK/door.err") &
E2E_PIDS+=($!)
e2e_until 10 test -S "$RUN_DIR/node1.sock" || fail "no socket at $RUN_DIR/node1.sock: $(cat "$WORK/door.err")"
DOOR=$(pgrep -u natbbs -f -- "^$PROGRAM /P:1")
[ -n "$DOOR" ] || fail "no door running as natbbs"
USER_PIDS+=($DOOR)
[ "$(stat -c '%U %G %a' "$RUN_DIR")" = "natbbs natsysops 750" ] ||
  fail "the run directory is $(stat -c '%U %G %a' "$RUN_DIR")"
[ "$(stat -c '%U %G %a' "$RUN_DIR/node1.sock")" = "natbbs natsysops 660" ] ||
  fail "the socket is $(stat -c '%U %G %a' "$RUN_DIR/node1.sock")"

# as USER COMMAND...: a login's environment for that user; no XDG_RUNTIME_DIR
# (the doors of another user are found without one).
as() {
  local user=$1
  shift
  runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME=/ TERM=tmux-256color LANG=C.UTF-8 "$@"
}
# pane NAME USER [ENV...] -- ARGS: a tmux pane running natter ARGS as the user.
pane() {
  local name=$1 user=$2
  shift 2
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  "${TM[@]}" new-session -d -s "$name" -x 90 -y 28 \
    "runuser -u $user -- env -i PATH=/usr/bin:/bin HOME=/ TERM=tmux-256color LANG=C.UTF-8 ${envs[*]} $PROGRAM $*; echo exit=\$?; sleep 60"
}
# The terminals a process holds (its descriptors that are ttys or ptys).
terminals_of() { ls -l "/proc/$1/fd" 2> /dev/null | grep -oE '/dev/(pts/[0-9]+|tty[^ ]*|ptmx)( \(deleted\))?' | sort -u; }
door_holds() { terminals_of "$DOOR" | grep -qx "$1"; }
e2e_start_server

# The sysop, as themselves and in the sysop group, lists the door and attaches.
as natsysop NATTER_SYSOP_GROUP=natsysops NATTER_BOARD_USERS=natbbs "$PROGRAM" --list > "$WORK/list" 2>&1
grep -qE '^1 +Jane Caller' "$WORK/list" || fail "the sysop's --list does not show the door: $(cat "$WORK/list")"
# The group alone gives access, not trust: the sysop is told what to add.
as natsysop NATTER_SYSOP_GROUP=natsysops "$PROGRAM" --list > "$WORK/list" 2>&1
grep -qF "passed over $RUN_DIR/node1.sock: its door runs as natbbs" "$WORK/list" &&
  grep -qF "not named in NATTER_BOARD_USERS" "$WORK/list" ||
  fail "the sysop with only the group was not told what to add: $(cat "$WORK/list")"
# Without the group named, the sysop is told why, and not invited to trust it.
as natsysop "$PROGRAM" --list > "$WORK/list" 2>&1
grep -qF "passed over $RUN_DIR/node1.sock: its door runs as natbbs" "$WORK/list" ||
  fail "the sysop without the group was not told why: $(cat "$WORK/list")"
grep -qF -- "--user natbbs" "$WORK/list" && fail "the sysop was invited to trust the door: $(cat "$WORK/list")"
as natsysop "$PROGRAM" --list --user natbbs 2>&1 | grep -qE '^1 +Jane Caller' ||
  fail "--list --user natbbs does not show the door"

pane sysop natsysop NATTER_SYSOP_GROUP=natsysops NATTER_BOARD_USERS=natbbs -- --console 1
e2e_wait_pane sysop "Chatting with Jane Caller" || fail "the sysop's console never showed the chat: $(e2e_screen sysop | head -3)"
SYSOP_TTY=$(e2e_pane_format sysop '#{pane_tty}')
"${TM[@]}" send-keys -t sysop -l "hello from the sysop"
e2e_until 10 caller_got "hello from the sysop" || fail "the caller never got the sysop's words"
printf 'hello from the caller' > "$DIR/caller"
e2e_wait_pane_fixed sysop "hello from the caller" || fail "the caller's words never reached the sysop"
door_holds "$SYSOP_TTY" && fail "the door holds the sysop's terminal $SYSOP_TTY while attached"

# F4: a shell of the board's user, on the door's pty; the sysop's own terminal
# stays theirs.
"${TM[@]}" send-keys -t sysop F4
e2e_wait_pane sysop '^\$' || fail "F4 gave the sysop no shell prompt: $(e2e_screen sysop | tail -3)"
"${TM[@]}" send-keys -t sysop -l "id -un; tty; sleep 300 & echo job=\$!"
"${TM[@]}" send-keys -t sysop Enter
e2e_wait_pane sysop '^job=[0-9]+' || fail "the shell did not run the sysop's commands: $(e2e_screen sysop | tail -5)"
e2e_shows sysop '^natbbs$' || fail "the shell does not run as the board's user"
SHELL_TTY=$(e2e_screen sysop | grep -oE '^/dev/pts/[0-9]+$' | head -1)
JOB=$(e2e_screen sysop | grep -oE '^job=[0-9]+' | cut -d= -f2)
USER_PIDS+=($JOB)
[ -n "$SHELL_TTY" ] && [ "$SHELL_TTY" != "$SYSOP_TTY" ] ||
  fail "the shell runs on '$SHELL_TTY', the sysop's terminal is $SYSOP_TTY"
door_holds "$SYSOP_TTY" && fail "the door holds the sysop's terminal during the shell"
door_holds /dev/ptmx || fail "the door holds no pty master during the shell: $(terminals_of "$DOOR")"
"${TM[@]}" send-keys -t sysop -l "exit"
"${TM[@]}" send-keys -t sysop Enter
e2e_wait_pane sysop "Chatting with Jane Caller" || fail "the chat did not come back after the shell"
door_holds "$SYSOP_TTY" && fail "the door holds the sysop's terminal after the shell"
e2e_until 5 eval '! door_holds /dev/ptmx' || fail "the door kept the pty master after the shell: $(terminals_of "$DOOR")"
kill -0 "$JOB" 2> /dev/null || fail "the shell's background job did not survive it"
job_terminals=$(terminals_of "$JOB")
[ "$job_terminals" = "$SHELL_TTY (deleted)" ] ||
  fail "the job left behind holds '$job_terminals', not only the door's pty $SHELL_TTY"
kill "$JOB" 2> /dev/null
"${TM[@]}" send-keys -t sysop -l " afterwards"
e2e_until 10 caller_got "afterwards" || fail "the chat did not go on after the shell"

# Root attaches to the board's door, named with --user; without it root is
# told what to name.
pane rootbare root -- --console 1
e2e_wait_pane rootbare "exit=1" || fail "root's attach without --user did not fail"
e2e_shows_fixed rootbare -- "--user NAME" || fail "root was not told to name the board's user: $(e2e_screen rootbare | head -5)"
e2e_screen rootbare | grep -qE -- "--user natbbs( |$)" && fail "root was invited to trust the door by its user's name: $(e2e_screen rootbare | head -5)"
pane root root -- --console 1 --user natbbs
e2e_wait_pane_fixed root "hello from the caller" || fail "root's attach did not show the chat"
e2e_wait_pane sysop "another console took over" || fail "the sysop's console was not told of the takeover"
door_holds "$(e2e_pane_format root '#{pane_tty}')" && fail "the door holds root's terminal"

# Somebody outside the group who trusts the door is refused by it, and noted.
pane mallory natmallory -- --console 1 --user natbbs
e2e_wait_pane mallory "exit=1" || fail "mallory's attach did not fail"
e2e_shows mallory "no door to attach to|refused" || fail "mallory was told '$(e2e_screen mallory | head -3)'"
pane mallory2 natmallory NATTER_RUN_DIR=$RUN_DIR -- --list
e2e_wait_pane mallory2 "exit=1" || fail "mallory's --list did not end with 1 (no door listed)"
e2e_shows mallory2 "Jane Caller" && fail "mallory's --list shows the door"

# Mallory's fake doors, each on a node of its own, with a log of what it got.
fake() {
  local dir=$1 node=$2 mode=${3:-}
  : > "$WORK/fake$node.log"
  : > "$WORK/fake$node.log.pid"
  chmod 666 "$WORK/fake$node.log" "$WORK/fake$node.log.pid"
  runuser -u natmallory -- /usr/bin/python3 "$WORK/bin/fake_door.py" "$dir/node$node.sock" \
    "$WORK/fake$node.log" $mode &
  E2E_PIDS+=($!)
  e2e_wait_in_file "$WORK/fake$node.log" listening || fail "fake door $node did not start"
  USER_PIDS+=($(cat "$WORK/fake$node.log.pid"))
}
# A directory with the sysop's name, 0755, made first by mallory.
SQUAT=/tmp/natter-$SYSOP
rm -rf "$SQUAT"
runuser -u natmallory -- mkdir -m 755 "$SQUAT"
fake "$SQUAT" 7
# Her own private directory.
OWN=/tmp/natter-$MALLORY
rm -rf "$OWN" "$OWN".*
runuser -u natmallory -- mkdir -m 700 "$OWN"
fake "$OWN" 8
# One that never accepts, its backlog full.
fake "$OWN" 9 stuck
# A link with the sysop's fallback name, to her directory.
runuser -u natmallory -- ln -sfn "$OWN" "$SQUAT.link"

for node in 7 8 9; do
  start=$(date +%s%N)
  as natsysop NATTER_SYSOP_GROUP=natsysops NATTER_BOARD_USERS=natbbs script -qec "$PROGRAM --console $node" /dev/null > "$WORK/fake.tty" 2>&1 < /dev/null
  took=$((($(date +%s%N) - start) / 1000000))
  echo "--console $node against mallory's fake: $took ms"
  [ "$took" -lt 6000 ] || fail "--console $node took $took ms"
  grep -qF "no door to attach to on node $node" "$WORK/fake.tty" ||
    fail "--console $node said '$(head -3 "$WORK/fake.tty")'"
done
grep -qF "$SQUAT: made by natmallory" "$WORK/fake.tty" || fail "the squatted directory was not named: $(cat "$WORK/fake.tty")"
grep -qF "$SQUAT.link: a symbolic link" "$WORK/fake.tty" || fail "the link was not named: $(cat "$WORK/fake.tty")"
start=$(date +%s%N)
as natsysop NATTER_SYSOP_GROUP=natsysops NATTER_BOARD_USERS=natbbs "$PROGRAM" --list > "$WORK/list" 2>&1
took=$((($(date +%s%N) - start) / 1000000))
echo "--list with mallory's fakes: $took ms"
[ "$took" -lt 6000 ] || fail "--list took $took ms"
grep -qE '^1 +Jane Caller' "$WORK/list" || fail "--list lost the real door among the fakes: $(cat "$WORK/list")"
grep -qF "Password" "$WORK/list" && fail "--list printed the fake's words"
grep -qF "passed over $SQUAT: made by natmallory" "$WORK/list" ||
  fail "--list did not warn of the squatted directory: $(cat "$WORK/list")"
grep -qF "passed over $SQUAT.link: a symbolic link" "$WORK/list" ||
  fail "--list did not warn of the link: $(cat "$WORK/list")"
# Root's search, which can look into her directory, passes them over too.
as root "$PROGRAM" --list > "$WORK/rootlist" 2>&1
for n in 8 9; do
  grep -qF "passed over $OWN/node$n.sock: its door runs as natmallory" "$WORK/rootlist" ||
    fail "root's --list did not say why it passed over fake $n: $(cat "$WORK/rootlist")"
done
for n in 7 8 9; do
  if [ "$(cat "$WORK/fake$n.log")" != listening ]; then
    fail "fake door $n got something: $(tr '\n' ' ' < "$WORK/fake$n.log")"
  fi
done

# A trusted door that never accepts costs the time limit, not a hang: root's
# own stuck socket in root's runtime directory.
mkdir -m 700 "$WORK/rootxdg" "$WORK/rootxdg/natter"
/usr/bin/python3 "$WORK/bin/fake_door.py" "$WORK/rootxdg/natter/node4.sock" "$WORK/root4.log" stuck &
E2E_PIDS+=($!)
e2e_wait_in_file "$WORK/root4.log" listening || fail "root's stuck socket did not start"
USER_PIDS+=($(cat "$WORK/root4.log.pid"))
for form in "--list" "--console 4"; do
  start=$(date +%s%N)
  as root XDG_RUNTIME_DIR="$WORK/rootxdg" timeout 20 script -qec "$PROGRAM $form" /dev/null > "$WORK/stuck" 2>&1 < /dev/null
  took=$((($(date +%s%N) - start) / 1000000))
  echo "$form past a door that never accepts: $took ms"
  [ "$took" -ge 1900 ] && [ "$took" -lt 6000 ] || fail "$form past a stuck door took $took ms"
  grep -qF "$WORK/rootxdg/natter/node4.sock: the door did not take the connection" "$WORK/stuck" ||
    fail "$form did not name the stuck door: $(cat "$WORK/stuck")"
done

# The sysop's own door, with mallory's directory in its place: it runs from a
# private one beside it, which the sysop's console finds.
e2e_pty_pair "$WORK/own_com1" "$WORK/own_caller" 2> /dev/null
chown natsysop "$(readlink -f "$WORK/own_com1")"
mkdir -m 755 "$WORK/own"
cp "$DIR/NATTER1.CFG" "$DIR/NATTER.ANS" "$WORK/own/"
chown -R natsysop "$WORK/own"
(cd "$WORK/own" && exec setsid runuser -u natsysop -- env -i PATH=/usr/bin:/bin HOME="$WORK/own" \
  NATTER_CONSOLE=attach NATTER_COM1="$WORK/own_com1" NATTER_SPEAKER=none LANG=C.UTF-8 \
  "$PROGRAM" /P:1 /N:6 /D:N /F:Own Caller /G:Y /T:30 < /dev/null > /dev/null 2> "$WORK/own.err") &
E2E_PIDS+=($!)
e2e_until 10 eval 'ls "$SQUAT".*/node6.sock > /dev/null 2>&1' ||
  fail "the sysop's door made no private directory beside the squatted one: $(cat "$WORK/own.err")"
USER_PIDS+=($(pgrep -u natsysop -f -- "^$PROGRAM /P:1"))
OWN_RUN=$(dirname "$(ls "$SQUAT".*/node6.sock 2> /dev/null | head -1)")
[ "$(stat -c '%U %a' "$OWN_RUN")" = "natsysop 700" ] || fail "$OWN_RUN is $(stat -c '%U %a' "$OWN_RUN")"
as natsysop "$PROGRAM" --list 2>&1 | grep -qE '^6 +Own Caller' ||
  fail "the sysop's --list does not find the door in $OWN_RUN"
[ "$(cat "$WORK/fake7.log")" = listening ] || fail "the squatter's fake got something"

e2e_done "console trust: all passed"
