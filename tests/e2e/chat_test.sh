#!/bin/bash
# The chat as a sysop and a caller use it: natter in tmux (the sysop's terminal),
# the caller on a socat pty pair. Typing in both boxes on both screens, the wrap of
# a word at the right edge, the chat log, scrolling and F9, the help screen, plain
# text and back, redraws and clears, a batch file, the shell, the prompts with a
# missing name, a caller's escape sequences, and the three ways a chat ends (ESC,
# "/q", Shift-F10 hanging up).
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux
e2e_init chat
SOCAT_PID=""
CAT_PID=""
stop() { e2e_stop "$1"; }

screen() { e2e_screen chat; }
screen_row() { screen | sed -n "${1}p"; }

# Waits until the sysop's screen matches the pattern (grep -E), at most 10 s.
wait_screen() {
  e2e_wait_pane chat "$1" 10 && return 0
  fail "$RUN: the sysop never saw /$1/ ($2)"
  screen | sed 's/^/    | /'
  return 1
}
wait_no_screen() {
  e2e_wait_pane_gone chat "$1" 10 && return 0
  fail "$RUN: /$1/ stayed on the sysop's screen ($2)"
  return 1
}
# Waits until the caller has received bytes matching the fixed text.
wait_seen() {
  e2e_wait_in_file "$RUN/seen" "$1" 10 && return 0
  fail "$RUN: the caller never received '$(printf '%q' "$1")' ($2)"
  return 1
}
wait_seen_re() {
  e2e_wait_in_file_re "$RUN/seen" "$1" 10 && return 0
  fail "$RUN: the caller never received /$1/ ($2)"
  return 1
}
wait_file() {
  e2e_wait_exists "$1" 10 && return 0
  fail "$RUN: $1 never appeared ($2)"
  return 1
}
key() { "${TM[@]}" send-keys -t chat "$@"; }
send() { printf '%s' "$1" > "$RUN/caller"; }

# A fresh run: the sample configuration and screens, a pty pair, the door in tmux.
start() {
  RUN="$WORK/$1"
  local ansi=${2:-/G:Y}
  mkdir -p "$RUN"
  cp "$SOURCE_DIR/samples/natter1.cfg" "$RUN/NATTER1.CFG"
  cp "$SOURCE_DIR/samples/NATTER.ANS" "$SOURCE_DIR/samples/HELP.MSG" "$RUN/"
  printf '#!/bin/sh\necho ran > batch-ran\n' > "$RUN/NATTER1.BAT"
  chmod +x "$RUN/NATTER1.BAT"
  e2e_pty_pair "$RUN/com1" "$RUN/caller" 2> "$RUN/socat.err"
  SOCAT_PID=$E2E_PID
  cat "$RUN/caller" > "$RUN/seen" &
  CAT_PID=$!
  E2E_PIDS+=("$CAT_PID")
  "${TM[@]}" kill-session -t chat 2> /dev/null
  "${TM[@]}" new-session -d -s chat -x 80 -y 25 \
    "cd '$RUN' && env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' HOME='$RUN' TERM=tmux-256color LANG=C.UTF-8 \
     SHELL=/bin/sh NATTER_COM1='$RUN/com1' NATTER_SPEAKER=none \
     '$PROGRAM' /P:1 /D:N /F:Jane Caller $ansi /T:30 2> stderr; echo \$? > exit-code; sleep 30"
  wait_screen "Chatting with Jane Caller" "the chat screen"
}

# The door's end: its exit code 0 within 10 s.
finish() {
  wait_file "$RUN/exit-code" "the door did not end"
  [ "$(cat "$RUN/exit-code" 2> /dev/null)" = 0 ] ||
    fail "$RUN: exit code $(cat "$RUN/exit-code" 2> /dev/null), stderr: $(cat "$RUN/stderr")"
  stop "$CAT_PID"
  stop "$SOCAT_PID"
  CAT_PID=""
  SOCAT_PID=""
}

e2e_start_server

# --- The main run: typing, wrapping, keys; it ends with Shift-F10. ---
start main

