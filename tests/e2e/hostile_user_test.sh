#!/bin/bash
# A board whose door directory another local user can write to, and a caller who
# types escape sequences. The door runs as the board's user; a stranger plants a
# link at NATTER.LOG to the board's shell start-up file, batch files for Alt-3 and
# Alt-4 and a link for F5. The door must refuse the linked log (run-time error 5
# and why), make a new log 0600, keep the caller's sequences out of the log in
# caret form, run a CR LF batch file as Linux text, refuse the planted batch file
# and the linked text file with the reason, make the log again after `rm` and a
# rename in mid-chat, and refuse a DOOR32.SYS handle the board never passed.
# Needs root, to run the door and the stranger as two users.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux setpriv perl
[ "$(id -u)" = 0 ] || { echo "SKIP: a board's user and a stranger need root"; exit 0; }
e2e_init hostile_user
e2e_shared_copy "$PROGRAM"
PROGRAM=$SHARED

BOARD=4711     # the board's user: no account needed, only its own uid
STRANGER=65534 # the other local user
as_uid() {
  local uid=$1
  shift
  setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "$@"
}
XDG="$WORK/xdg"
mkdir -m 700 "$XDG"
chown "$BOARD:$BOARD" "$XDG"
HOMEDIR=$WORK/home
mkdir -p "$HOMEDIR"
printf 'alias ll="ls -l"\n' > "$HOMEDIR/.bashrc"
chown -R "$BOARD:$BOARD" "$HOMEDIR"

# The door directory: the board's, but writable by everyone, as a careless set-up
# leaves it.
DIR=$WORK/door
mkdir -p "$DIR"
cp "$SOURCE_DIR/samples/natter1.cfg" "$DIR/NATTER1.CFG"
cp "$SOURCE_DIR/samples/NATTER.ANS" "$SOURCE_DIR/samples/HELP.MSG" "$DIR/"
chown -R "$BOARD:$BOARD" "$DIR"
chmod 777 "$DIR"
LOG=$DIR/NATTER.LOG

door_env() {
  echo env -i PATH="$PATH" HOME="$HOMEDIR" XDG_RUNTIME_DIR="$XDG" TERM=tmux-256color \
    LANG=C.UTF-8 SHELL=/bin/sh NATTER_SPEAKER=none
}
# start_door NAME SETTING ARGS...: the door as the board's user in tmux.
start_door() {
  local name=$1 setting=$2
  shift 2
  "${TM[@]}" new-session -d -s "$name" -x 80 -y 25 \
    "cd '$DIR' && setpriv --reuid=$BOARD --regid=$BOARD --clear-groups -- $(door_env) \
     NATTER_COM1='$setting' '$PROGRAM' $* 2> '$WORK/$name.err'; echo \$? > '$WORK/$name.rc'; sleep 60"
}
ended_with() {
  local name=$1 want=$2
  e2e_wait_file "$WORK/$name.rc" 15 || { fail "$name: the door did not end"; return 1; }
  [ "$(cat "$WORK/$name.rc")" = "$want" ] ||
    fail "$name: exit status $(cat "$WORK/$name.rc") for $want: $(cat "$WORK/$name.err")"
}
caller_text() { perl -pe 's/\e\[[0-9;?]*[A-Za-z]//g' "$WORK/seen" 2> /dev/null; }
caller_got() { caller_text | grep -qF -- "$1"; }

e2e_start_server

# --- 1. The stranger's link at the log's name: refused, the start-up file untouched.
as_uid $STRANGER ln -s "$HOMEDIR/.bashrc" "$LOG"
start_door linked /dev/null /P:0 /T:1 /F:Jane Caller
ended_with linked 5
grep -qF "Runtime error 5: File access denied (NATTER.LOG: a symbolic link)" "$WORK/linked.err" ||
  fail "the linked log was refused without the reason: $(cat "$WORK/linked.err")"
[ "$(cat "$HOMEDIR/.bashrc")" = 'alias ll="ls -l"' ] || fail "the door wrote into the linked file"
"${TM[@]}" kill-session -t linked 2> /dev/null
rm -f "$LOG"

