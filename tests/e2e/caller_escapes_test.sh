#!/bin/bash
# A caller who sends escape sequences of every kind (titles, clipboard strings,
# device queries, cursor moves, clears, screen-mode switches, the sysop's function
# keys, 8-bit controls) over the line while the sysop's terminal is recorded:
# none of them reaches the sysop's real terminal, the terminal answers nothing
# into the sysop's keyboard, no sysop key fires, and the chat goes on.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
e2e_require tmux socat
e2e_init escapes

DIR=$WORK/door
mkdir -p "$DIR"
cp "$SOURCE/samples/natter1.cfg" "$DIR/NATTER1.CFG"
cp "$SOURCE/samples/NATTER.ANS" "$SOURCE/samples/HELP.MSG" "$DIR/"
e2e_pty_pair "$DIR/com1" "$DIR/caller"
cat "$DIR/caller" > "$DIR/seen" 2> /dev/null &
E2E_PIDS+=($!)

send() { printf '%b' "$1" > "$DIR/caller"; }
screen() { e2e_screen e2e; }
sysop_box() { screen | sed -n 3,11p; }

# tmux takes a clipboard string or a window name from the program in its pane when
# allowed to: the checks below that none appears are only checks with these on.
e2e_start_server set-clipboard on allow-rename on
"${TM[@]}" new-session -d -s e2e -x 80 -y 25 \
  "cd '$DIR' && env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' HOME='$DIR' TERM=tmux-256color LANG=C.UTF-8 NATTER_SPEAKER=none \
   NATTER_COM1='$DIR/com1' '$NATTER' /P:1 /D:N /F:Jane Caller /G:Y /T:30 2> stderr; echo \$? > rc; sleep 60"
e2e_wait_pane e2e 'Chatting with Jane Caller' || fail "no chat screen"
send 'ready\r'
e2e_wait_pane e2e '^ready' || fail "the caller's first line did not arrive"

title_before=$(e2e_pane_format e2e '#{pane_title}')
name_before=$(e2e_pane_format e2e '#{window_name}')
box_before=$(sysop_box)
"${TM[@]}" pipe-pane -t e2e -o "cat > '$WORK/terminal.bytes'"

sequences=(
  '\e]0;PWNED\a' '\e]2;PWNED\e\\' '\e]52;c;UFdORUQ=\a' '\e]8;;http://pwned/\e\\'
  '\eP+q544e\e\\' '\e_APC\e\\' '\e^PM\e\\'
  '\e[6n' '\e[c' '\e[>c' '\e[5n' '\e[21t' '\e[14t' '\eZ'
  '\e[1;1H' '\e[99;99f' '\e[2J' '\e[K' '\e[s\e[u' '\e7\e8' '\ec'
  '\e[?1049l' '\e[?25l' '\e[?1000h' '\e[?2004h' '\e[1;31m' '\e(0' '\e#8'
  '\e[11~' '\eOP' '\e[21~' '\e[34~' '\e'
  '\x9b6n' '\x9d0;PWNED\a' '\x90q\x9c'
)
for s in "${sequences[@]}"; do send "$s"; done
send '\ralive\r'
e2e_wait_pane e2e '^alive' || fail "the caller's line after the sequences did not arrive"
"${TM[@]}" pipe-pane -t e2e

# The sysop's terminal got none of the caller's sequences, only the model's drawing.
e2e_file_contains "$WORK/terminal.bytes" alive || fail "the sysop's terminal was not recorded"
LC_ALL=C grep -qaE $'\e[]P_^Zc]' "$WORK/terminal.bytes" &&
  fail "a string or reset sequence reached the terminal: $(LC_ALL=C grep -aoE $'\e[]P_^Zc].{0,12}' "$WORK/terminal.bytes" | head -3 | cat -v)"
for probe in '\e[6n' '\e[c' '\e[>c' '\e[5n' '\e[21t' '\e[14t' '\e[?1049l' '\e[?1000h' '\e[?2004h' '\e[99;99f' '\e[2J' '\e#8'; do
  LC_ALL=C grep -qaF "$(printf '%b' "$probe")" "$WORK/terminal.bytes" &&
    fail "$(printf %q "$(printf '%b' "$probe")") reached the sysop's terminal"
done
iconv -f UTF-8 -t UTF-8 "$WORK/terminal.bytes" > /dev/null 2>&1 || fail "the terminal got bytes that are no UTF-8"
LC_ALL=C grep -qaP '\xc2[\x80-\x9f]' "$WORK/terminal.bytes" && fail "an 8-bit control reached the sysop's terminal"

# Nothing happened to the sysop's terminal or keyboard.
[ "$(e2e_pane_format e2e '#{pane_title}')" = "$title_before" ] || fail "the caller changed the terminal's title"
[ "$(e2e_pane_format e2e '#{window_name}')" = "$name_before" ] || fail "the caller renamed the window"
[ -z "$("${TM[@]}" list-buffers 2> /dev/null)" ] || fail "the caller set the clipboard: $("${TM[@]}" list-buffers)"
[ "$(e2e_pane_format e2e '#{alternate_on}')" = 1 ] || fail "the caller took the terminal out of the alternate screen"
[ "$(e2e_pane_format e2e '#{mouse_any_flag}')" = 0 ] || fail "the caller turned mouse reports on"
[ "$(sysop_box)" = "$box_before" ] || fail "something was typed into the Sysop Box: $(sysop_box | grep .)"
screen | grep -q "Help Screen" && fail "the caller's bytes produced a sysop key"
screen | grep -q "Sysop" || fail "the caller's bytes cleared the sysop's screen"
[ -e "$DIR/rc" ] && fail "the door ended: $(cat "$DIR/rc")"
# The sequences went into the User Box as text (each ESC starts a sequence that the
# door's own cursor move then ends, leaving a blank).
screen | sed -n 13,23p | grep -qF ' ]0;PWNED  ]2;PWNED' ||
  { fail "the caller's sequences are not in the User Box as characters"; screen | sed 's/^/    | /'; }

# The chat goes on: the sysop types, the caller sees it; ESC ends the door.
"${TM[@]}" send-keys -t e2e -l "still here"
e2e_wait_pane e2e '^still here' || fail "the sysop's typing does not show after the sequences"
"${TM[@]}" send-keys -t e2e Escape
e2e_wait_file "$DIR/rc" 10 || fail "ESC did not end the door"
[ "$(cat "$DIR/rc" 2> /dev/null)" = 0 ] || fail "exit code $(cat "$DIR/rc" 2> /dev/null): $(cat "$DIR/stderr")"

e2e_done "caller escapes e2e: all passed"