# Caller characters reach the User Box (rows 13 to 23) on both screens, each placed
# by a cursor sequence and coloured by a colour sequence.
send "hi"
wait_screen "^hi" "caller's text in the User Box"
[[ "$(screen_row 13)" == hi* ]] || fail "main: the caller's text is not on row 13"
LC_ALL=C grep -qaP '\e\[13;1f(\e\[[0-9;]*m)+h\e\[13;2f(\e\[[0-9;]*m)+i' "$RUN/seen" ||
  fail "main: the caller's echo lacks a cursor and colour sequence before each character"

# The sysop's keys go to the Sysop Box (rows 3 to 11).
key -l "Hello there"
wait_screen "^Hello there" "sysop's text"
[[ "$(screen_row 3)" == "Hello there"* ]] || fail "main: the sysop's text is not on row 3"
wait_seen_re '\e\[3;11f(\e\[[0-9;]*m)+e' "the sysop's text on the caller's side"
key Enter
e2e_wait_in_file "$RUN/NATTER.LOG" "Hello there" 5
grep -qaP '^\e\[[0-9;]*m(\e\[[0-9;]*m)*Hello there\r$' "$RUN/NATTER.LOG" ||
  fail "main: the sysop's row is not in the log with its colour prefix"

# "hello big world" typed up to the right edge: world is carried to the next row.
prefix=$(printf 'z%.0s' $(seq 65))
key -l "${prefix}hello big world"
wait_screen "^world" "the carried word"
[[ "$(screen_row 4)" == "${prefix}hello big" ]] || fail "main: row 4 is '$(screen_row 4)'"
[[ "$(screen_row 5)" == world* ]] || fail "main: the word did not start row 5"
wait_seen_re '\e\[5;1f(\e\[[0-9;]*m)+world {75}' "the carried word at the start of row 5 for the caller"
key Enter
e2e_wait_in_file "$RUN/NATTER.LOG" "hello big" 5
grep -qaP "hello big \r$" "$RUN/NATTER.LOG" || fail "main: the wrapped row's log line lacks its space"

# Scrolling is on in the sample: a full box moves up; after F9 it starts at its top.
for n in 1 2 3 4 5 6 7; do key -l "line $n"; key Enter; done
wait_screen "^line 7" "the lines"
wait_screen "^world$" "the scrolled box"
[[ "$(screen_row 3)" == world ]] || fail "main: the box did not scroll ('$(screen_row 3)')"
[[ "$(screen_row 10)" == "line 7" ]] || fail "main: line 7 is not on row 10 after scrolling"
key F9
key -l "line 8"
key Enter
key -l "line 9"
wait_screen "^line 9" "after F9"
[[ "$(screen_row 3)" == "line 9" ]] || fail "main: after F9 a full box did not start at its top ('$(screen_row 3)')"
[[ "$(screen_row 4)" == ─* ]] || fail "main: no split line under the top row"
[[ "$(screen_row 5)" == "line 2" ]] || fail "main: the old text below the top row is gone"
key Enter

# F1: the help screen with frames; F1 again leaves it and nothing stays behind.
key F1
wait_screen "Natterly v2.2 Help Screen" "help screen"
screen | grep -q "╔═" || fail "main: the help screen has no frame in ANSI mode"
grep -qa "Help Screen" "$RUN/seen" && fail "main: the caller saw the help screen"
key F1
wait_no_screen "Help Screen" "help left"
wait_screen "Sysop" "the chat after help"
key -l "K"
wait_screen "^K" "a key after the help"
[[ "$(screen_row 4)" == K* ]] || fail "main: the key after the help is not at the cursor ('$(screen_row 4)')"
key BSpace

# Rows the redraws below bring back (a row at a box's top is prepared afresh).
send $'\rthere\r'
wait_screen "^there" "the caller's second row"

