#!/bin/bash
# The key's console decides where the command interpreter runs: a door with a
# terminal of its own (a tmux pane) and a console attached with `natter
# --console`. F4 and Alt-1 typed on the attached console run on a pty of the
# door's, relayed to it (`tty` names a pty that is neither pane's), the door's
# own pane says the sysop is in the shell and shows none of it, and what is typed
# on the door's pane meanwhile reaches neither the caller nor the chat log.
# Typed on the door's pane, F4 runs there, and the attached console says so.
# NATTER_CONSOLE_KEYS=chat keeps F4 off the attached console.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux perl
e2e_init console_keys

RUN="$WORK/run"
XDG="$WORK/xdg"
mkdir -p "$RUN" "$XDG"
chmod 700 "$XDG"
SOCKET="$XDG/natter/node1.sock"
cp "$SOURCE_DIR/samples/natter1.cfg" "$RUN/NATTER1.CFG"
cp "$SOURCE_DIR/samples/NATTER.ANS" "$SOURCE_DIR/samples/HELP.MSG" "$RUN/"
printf '#!/bin/sh\ntty\nread line\necho "batch got $line"\n' > "$RUN/NATTER1.BAT"
chmod +x "$RUN/NATTER1.BAT"

caller_text() { perl -pe 's/\e\[[0-9;?]*[A-Za-z]//g' "$RUN/seen" 2> /dev/null; }
caller_got() { caller_text | grep -qF -- "$1"; }

e2e_start_server
# start_door [ENV...]: the door in pane "door", on its own terminal, the caller on
# a socat pty; then the attached console in pane "sysop".
start_door() {
  "${TM[@]}" kill-session -t sysop 2> /dev/null
  "${TM[@]}" kill-session -t door 2> /dev/null
  rm -f "$RUN/seen" "$RUN/NATTER.LOG" "$RUN/exit-code"
  e2e_pty_pair "$RUN/com1" "$RUN/caller" 2> "$RUN/socat.err"
  cat "$RUN/caller" > "$RUN/seen" 2> /dev/null &
  E2E_PIDS+=($!)
  "${TM[@]}" new-session -d -s door -x 80 -y 25 \
    "cd '$RUN' && env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG' HOME='$RUN' TERM=tmux-256color \
     LANG=C.UTF-8 SHELL=/bin/sh PS1='shell\$ ' NATTER_COM1='$RUN/com1' NATTER_SPEAKER=none $* \
     '$PROGRAM' /P:1 /D:N /F:Jane Caller /G:Y /T:30; echo \$? > exit-code; sleep 30"
  e2e_wait_pane door "Chatting with Jane Caller" || fail "the door's pane never showed the chat"
  e2e_wait_exists "$SOCKET" || fail "the door offered no console socket"
  "${TM[@]}" new-session -d -s sysop -x 80 -y 25 \
    "env -i PATH='$PATH' HOME='$RUN' XDG_RUNTIME_DIR='$XDG' TERM=tmux-256color LANG=C.UTF-8 \
     '$PROGRAM' --console 1; echo exit=\$?; sleep 30"
  e2e_wait_pane sysop "Chatting with Jane Caller" || fail "the attached console never showed the chat"
}
DOOR_TTY() { e2e_pane_format door '#{pane_tty}'; }
SYSOP_TTY() { e2e_pane_format sysop '#{pane_tty}'; }

# What a shell's `tty` printed on the pane: the first /dev/pts/N shown.
tty_shown() { e2e_screen "$1" | grep -oE '/dev/pts/[0-9]+' | head -n 1; }

start_door

# F4 on the attached console: the shell is on a pty of the door's, relayed.
"${TM[@]}" send-keys -t sysop F4
e2e_wait_pane sysop '^shell\$' || fail "F4 on the attached console gave it no shell:
$(e2e_screen sysop | sed 's/^/    | /')
door's pane:
$(e2e_screen door | sed 's/^/    | /')"
e2e_wait_pane_fixed door "The sysop is in the shell on the attached console" ||
  fail "the door's pane does not say where the sysop is"
