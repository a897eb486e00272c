#!/bin/bash
# The chat log on a small tmpfs that fills up in the middle of a chat, as a board's
# log disk does. The chat goes on; the sysop's status line says so (the caller's
# does not: the board's state is the sysop's business); the lines
# typed meanwhile wait and reach the log once there is room, in order, each once
# and whole; the door ends with 0. A disk that stays full to the end: the door
# still ends the chat normally, with status 74 and a note that says how many lines
# are missing. A disk with no room even for a new log: the chat starts all the
# same and the log is made once there is room.
# Needs root, to mount the tmpfs. Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux perl
[ "$(id -u)" = 0 ] || { echo "SKIP: mounting a small tmpfs needs root"; exit 0; }
e2e_init full_disk

DISK=$WORK/disk
mkdir -p "$DISK"
mount -t tmpfs -o size=64k,nr_inodes=16 natter-e2e "$DISK" || { echo "FAIL: no tmpfs"; exit 1; }
e2e_at_exit "umount '$DISK'"
LOG=$DISK/NATTER.LOG
DIR=$WORK/door
mkdir -p "$DIR"
cp "$SOURCE_DIR/samples/NATTER.ANS" "$DIR/"
# The sample configuration with its log on the small disk.
sed "s|^NATTER.LOG\r\$|$DISK/NATTER.LOG\r|" "$SOURCE_DIR/samples/natter1.cfg" > "$DIR/NATTER1.CFG"
grep -qF "$DISK/NATTER.LOG" "$DIR/NATTER1.CFG" || { echo "FAIL: the configuration names no log on the disk"; exit 1; }

# fill: the disk full to its last byte; empty: the room back.
fill() {
  dd if=/dev/zero of="$DISK/filler" bs=1k 2> /dev/null
  [ "$(df --output=avail "$DISK" | tail -1 | tr -d ' ')" = 0 ] || fail "$RUN: the disk is not full"
}
empty() { rm -f "$DISK/filler"; }

e2e_start_server