# F2: plain text (only the welcome line), then back to ANSI with the whole screen.
key F2
wait_no_screen "Sysop" "plain text"
screen_row 1 | grep -q "Chatting with Jane Caller" || fail "main: plain text does not start with the welcome"
key -l "abc"
wait_screen "^abc" "plain-text typing"
key F1
wait_screen "Natterly v2.2 Help Screen" "help screen in plain text"
# The copy taken at the first F1 is shown again, frames and all.
screen | grep -q "╔" || fail "main: the help screen's copy was not reused"
key F1
wait_screen "^abc" "the plain-text chat after help"
key F2
wait_screen "Sysop" "ANSI again"

# F6, F7 and F8 redraw; Shift-F7 and Shift-F8 clear a box.
key F6
wait_screen "Caller" "F6"
key S-F8
wait_no_screen "^there" "Shift-F8 clears the User Box"
key F8
wait_screen "^there" "F8 redraws the User Box"
key S-F7
wait_no_screen "^line 3" "Shift-F7 clears the Sysop Box"
key F7
wait_screen "^line 3" "F7 redraws the Sysop Box"

# Alt-1 runs NATTER1.BAT; F4 opens the shell and the chat comes back whole.
key M-1
wait_file "$RUN/batch-ran" "Alt-1"
wait_screen "Sysop" "the chat after the batch file"
key F4
wait_seen "The sysop is in the shell" "the shell message"
# The shell prompts on its standard error, which the door's run sends to a file.
e2e_wait_in_file "$RUN/stderr" '$' 10
key -l "touch shell-ran; exit"
key Enter
wait_file "$RUN/shell-ran" "the shell"
wait_screen "Caller" "the chat after the shell"
wait_screen "^line 3" "the boxes after the shell"

# F3 and F5 with a missing name: "File not Found!", then the chat again.
for f in F3 F5; do
  key "$f"
  wait_screen "(New configuration file|Show what file)" "$f prompt"
  key -l "NOSUCH"
  key Enter
  wait_screen "File not Found!" "$f with a missing name"
  wait_screen "Sysop" "the chat after $f"
done
grep -qa "NOSUCH" "$RUN/seen" && fail "main: the caller saw the sysop's prompt"

# A caller's escape sequences stay in the model: the title and the sysop's keys
# are untouched, and they are drawn into the User Box as characters.
title_before=$("${TM[@]}" display-message -t chat -p '#{pane_title}')
send $'\e]0;PWNED\a\e]2;PWNED\e\\\e[11~\eOP\e[6n\e[2J'
wait_screen '\[6n \[2J' "the caller's sequences drawn as text"
[ "$("${TM[@]}" display-message -t chat -p '#{pane_title}')" = "$title_before" ] ||
  fail "main: the caller changed the sysop's terminal title"
screen | grep -q "Help Screen" && fail "main: the caller's bytes produced a sysop key"
screen | grep -q "Sysop" || fail "main: the caller's bytes cleared the sysop's screen"

# Shift-F10 lowers DTR: the pty is hung up and the door ends.
key S-F10
finish
grep -qa "exited Natterly" "$RUN/NATTER.LOG" && fail "main: a hang-up wrote the exited line"

# --- A caller without ANSI: the help screen has no frames; "/q" from the caller
# ends the chat without the exited line. ---
start quit /G:N
key F1
wait_screen "Natterly v2.2 Help Screen" "help screen in plain text"
screen | grep -q "╔" && fail "quit: the help screen has frames in plain text"
key F1
wait_no_screen "Help Screen" "help left in plain text"
send "/q"$'\r'
finish
grep -qaP '/q\r$' "$RUN/NATTER.LOG" || fail "quit: the /q row is not logged"
grep -qa "exited Natterly" "$RUN/NATTER.LOG" && fail "quit: /q wrote the exited line"

# --- ESC: the exit message, the exited line and the separator. ---
start escape
key Escape
wait_seen "Chat over, back to the board" "the exit message"
finish
grep -qaP 'Jane Caller exited Natterly at \d\d:\d\d[ap]m\r$' "$RUN/NATTER.LOG" ||
  fail "escape: no exited line in the log"
LC_ALL=C grep -qaP '\e\[[0-9;]*m(\e\[[0-9;]*m)*\xc4{78}\r$' "$RUN/NATTER.LOG" ||
  fail "escape: no 78-character separator in the log"

e2e_done "chat e2e: all passed"