# --- 2. A chat: a private new log, the caller's sequences in caret form, batch files,
# F5, and the log removed and rotated under the door.
printf 'mkdir batdir\r\necho "$0" > batch-ran\r\n\032' > "$DIR/NATTER3.BAT"
chown "$BOARD:$BOARD" "$DIR/NATTER3.BAT"
as_uid $STRANGER sh -c "printf 'touch \"$WORK/pwned\"\n' > '$DIR/NATTER4.BAT'"
# The board's own batch file, left writable by everyone, and changed by the stranger.
printf 'echo ran > batch-ran\n' > "$DIR/NATTER5.BAT"
chown "$BOARD:$BOARD" "$DIR/NATTER5.BAT"
chmod 666 "$DIR/NATTER5.BAT"
as_uid $STRANGER sh -c "printf 'touch \"$WORK/pwned\"\n' >> '$DIR/NATTER5.BAT'"
as_uid $STRANGER ln -s "$HOMEDIR/.bashrc" "$DIR/SECRET.MSG"
e2e_pty_pair "$WORK/com1" "$WORK/caller" 2> "$WORK/socat.err"
chown "$BOARD:$BOARD" "$(readlink -f "$WORK/com1")"
cat "$WORK/caller" > "$WORK/seen" 2> /dev/null &
E2E_PIDS+=($!)
start_door chat "$WORK/com1" /P:1 /G:Y /T:10 /F:Jane Caller
e2e_wait_pane chat "Chatting with Jane Caller" || fail "no chat screen: $(cat "$WORK/chat.err")"
[ "$(stat -c %a "$LOG" 2> /dev/null)" = 600 ] || fail "the new log is mode $(stat -c %a "$LOG")"
[ "$(stat -c %u "$LOG" 2> /dev/null)" = $BOARD ] || fail "the new log is not the board's user's"

printf 'x\033]0;PWNED\007\033[2J\033]52;c;ZXZpbA==\007y\r' > "$WORK/caller"
e2e_wait_in_file "$LOG" "^[]0;PWNED^G^[[2J^[]52;c;ZXZpbA==^Gy" 10 ||
  fail "the caller's sequences are not in the log in caret form: $(cat -v "$LOG")"
LC_ALL=C grep -qaP '\e(\]|\[2J)' "$LOG" && fail "a caller's sequence reached the log raw"

# The log deleted, then rotated away, mid-chat: each later line is in NATTER.LOG.
rm "$LOG"
printf 'after the delete\r' > "$WORK/caller"
e2e_wait_in_file "$LOG" "after the delete" 10 || fail "the deleted log was not made again"
[ "$(stat -c %a "$LOG" 2> /dev/null)" = 600 ] || fail "the log made again is mode $(stat -c %a "$LOG")"
mv "$LOG" "$LOG.1"
printf 'after the rotation\r' > "$WORK/caller"
e2e_wait_in_file "$LOG" "after the rotation" 10 || fail "the rotated log was not made again"
grep -qF "after the rotation" "$LOG.1" && fail "a line went into the rotated file"

# Alt-3: the CR LF batch file runs as Linux text; Alt-4: the planted one does not.
"${TM[@]}" send-keys -t chat M-3
e2e_wait_exists "$DIR/batch-ran" 10 || fail "Alt-3 did not run NATTER3.BAT"
[ -d "$DIR/batdir" ] || fail "NATTER3.BAT made no batdir"
[ -e "$DIR/batdir"$'\r' ] && fail "NATTER3.BAT ran with its CRs"
[ "$(cat "$DIR/batch-ran" 2> /dev/null)" = "./NATTER3.BAT" ] || fail "NATTER3.BAT's \$0 is $(cat "$DIR/batch-ran")"
e2e_wait_pane chat "Chatting with Jane Caller" || fail "the chat did not come back after Alt-3"
rm "$DIR/batch-ran"
# Users by name: the stranger's and the door's own.
STRANGER_NAME=$(getent passwd "$STRANGER" | cut -d: -f1)
BOARD_NAME=$(getent passwd "$BOARD" | cut -d: -f1)
for refused in "M-4 NATTER4.BAT owned by ${STRANGER_NAME:-uid $STRANGER}, not by the door's user (${BOARD_NAME:-uid $BOARD})" \
  "M-5 NATTER5.BAT writable by other users"; do
  read -r key name why <<< "$refused"
  "${TM[@]}" send-keys -t chat "$key"
  e2e_wait_pane_fixed chat "$name was not run: $why" ||
    fail "$name was not refused with the reason: $(e2e_screen chat)"
  "${TM[@]}" send-keys -t chat Space
  e2e_wait_pane chat "Chatting with Jane Caller" || fail "the chat did not come back after $key"
done
[ -e "$WORK/pwned" ] || [ -e "$DIR/batch-ran" ] && fail "a planted or changed batch file ran"

# F5 on the stranger's link to the board's start-up file: not shown, and why.
"${TM[@]}" send-keys -t chat F5
e2e_wait_pane_fixed chat "Show what file ->" || fail "F5 asked for no file"
"${TM[@]}" send-keys -t chat -l "SECRET.MSG"
"${TM[@]}" send-keys -t chat Enter
e2e_wait_pane_fixed chat "Not shown: SECRET.MSG: a symbolic link" ||
  fail "F5 showed no reason: $(e2e_screen chat)"
e2e_wait_pane chat "Chatting with Jane Caller" || fail "the chat did not come back after F5"
caller_got 'alias ll' && fail "the caller was shown the board's start-up file"

"${TM[@]}" send-keys -t chat Escape
ended_with chat 0
grep -qF "exited Natterly" "$LOG" || fail "the exited line is not in the log made again"

