#!/bin/bash
# The caller on a real telnet client, as the README runs the door: natter listens
# on a loopback port in one tmux window, telnet connects from another. The chat
# works both ways, a byte 255 the caller types (sent doubled by telnet) reaches the
# User Box and the log as one character (the caller's character set fixed to code
# page 437: in UTF-8 a lone 255 is broken input), and ESC at the sysop's side ends the door
# with the exited line.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
e2e_require tmux telnet
e2e_init telnet

DIR=$WORK/door
mkdir -p "$DIR"
cp "$SOURCE/samples/natter1.cfg" "$DIR/NATTER1.CFG"
cp "$SOURCE/samples/NATTER.ANS" "$DIR/"

e2e_start_server
"${TM[@]}" new-session -d -s e2e -n door -x 80 -y 25 \
  "cd '$DIR' && env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' HOME='$DIR' TERM=tmux-256color LANG=C.UTF-8 NATTER_SPEAKER=none NATTER_CHARSET=cp437 \
   NATTER_COM1=listen:127.0.0.1:0 '$NATTER' /P:1 /T:5 /G:Y /F:Jane Caller 2> stderr; echo \$? > rc; sleep 60"
port=$(e2e_listen_port e2e:door) || fail "the door does not listen"
"${TM[@]}" new-window -d -n caller -t e2e: "$(e2e_shell "$WORK")"
e2e_wait_pane e2e:caller '^\$' || fail "no shell prompt for the caller"
"${TM[@]}" send-keys -t e2e:caller "telnet -8 127.0.0.1 $port" Enter
e2e_wait_pane e2e:caller 'Chatting with Jane Caller' || fail "the caller sees no chat screen"
e2e_wait_pane e2e:door 'Chatting with Jane Caller' || fail "no chat screen on the sysop's side"

# a, byte 255, b: the sysop's screen shows code page 437's 255 (a no-break space)
# between them on the User Box's first row.
"${TM[@]}" send-keys -t e2e:caller a
"${TM[@]}" send-keys -t e2e:caller -H ff
"${TM[@]}" send-keys -t e2e:caller b Enter
e2e_wait_pane e2e:door '^a.b' || fail "the caller's a, 255, b do not arrive"
row=$(e2e_screen e2e:door | sed -n 13p)
[ "$row" = $'a\u00a0b' ] || fail "User Box row 13 is '$(printf %s "$row" | od -An -c)'"
# The echo to the caller doubles the 255, or telnet would take the byte after it
# as a command and the row would end in a broken sequence.
e2e_wait_pane e2e:caller '^a.b$' || fail "the caller's row 13 reads '$(e2e_screen e2e:caller | sed -n 13p)'"
e2e_wait_in_file "$DIR/NATTER.LOG" b$'\r' 5
line=$(sed -n 2p "$DIR/NATTER.LOG" | LC_ALL=C sed 's/\x1b\[[0-9;]*m//g')
[ "$line" = $'a\xffb\r' ] || fail "the logged line is '$(printf %s "$line" | od -An -c)'"
[ "$(LC_ALL=C tr -cd '\377' < "$DIR/NATTER.LOG" | wc -c)" = 1 ] || fail "the log does not hold one byte 255"

# The sysop answers; the caller's telnet shows it.
"${TM[@]}" send-keys -t e2e:door -l "hello caller"
e2e_wait_pane e2e:caller 'hello caller' || fail "the sysop's typing does not reach the caller"
e2e_wait_pane e2e:door '^hello caller' || fail "the sysop's typing is not in the Sysop Box"

"${TM[@]}" send-keys -t e2e:door Escape
e2e_wait_file "$DIR/rc" 10 || fail "ESC did not end the door"
[ "$(cat "$DIR/rc" 2> /dev/null)" = 0 ] || fail "exit code $(cat "$DIR/rc" 2> /dev/null): $(cat "$DIR/stderr")"
e2e_wait_pane e2e:caller 'Connection closed' || fail "the caller's telnet was not disconnected"
grep -qaP 'Jane Caller exited Natterly at \d\d:\d\d[ap]m\r$' "$DIR/NATTER.LOG" || fail "no exited line in the log"

e2e_done "telnet e2e: all passed"
