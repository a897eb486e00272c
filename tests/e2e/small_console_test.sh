#!/bin/bash
# A sysop's terminal smaller than the screen: in a 60x20 tmux pane the door shows
# the part of its 80x25 screen around the box being typed in, with a note on the
# last row that the terminal is smaller than 80x25. The clock ticking at the top
# right (the door's time runs twenty times as fast) does not take the view away
# from the Sysop Box; the caller's lines low in the User Box bring the status line
# into view; grown to 80x25 the pane shows the whole screen and no note. A console
# attached from a 50x15 pane shows its own part and the note.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
e2e_require tmux socat faketime
e2e_init small_console

DIR=$WORK/door
mkdir -p "$DIR"
cp "$SOURCE/samples/natter1.cfg" "$DIR/NATTER1.CFG"
cp "$SOURCE/samples/NATTER.ANS" "$DIR/"
e2e_pty_pair "$DIR/com1" "$DIR/caller" raw,echo=0
cat "$DIR/caller" > /dev/null 2>&1 &
E2E_PIDS+=($!)

NOTE="Terminal smaller than 80x25; the view follows the cursor"
e2e_start_server
"${TM[@]}" new-session -d -s e2e -n sysop -x 60 -y 20 \
  "cd '$DIR' && env -i PATH='$PATH' HOME='$DIR' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' TERM=tmux-256color \
   LANG=C.UTF-8 NATTER_SPEAKER=none NATTER_COM1='$DIR/com1' faketime -f '+0 x20' '$NATTER' \
   /P:1 /N:4 /G:Y /T:60 /F:Jane Caller 2> err; echo rc=\$? > rc; sleep 60"
row() { e2e_screen "$1" | sed -n "$2p" | sed 's/ *$//'; }
row_is() { [ "$(row "$1" "$2")" = "$3" ]; }
last_row_is_note() { row_is "$1" "$2" "$NOTE"; }

e2e_until 10 last_row_is_note e2e:sysop 20 || fail "no note on the 60x20 pane's last row: '$(row e2e:sysop 20)'"
e2e_wait_pane e2e:sysop "Natterly" || fail "no chat screen on the small pane: $(cat "$DIR/err" 2> /dev/null)"

# The sysop types in the Sysop Box (row 3, from column 1): the view shows it from
# its left edge, and keeps it there while the clock at the top right ticks.
"${TM[@]}" send-keys -t e2e:sysop -l "hello from the sysop"
e2e_until 5 row_is e2e:sysop 3 "hello from the sysop" || fail "the Sysop Box's row reads '$(row e2e:sysop 3)'"
# Two ticks of the clock: a minute of the door's time is three seconds here.
later=$(($(date +%s) + 7))
e2e_until 15 test "$(date +%s)" -ge "$later"
row_is e2e:sysop 3 "hello from the sysop" ||
  fail "the clock took the view away from the Sysop Box: row 3 reads '$(row e2e:sysop 3)'"
last_row_is_note e2e:sysop 20 || fail "the note is gone: '$(row e2e:sysop 20)'"

# The caller types lines down the User Box (rows 13 to 23): the view follows them,
# and the status line on row 24 comes into view.
for i in 1 2 3 4 5 6 7 8 9 10; do printf 'caller line %s\r' "$i" > "$DIR/caller"; done
e2e_wait_pane e2e:sysop '^caller line 10$' || fail "the User Box's last line is not in view: $(e2e_screen e2e:sysop)"
e2e_wait_pane e2e:sysop 'Chatting with Jane Caller' || fail "the status line never came into view: $(e2e_screen e2e:sysop)"
last_row_is_note e2e:sysop 20 || fail "the note is gone: '$(row e2e:sysop 20)'"

# A console attached from an even smaller terminal has its own view and note.
"${TM[@]}" new-session -d -s attached -x 50 -y 15 \
  "env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' TERM=tmux-256color LANG=C.UTF-8 '$NATTER' --console 4; sleep 30"
short_note() { row_is attached 15 "$(sed 's/ *$//' <<< "${NOTE:0:50}")"; }
e2e_until 10 short_note || fail "the attached 50x15 console has no note: '$(row attached 15)'"
e2e_wait_pane attached '^caller line 10$' || fail "the attached console does not show the User Box typed in: $(e2e_screen attached)"
"${TM[@]}" send-keys -t attached -l "x"
e2e_until 5 row_is attached 3 "hello from the sysopx" ||
  fail "the attached console does not follow the Sysop Box: $(e2e_screen attached)"
"${TM[@]}" send-keys -t attached C-\\ d

# Grown to the screen's size: all of it at the top left, no note.
"${TM[@]}" resize-window -t e2e:sysop -x 80 -y 25
e2e_wait_pane_gone e2e:sysop "Terminal smaller" || fail "the note stays on an 80x25 pane"
whole() {
  row e2e:sysop 1 | grep -qE '^ +[0-9]+:[0-9]{2}[ap]m .*Natterly.* [0-9]+:[0-9]{2}[ap]m$' &&
    row_is e2e:sysop 3 "hello from the sysopx" && row e2e:sysop 24 | grep -q 'Chatting with Jane Caller'
}
e2e_until 5 whole || fail "the 80x25 pane does not show the whole screen: $(e2e_screen e2e:sysop)"

"${TM[@]}" send-keys -t e2e:sysop Escape
e2e_wait_file "$DIR/rc" 10 || fail "ESC did not end the door"
grep -q 'rc=0' "$DIR/rc" || fail "the door ended with $(cat "$DIR/rc"): $(cat "$DIR/err")"
e2e_done "small console e2e: all passed"