# start NAME: a chat with the caller on a pty pair, the door in tmux.
start() {
  RUN=$1
  e2e_pty_pair "$WORK/$RUN-com1" "$WORK/$RUN-caller" 2> "$WORK/$RUN-socat.err"
  cat "$WORK/$RUN-caller" > "$WORK/$RUN-seen" 2> /dev/null &
  E2E_PIDS+=($!)
  "${TM[@]}" new-session -d -s "$RUN" -x 80 -y 25 \
    "cd '$DIR' && env -i PATH='$PATH' HOME='$WORK' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' \
     TERM=tmux-256color LANG=C.UTF-8 \
     NATTER_COM1='$WORK/$RUN-com1' NATTER_SPEAKER=none '$PROGRAM' /P:1 /G:Y /T:10 /F:Jane Caller \
     2> '$WORK/$RUN.err'; echo \$? > '$WORK/$RUN.rc'; sleep 60"
  # The status line may say the log is not written in place of "Chatting with".
  e2e_wait_pane "$RUN" "Caller ╞" || fail "$RUN: no chat screen: $(cat "$WORK/$RUN.err")"
}
# type_lines FIRST LAST: the caller's numbered lines.
type_lines() {
  local i
  for i in $(seq "$1" "$2"); do
    printf 'line %03d the quick brown fox jumps over the lazy dog\r' "$i"
    sleep 0.02
  done > "$WORK/$RUN-caller"
}
caller_got() { perl -pe 's/\e\[[0-9;?]*[A-Za-z]//g' "$WORK/$RUN-seen" | grep -qF -- "$1"; }
logged() { LC_ALL=C grep -ac "line [0-9]* the quick" "$LOG" 2> /dev/null; }
# check_log LAST: every line whole (colour codes, text, CR LF), each typed line once
# and in order from 1 to LAST.
check_log() {
  LC_ALL=C awk -v want="$1" '
    { line = $0 }
    !sub(/\r$/, "", line) { print "no CR LF: " $0; bad++; next }
    { gsub(/\033\[[0-9;]*m/, "", line) }
    line ~ /^Jane Caller (entered Natterly! at|exited Natterly at) [0-9:]+[ap]m$/ || line ~ /^\304+$/ { next }
    line ~ /^line [0-9]+ the quick brown fox jumps over the lazy dog$/ {
      n = substr(line, 6, 3) + 0
      if (n != last + 1) { print "line " n " after " last; bad++ }
      last = n; next
    }
    { print "not a whole line: " $0; bad++ }
    END { if (last != want) { print "the log ends at line " last; bad++ } exit bad > 0 }' "$LOG"
}

# --- The disk fills mid-chat and empties again.
start refills
type_lines 1 5
e2e_until 10 [ "$(logged)" = 5 ] || fail "refills: the first lines are not logged"
fill
type_lines 6 80
e2e_wait_pane_fixed refills "Chat log not written: disk full" ||
  fail "refills: the sysop's status line does not say the log is not written"
caller_got "Chat log not written" && fail "refills: the caller is told of the board's disk"
[ "$(logged)" -lt 80 ] || fail "refills: a full disk took every line"
grep -qF "the chat log $DISK/NATTER.LOG cannot be written (disk full)" "$WORK/refills.err" ||
  fail "refills: no note on standard error: $(cat "$WORK/refills.err")"
e2e_shows_fixed refills "line 080" || fail "refills: the chat did not go on while the disk was full"
empty
type_lines 81 81
e2e_until 10 [ "$(logged)" = 81 ] || fail "refills: the lines that waited did not reach the log ($(logged) of 81)"
e2e_wait_pane refills "Chatting with Jane Caller" || fail "refills: the status line did not come back"
"${TM[@]}" send-keys -t refills Escape
e2e_wait_file "$WORK/refills.rc" 10 || fail "refills: the door did not end"
[ "$(cat "$WORK/refills.rc")" = 0 ] || fail "refills: exit status $(cat "$WORK/refills.rc"): $(cat "$WORK/refills.err")"
check_log 81 > "$WORK/refills.check" || fail "refills: the log: $(head -5 "$WORK/refills.check")"
rm -f "$LOG"

# --- The disk full until the end: the chat ends as usual, the status says lines are lost.
start stays
type_lines 1 3
e2e_until 10 [ "$(logged)" = 3 ] || fail "stays: the first lines are not logged"
fill
type_lines 4 120
e2e_wait_pane_fixed stays "Chat log not written: disk full" || fail "stays: the status line says nothing"
"${TM[@]}" send-keys -t stays Escape
e2e_wait_file "$WORK/stays.rc" 10 || fail "stays: the door did not end"
[ "$(cat "$WORK/stays.rc")" = 74 ] || fail "stays: exit status $(cat "$WORK/stays.rc") for 74"
lost=$((120 - $(logged) + 2))  # the exited line and its separator too
grep -qF "natter: the chat log $DISK/NATTER.LOG is short: $lost lines could not be written (disk full)" \
  "$WORK/stays.err" || fail "stays: the note does not say $lost lines are lost: $(cat "$WORK/stays.err")"
empty
rm -f "$LOG"

# --- No room even for a new log: every inode of the disk taken.
for i in $(seq 1 20); do { : > "$DISK/taken$i"; } 2> /dev/null || break; done
{ : > "$DISK/one-more"; } 2> /dev/null && fail "nocreate: the disk still makes files"
start nocreate
e2e_wait_pane_fixed nocreate "Chat log not written: disk full" || fail "nocreate: the status line says nothing"
[ -e "$LOG" ] && fail "nocreate: a log was made on a full disk"
rm -f "$DISK"/taken*
type_lines 1 2
e2e_until 10 [ "$(logged)" = 2 ] || fail "nocreate: the log was not made once there was room"
"${TM[@]}" send-keys -t nocreate Escape
e2e_wait_file "$WORK/nocreate.rc" 10 || fail "nocreate: the door did not end"
[ "$(cat "$WORK/nocreate.rc")" = 0 ] || fail "nocreate: exit status $(cat "$WORK/nocreate.rc")"
grep -qaF "Jane Caller entered Natterly" "$LOG" || fail "nocreate: the entered line that waited is not in the log"
check_log 2 > "$WORK/nocreate.check" || fail "nocreate: the log: $(head -5 "$WORK/nocreate.check")"

e2e_done "full disk e2e: all passed"