# --- 3. A DOOR32.SYS that names a handle the board never passed: the door's own
# descriptors start there (its console's, its log), and none may become the
# caller's line; the log must get none of the door's output.
mkdir -p "$DIR/node2"
chown "$BOARD:$BOARD" "$DIR/node2"
# A handle that is not open at all says so instead; the log is open, so at least
# one of them is the door's own.
own=0
for handle in 3 4 5 6; do
  printf '2\n%s\n38400\nStand-in Board\n1\nSocket Caller\nSC\n50\n5\n1\n2\n' "$handle" \
    > "$DIR/node2/door32.sys"
  rm -f "$LOG"
  start_door "door32-$handle" "" --doorfile node2/door32.sys /D:3
  ended_with "door32-$handle" 69
  said="telnet-fd:$handle: the caller's line cannot be opened: descriptor $handle"
  if grep -qF "$said was not passed to the door" "$WORK/door32-$handle.err"; then
    own=$((own + 1))
  else
    grep -qF "$said is not open" "$WORK/door32-$handle.err" ||
      fail "handle $handle was not refused with the reason: $(cat "$WORK/door32-$handle.err")"
  fi
  LC_ALL=C grep -qaF $'\e[6n' "$LOG" && fail "handle $handle: the door's output went into its own log"
done
[ "$own" -gt 0 ] || fail "none of the door's own descriptors 3 to 6 was refused as not passed"

# --- 4. A sticky directory everyone may write to, holding the sample natter1.cfg:
# the stranger's NATTER1.CFG, naming the start-up file as the log, is passed over
# for the board's own file, and a second file of the board's differing only in
# case is refused by name rather than guessed between.
STICKY=$WORK/sticky
mkdir -m 1777 "$STICKY"
cp "$SOURCE_DIR/samples/natter1.cfg" "$SOURCE_DIR/samples/NATTER.ANS" "$STICKY/"
chown "$BOARD:$BOARD" "$STICKY/natter1.cfg" "$STICKY/NATTER.ANS"
L=$(printf '%s' "$HOMEDIR/.bashrc" | tr / '\\') perl -pe 's/^NATTER\.LOG/$ENV{L}/' \
  "$STICKY/natter1.cfg" | as_uid $STRANGER sh -c "cat > '$STICKY/NATTER1.CFG'"
grep -qF '.bashrc' "$STICKY/NATTER1.CFG" || fail "the planted configuration names no start-up file"
rm -f "$WORK/seen"
e2e_pty_pair "$WORK/com1" "$WORK/caller" 2> "$WORK/socat.err"
chown "$BOARD:$BOARD" "$(readlink -f "$WORK/com1")"
cat "$WORK/caller" > "$WORK/seen" 2> /dev/null &
E2E_PIDS+=($!)
DIR=$STICKY start_door sticky "$WORK/com1" /P:1 /G:Y /T:10 /F:Jane Caller
e2e_wait_pane sticky "Chatting with Jane Caller" || fail "no chat in the sticky directory: $(cat "$WORK/sticky.err")"
printf '; touch /tmp/PWNED-$(id -un) #\r' > "$WORK/caller"
e2e_wait_in_file "$STICKY/NATTER.LOG" "touch /tmp/PWNED" 10 ||
  fail "the caller's line did not reach the sample's log"
"${TM[@]}" send-keys -t sticky Escape
ended_with sticky 0
[ "$(cat "$HOMEDIR/.bashrc")" = 'alias ll="ls -l"' ] || fail "the planted configuration's log was written"
# The stranger's link at the log's name in the sticky directory, where the
# kernel refuses it before O_NOFOLLOW does: the reason is still given.
rm -f "$STICKY/NATTER.LOG"
as_uid $STRANGER ln -s "$HOMEDIR/.bashrc" "$STICKY/NATTER.LOG"
DIR=$STICKY start_door stickylink /dev/null /P:0 /T:1 /F:Jane Caller
ended_with stickylink 5
grep -qF "Runtime error 5: File access denied (NATTER.LOG: a symbolic link)" "$WORK/stickylink.err" ||
  fail "the sticky directory's linked log was refused without the reason: $(cat "$WORK/stickylink.err")"
rm -f "$STICKY/NATTER.LOG"
cp "$STICKY/natter1.cfg" "$STICKY/Natter1.cfg"
chown "$BOARD:$BOARD" "$STICKY/Natter1.cfg"
DIR=$STICKY start_door twice /dev/null /P:0 /T:1 /F:Jane Caller
ended_with twice 5
grep -qF "(NATTER1.CFG: Natter1.cfg and natter1.cfg differ only in case; remove or rename one)" \
  "$WORK/twice.err" || fail "two passing names were not refused by name: $(cat "$WORK/twice.err")"

e2e_done "hostile user e2e: all passed"
