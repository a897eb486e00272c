#!/bin/bash
# The files the door and the editor read and write, as a sysop meets them: the
# run-time error reports name the file (and for a bad number its line and text), a
# FIFO or a device given as a file ends at once instead of hanging, a 1 GB
# configuration under a 200 MB address-space limit gives a clear result, a full
# disk leaves the log on its last whole line and the chat running, long names and an empty door-file
# path work, and real art through ansiview fills every cell a terminal fills.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
NATTERCFG=$BUILD/nattercfg
ANSIVIEW=$BUILD/ansiview
source "$(dirname "$0")/lib.sh"
e2e_require tmux iconv
e2e_init files
e2e_start_server

# make_dir NAME [LINE TEXT]...: a directory with the sample configuration, the given
# lines replaced, and a small screen file.
make_dir() {
  local dir=$WORK/$1
  shift
  mkdir -p "$dir"
  local script='' n
  while [ $# -ge 2 ]; do
    n=$1
    script+="NR == $n { printf \"%s\\r\\n\", \"$2\"; next } "
    shift 2
  done
  awk "$script{ print }" "$SOURCE/samples/natter1.cfg" >"$dir/natter1.cfg"
  printf '\033[2J\033[1;1H\033[0;36mBoard chat\r\n' >"$dir/NATTER.ANS"
}

# door DIR ARGS...: the door headless in DIR, at most 10 s; $RC, $DIR/err, $DIR/out.
door() {
  local dir=$1
  shift
  (cd "$dir" && NATTER_SPEAKER=none timeout 10 "$NATTER" "$@" </dev/null >out 2>err)
  RC=$?
}

# expect_report NAME RC MESSAGE: the exit code and the exact report on stderr.
expect_report() {
  [ "$RC" = "$2" ] || fail "$1: exit code $RC, expected $2"
  [ "$(cat "$WORK/$1/err")" = "$3" ] || fail "$1: report '$(cat "$WORK/$1/err")', expected '$3'"
}

# A missing configuration names itself, where it was looked for and what to do.
mkdir -p "$WORK/nocfg"
door "$WORK/nocfg" /P:0 /T:0
expect_report nocfg 2 "Runtime error 2: File not found (NATTER1.CFG: not in $WORK/nocfg; copy the samples there from $(realpath "$SOURCE/samples"), or name the configuration with /C:FILE)"

# A bad number: the file, its line and the text.
make_dir badnum 7 12x
door "$WORK/badnum" /P:0 /T:0
expect_report badnum 106 'Runtime error 106: Invalid numeric format (NATTER1.CFG, line 7: "12x")'

# A decimal number of any length keeps its low 8 bits: 4294967297 is colour 1.
make_dir bignum 6 4294967297
door "$WORK/bignum" /P:0 /T:0 /F:Jane Caller
[ "$RC" = 0 ] || fail "bignum: exit code $RC ($(cat "$WORK/bignum/err"))"

# A FIFO as the log or as the background, with nobody at its other end: the
# report at once, not a door hanging in open().
make_dir fifolog
rm -f "$WORK/fifolog/NATTER.LOG" && mkfifo "$WORK/fifolog/NATTER.LOG"
door "$WORK/fifolog" /P:0 /T:0
expect_report fifolog 5 "Runtime error 5: File access denied (NATTER.LOG: not a regular file)"
make_dir fifoscreen
rm -f "$WORK/fifoscreen/NATTER.ANS" && mkfifo "$WORK/fifoscreen/NATTER.ANS"
door "$WORK/fifoscreen" /P:0 /T:0 /G:Y /F:Jane Caller
expect_report fifoscreen 5 "Runtime error 5: File access denied (NATTER.ANS: not a regular file)"

# A background path longer than 40 characters is drawn, not cut into another name.
long_dir="$WORK/longpath/a_directory_name_well_past_forty_characters"
make_dir longpath 11 "$long_dir/BOARD.ANS"
mkdir -p "$long_dir"
printf '\033[2J\033[1;1HThe long way round\r\n' >"$long_dir/BOARD.ANS"
door "$WORK/longpath" /P:0 /T:0 /G:Y /F:Jane Caller
[ "$RC" = 0 ] || fail "longpath: exit code $RC ($(cat "$WORK/longpath/err"))"
# Without the file, the report names the whole path the door tried.
mv "$long_dir/BOARD.ANS" "$long_dir/OTHER.ANS"
door "$WORK/longpath" /P:0 /T:0 /G:Y /F:Jane Caller
expect_report longpath 2 "Runtime error 2: File not found ($long_dir/BOARD.ANS)"

# An empty door-file path is the working directory: DOOR.SYS there names the caller.
make_dir emptypath 1 "" 2 G
printf 'COM0:\r\n0\r\n8\r\n1\r\nY\r\nY\r\nY\r\nY\r\nY\r\nSam Sysop\r\nHere\r\n' >"$WORK/emptypath/DOOR.SYS"
door "$WORK/emptypath" /T:0
[ "$RC" = 0 ] || fail "emptypath: exit code $RC ($(cat "$WORK/emptypath/err"))"
grep -aq 'Sam Sysop entered' "$WORK/emptypath/NATTER.LOG" || fail "emptypath: DOOR.SYS in the working directory was not read"

# A 1 GB configuration (one line of NUL bytes) under a 200 MB address-space limit:
# read as a stream, it ends with the report that no log is named.
mkdir -p "$WORK/huge"
truncate -s 1G "$WORK/huge/big.cfg"
(cd "$WORK/huge" && ulimit -v 200000 && NATTER_SPEAKER=none timeout 30 "$NATTER" /C:big.cfg /P:0 /T:0 </dev/null >out 2>err)
RC=$?
expect_report huge 2 "Runtime error 2: File not found (no log file name in BIG.CFG)"

# The editor in tmux: /dev/zero is refused at once; the 1 GB file opens.
editor() {
  local name=$1
  shift
  "${TM[@]}" new-session -d -s "$name" -x 80 -y 25 \
    "cd '$WORK/huge' && ulimit -v 200000 && $* 2>'$WORK/huge/$name.err'; echo \$? >'$WORK/huge/$name.rc.tmp'; mv '$WORK/huge/$name.rc.tmp' '$WORK/huge/$name.rc'"
}
editor zero "'$NATTERCFG' /dev/zero"
e2e_wait_exists "$WORK/huge/zero.rc" 10 || fail "nattercfg /dev/zero: did not end"
[ "$(cat "$WORK/huge/zero.rc" 2>/dev/null)" = 5 ] || fail "nattercfg /dev/zero: exit code $(cat "$WORK/huge/zero.rc" 2>/dev/null)"
[ "$(cat "$WORK/huge/zero.err")" = "Runtime error 5: File access denied (/dev/zero: not a regular file)" ] ||
  fail "nattercfg /dev/zero: report '$(cat "$WORK/huge/zero.err")'"
editor big "'$NATTERCFG' big.cfg"
# Not a configuration the door would take: said before anything is edited.
e2e_wait_pane_fixed big "big.cfg is not a whole configuration." 30 || fail "nattercfg big.cfg: no warning"
e2e_shows_fixed big "The door would say: Runtime error 2: File not found (no log file name" ||
  fail "nattercfg big.cfg: the warning does not say what the door would: $(e2e_screen big | head -4)"
"${TM[@]}" send-keys -t big Space
e2e_wait_pane_fixed big "Configuration Program" 30 || fail "nattercfg big.cfg: no menu"
"${TM[@]}" send-keys -t big Escape
e2e_wait_pane_fixed big "Save Configuration (Y/n) ?" 10 && "${TM[@]}" send-keys -t big N
e2e_wait_exists "$WORK/huge/big.rc" 10 || fail "nattercfg big.cfg: did not end"
[ "$(cat "$WORK/huge/big.rc" 2>/dev/null)" = 0 ] || fail "nattercfg big.cfg: exit code $(cat "$WORK/huge/big.rc" 2>/dev/null) ($(cat "$WORK/huge/big.err"))"
rm -f "$WORK/huge/big.cfg"

# A full disk: a 16 KiB tmpfs holds the log. Three pages are taken by a filler and
# the log has whole lines up to a few bytes before its page ends, so the entered
# line fills the disk part-way through. The door ends its chat all the same, the
# torn part taken back; the status and a note say the line is missing.
if [ "$(id -u)" = 0 ] && mkdir -p "$WORK/full/disk" && mount -t tmpfs -o size=16k tmpfs "$WORK/full/disk" 2>/dev/null; then
  e2e_at_exit "umount '$WORK/full/disk' 2>/dev/null"
  make_dir full 14 "disk/NATTER.LOG"
  head -c 12288 /dev/zero >"$WORK/full/disk/filler"
  # Whole lines up to 4090 bytes, 6 short of the page's end.
  for i in $(seq 1 68); do printf 'an earlier line of the chat log, number %02d\r\n' "$i"; done \
    >"$WORK/full/disk/NATTER.LOG"
  pad=$((4090 - $(stat -c %s "$WORK/full/disk/NATTER.LOG") - 2))
  printf "%0${pad}d\r\n" 0 >>"$WORK/full/disk/NATTER.LOG"
  before=$(stat -c %s "$WORK/full/disk/NATTER.LOG")
  door "$WORK/full" /P:0 /T:0 /F:Jane Caller
  expect_report full 74 "natter: the chat log disk/NATTER.LOG is short: 1 line could not be written (disk full)"
  [ "$(stat -c %s "$WORK/full/disk/NATTER.LOG")" = "$before" ] ||
    fail "full: the log is $(stat -c %s "$WORK/full/disk/NATTER.LOG") bytes, was $before"
  [ "$(tail -c 2 "$WORK/full/disk/NATTER.LOG" | od -An -c | tr -d ' ')" = '\r\n' ] ||
    fail "full: the log does not end with CR LF"
else
  echo "note: skipped the full-disk log (needs root to mount a 16 KiB tmpfs)"
fi

# Real art through ansiview, each line given its own row, fills every cell as a
# terminal drawing the art itself does.
art=$SOURCE/tests/fixtures/art/MMENU.ANS
LC_ALL=C awk 'BEGIN { RS = "\r\n"; ORS = "\r\n" } /\x1a/ { exit } { printf "\033[%d;1H%s\r\n", NR, $0 }' "$art" >"$WORK/positioned.ans"
LC_ALL=C sed -n '1,/\x1a/p' "$art" | LC_ALL=C tr -d '\032' | LC_ALL=C sed '/^SAUCE/,$d' |
  iconv -f CP437 -t UTF-8 >"$WORK/reference.txt"
"${TM[@]}" new-session -d -s viewed -x 80 -y 25 "'$ANSIVIEW' '$WORK/positioned.ans'"
"${TM[@]}" new-session -d -s reference -x 80 -y 25 "printf '\033[2J\033[H'; cat '$WORK/reference.txt'; sleep 60"
e2e_until 10 eval '[ "$(e2e_screen viewed | head -22)" = "$(e2e_screen reference | head -22)" ]' ||
  fail "ansiview: the art differs from the terminal's own drawing: $(diff <(e2e_screen viewed | head -22) <(e2e_screen reference | head -22) | head -6)"
[ "$(e2e_screen viewed | awk 'length > 60' | wc -l)" -ge 5 ] || fail "ansiview: fewer than five long rows"

e2e_done "files e2e: all cases passed"