# Typed on the door's own terminal while the shell runs.
"${TM[@]}" send-keys -t door -l "leakone"
"${TM[@]}" send-keys -t sysop -l "tty; echo done-f4"
"${TM[@]}" send-keys -t sysop Enter
e2e_wait_pane_fixed sysop "done-f4" || fail "the relayed shell did not run the command"
shell_tty=$(tty_shown sysop)
[ -n "$shell_tty" ] || fail "the shell printed no tty"
[ "$shell_tty" != "$(DOOR_TTY)" ] || fail "the shell ran on the door's own terminal $shell_tty"
[ "$shell_tty" != "$(SYSOP_TTY)" ] || fail "the shell ran on the attached console's own terminal"
e2e_shows_fixed door "done-f4" && fail "the door's pane shows the shell"
"${TM[@]}" send-keys -t sysop -l "exit"
"${TM[@]}" send-keys -t sysop Enter
e2e_wait_pane sysop "Chatting with Jane Caller" || fail "the chat did not come back after the shell"

# Alt-1 on the attached console: NATTER1.BAT on the door's pty.
"${TM[@]}" send-keys -t sysop M-1
e2e_wait_pane sysop '/dev/pts/[0-9]+' || fail "Alt-1 on the attached console did not run the batch there"
[ "$(tty_shown sysop)" != "$(DOOR_TTY)" ] || fail "the batch file ran on the door's own terminal"
"${TM[@]}" send-keys -t door -l "leaktwo"
"${TM[@]}" send-keys -t sysop -l "yes"
"${TM[@]}" send-keys -t sysop Enter
e2e_wait_pane sysop "Chatting with Jane Caller" || fail "the chat did not come back after the batch file"
e2e_shows_fixed door "batch got" && fail "the door's pane shows the batch file"

# The door's keys reach the chat again; what was typed beside the shell did not.
"${TM[@]}" send-keys -t door -l "afterwards"
"${TM[@]}" send-keys -t door Enter
e2e_until 5 caller_got "afterwards" || fail "the door's keys did not reach the caller after the shell"
e2e_wait_in_file "$RUN/NATTER.LOG" "afterwards" 5 || fail "the chat log lacks the line typed after the shell"
caller_got "leak" && fail "keys typed on the door's terminal beside the shell reached the caller: $(caller_text | grep -o 'leak[a-z]*')"
grep -qa "leak" "$RUN/NATTER.LOG" && fail "keys typed on the door's terminal beside the shell reached the log"
e2e_shows_fixed sysop "leak" && fail "keys typed on the door's terminal beside the shell reached the chat"

# F4 on the door's own pane runs there, as before; the attached console says so
# and its keys meanwhile go nowhere.
"${TM[@]}" send-keys -t door F4
e2e_wait_pane door '^shell\$' || fail "F4 on the door's pane gave it no shell"
e2e_wait_pane_fixed sysop "The sysop is in the shell on the door's terminal" ||
  fail "the attached console does not say where the sysop is"
"${TM[@]}" send-keys -t sysop -l "leakthree"
"${TM[@]}" send-keys -t door -l "tty; exit"
"${TM[@]}" send-keys -t door Enter
e2e_wait_pane door "Chatting with Jane Caller" || fail "the chat did not come back on the door's pane"
"${TM[@]}" send-keys -t sysop -l "lastword"
"${TM[@]}" send-keys -t sysop Enter
e2e_until 5 caller_got "lastword" || fail "the attached console's keys did not reach the caller after"
caller_got "leak" && fail "keys typed on the attached console beside the door's shell reached the caller"

# NATTER_CONSOLE_KEYS=chat: F4 on the attached console is refused on one line,
# and the door's pane keeps it.
"${TM[@]}" send-keys -t door Escape
e2e_until 10 test -s "$RUN/exit-code" || fail "the door did not end on ESC"
start_door NATTER_CONSOLE_KEYS=chat
"${TM[@]}" send-keys -t sysop F4
e2e_wait_pane_fixed sysop "not offered on an attached console" ||
  fail "F4 with NATTER_CONSOLE_KEYS=chat did not say it is not offered"
e2e_shows sysop '^shell\$' && fail "F4 with NATTER_CONSOLE_KEYS=chat gave the attached console a shell"
e2e_shows door '^shell\$' && fail "F4 typed on the attached console opened a shell on the door's pane"
"${TM[@]}" send-keys -t door F4
e2e_wait_pane door '^shell\$' || fail "NATTER_CONSOLE_KEYS=chat took F4 from the door's own terminal"
"${TM[@]}" send-keys -t door -l "exit"
"${TM[@]}" send-keys -t door Enter
e2e_wait_pane door "Chatting with Jane Caller" || fail "the chat did not come back on the door's pane"
"${TM[@]}" send-keys -t door Escape
e2e_until 10 test -s "$RUN/exit-code" || fail "the door did not end on ESC"

e2e_done "console keys: all passed"
