#!/bin/bash
# Callers in UTF-8 and code page 437, and the hand-overs of a super-server:
# - a real telnet in a UTF-8 tmux pane against listen: sees every box row as the
#   sysop does, cell by cell; "café €" typed shows as "café ?" on both screens and
#   is logged in code page 437; the wait for the caller is shown and ESC ends it;
# - a scripted code page 437 terminal gets today's bytes (those of
#   NATTER_CHARSET=cp437) but for the probe, which its screen never shows;
# - systemd-socket-activate (sd:) and socat (telnet-new-fd:0) give telnet
#   character mode with remote echo.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
e2e_require tmux telnet socat systemd-socket-activate perl
e2e_init utf8_caller

make_dir() {
  mkdir -p "$WORK/$1"
  cp "$SOURCE/samples/natter1.cfg" "$WORK/$1/NATTER1.CFG"
  cp "$SOURCE/samples/NATTER.ANS" "$WORK/$1/"
}
door_env="env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' TERM=tmux-256color LANG=C.UTF-8 NATTER_SPEAKER=none"
args="/P:1 /T:5 /F:Jane Caller"

e2e_start_server
"${TM[@]}" new-session -d -s e2e -n shell -x 80 -y 25 "$(e2e_shell "$WORK")"

# A UTF-8 telnet caller.
make_dir utf8
"${TM[@]}" new-window -d -n door -t e2e: \
  "cd '$WORK/utf8' && $door_env HOME='$WORK/utf8' NATTER_COM1=listen:127.0.0.1:0 '$NATTER' $args 2> stderr; echo \$? > rc; sleep 60"
port=$(e2e_listen_port e2e:door) || fail "the door does not listen"
e2e_wait_pane e2e:door "Waiting for a caller on 127.0.0.1:$port" || fail "the door does not say what it waits for"
"${TM[@]}" new-window -d -n caller -t e2e: "$(e2e_shell "$WORK")"
e2e_wait_pane e2e:caller '^\$' || fail "no shell prompt for the caller"
"${TM[@]}" send-keys -t e2e:caller "telnet -8 127.0.0.1 $port" Enter
e2e_wait_pane e2e:caller 'Chatting with Jane Caller' || fail "the caller sees no chat screen"
e2e_wait_pane e2e:door 'Chatting with Jane Caller' || fail "no chat screen on the sysop's side"
box_rows=0
for row in $(seq 1 25); do
  sysop=$(e2e_screen e2e:door | sed -n "${row}p")
  case $sysop in *═* | *─* | *╡*) ;; *) continue ;; esac
  box_rows=$((box_rows + 1))
  caller=$(e2e_screen e2e:caller | sed -n "${row}p")
  [ "$caller" = "$sysop" ] || fail "row $row: the caller sees '$caller', the sysop '$sysop'"
done
[ "$box_rows" -ge 4 ] || fail "only $box_rows rows with box characters on the sysop's screen"
"${TM[@]}" send-keys -t e2e:caller -l "café €"
"${TM[@]}" send-keys -t e2e:caller Enter
e2e_wait_pane_fixed e2e:door "café ?" || fail "the sysop does not see 'café ?'"
e2e_wait_pane_fixed e2e:caller "café ?" || fail "the caller does not see 'café ?'"
e2e_wait_in_file "$WORK/utf8/NATTER.LOG" $'caf\x82 ?\r' 5 || fail "the log does not hold 'caf\\x82 ?' in code page 437"
"${TM[@]}" send-keys -t e2e:door Escape
e2e_wait_file "$WORK/utf8/rc" 10 || fail "ESC did not end the door"
[ "$(cat "$WORK/utf8/rc" 2> /dev/null)" = 0 ] || fail "exit code $(cat "$WORK/utf8/rc" 2> /dev/null)"

# The sysop gives up waiting: ESC ends the door with status 1, the terminal given back.
make_dir wait
"${TM[@]}" new-window -d -n wait -t e2e: "$(e2e_shell "$WORK")"
e2e_wait_pane e2e:wait '^\$' || fail "no shell prompt for the waiting door"
"${TM[@]}" send-keys -t e2e:wait "cd '$WORK/wait' && stty -g > tty.before && NATTER_SPEAKER=none NATTER_COM1=listen:127.0.0.1:0 '$NATTER' $args; echo \$? > rc; stty -g > tty.after" Enter
port=$(e2e_listen_port e2e:wait) || fail "the waiting door does not listen"
e2e_wait_pane e2e:wait "Waiting for a caller on 127.0.0.1:$port \\(ESC or Ctrl-C ends the door\\)" ||
  fail "the waiting door says '$(e2e_screen e2e:wait | grep -m1 Wait)'"
"${TM[@]}" send-keys -t e2e:wait Escape
e2e_wait_file "$WORK/wait/rc" 10 || fail "ESC did not end the wait"
[ "$(cat "$WORK/wait/rc" 2> /dev/null)" = 1 ] || fail "the ended wait gave exit code $(cat "$WORK/wait/rc" 2> /dev/null)"
e2e_until 5 e2e_same_settings "$WORK/wait/tty.before" "$WORK/wait/tty.after" || fail "the terminal was not given back"
[ -s "$WORK/wait/NATTER.LOG" ] && fail "the ended wait wrote to the log"

# A code page 437 terminal, with the character set found and with it fixed.
for charset in auto cp437; do
  make_dir "cp437-$charset"
  dir=$WORK/cp437-$charset
  (cd "$dir" && env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" HOME="$dir" LANG=C.UTF-8 NATTER_SPEAKER=none NATTER_CHARSET=$charset \
    NATTER_COM1=listen:127.0.0.1:0 "$NATTER" $args < /dev/null > out 2> stderr; echo $? > rc) &
  E2E_PIDS+=($!)
  port=$(e2e_listen_port $!) || fail "$charset: the door does not listen"
  timeout 20 socat TCP:127.0.0.1:$port EXEC:"'$SOURCE/tests/e2e/cp437_caller.sh' '$dir/caller.bytes'"
  e2e_wait_file "$dir/rc" 10 || fail "$charset: the door did not end when the caller hung up"
done
probe=$'\r\xc3\xa9\e[6n\r  \e[5;6f'
LC_ALL=C grep -qaF -- $'\e[6n\b\b\b\b'"$probe" "$WORK/cp437-auto/caller.bytes" ||
  fail "the code page 437 caller got no probe after the question"
# The clock and the time left may differ by a second between the runs.
without_probe=$(perl -0777 -pe 's/\r\xc3\xa9\e\[6n\r  \e\[5;6f//' "$WORK/cp437-auto/caller.bytes" | tr -d '0-9' | od -An -tx1)
today=$(tr -d '0-9' < "$WORK/cp437-cp437/caller.bytes" | od -An -tx1)
[ "$without_probe" = "$today" ] || fail "the code page 437 caller's bytes differ from today's"
LC_ALL=C grep -qaF $'\xcd\xcd\xcd' "$WORK/cp437-auto/caller.bytes" || fail "no code page 437 box characters"
LC_ALL=C grep -qaF $'\xe2\x95\x90' "$WORK/cp437-auto/caller.bytes" && fail "UTF-8 box characters for a code page 437 caller"

# telnet's own report of its modes, through its escape character.
check_modes() {
  local pane=$1 what=$2
  "${TM[@]}" send-keys -t "$pane" C-]
  e2e_wait_pane "$pane" '^telnet> ' 5 || fail "$what: no telnet prompt"
  "${TM[@]}" send-keys -t "$pane" status Enter
  e2e_wait_pane "$pane" 'Operating in single character mode' 5 || fail "$what: telnet is not in character mode"
  e2e_shows "$pane" 'Remote character echo' || fail "$what: the echo is not the door's"
}

# systemd socket activation, one door per connection; its listening socket comes
# from here, on a port the kernel picked, as systemd would hand it over.
make_dir sd
"${TM[@]}" new-window -d -n sd -t e2e: \
  "cd '$WORK/sd' && python3 '$E2E_LISTENING_SOCKET' systemd-socket-activate -a -E PATH -E XDG_RUNTIME_DIR -E TERM=tmux-256color -E LANG=C.UTF-8 -E HOME='$WORK/sd' -E NATTER_SPEAKER=none -E NATTER_COM1=sd: '$NATTER' $args 2> stderr"
port=$(e2e_listen_port e2e:sd) || fail "systemd-socket-activate does not listen"
"${TM[@]}" new-window -d -n sdcaller -t e2e: "$(e2e_shell "$WORK")"
e2e_wait_pane e2e:sdcaller '^\$' || fail "no shell prompt for the sd: caller"
"${TM[@]}" send-keys -t e2e:sdcaller "telnet -8 127.0.0.1 $port" Enter
e2e_wait_pane e2e:sdcaller 'Chatting with Jane Caller' || fail "sd: the caller sees no chat screen"
e2e_wait_pane e2e:sd 'Chatting with Jane Caller' || fail "sd: no chat screen on the sysop's side"
check_modes e2e:sdcaller "sd:"

# socat handing a fresh telnet connection to the door on its standard input/output.
make_dir socat
"${TM[@]}" new-window -d -n console -t e2e: "sleep 120"
console=$(e2e_pane_format e2e:console '#{pane_tty}')
# socat's addresses take no ":" of their own, so the door's command is a script.
cat > "$WORK/socat/door.sh" << END
#!/bin/sh
cd '$WORK/socat' && exec env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' TERM=tmux-256color LANG=C.UTF-8 HOME='$WORK/socat' \
  XDG_RUNTIME_DIR='$WORK/socat' NATTER_SPEAKER=none NATTER_CONSOLE=$console NATTER_COM1=telnet-new-fd:0 \
  '$NATTER' $args 2> stderr
END
chmod +x "$WORK/socat/door.sh"
e2e_background socat TCP-LISTEN:0,bind=127.0.0.1,reuseaddr EXEC:"$WORK/socat/door.sh"
port=$(e2e_listen_port "$E2E_PID") || fail "socat does not listen"
"${TM[@]}" new-window -d -n socatcaller -t e2e: "$(e2e_shell "$WORK")"
e2e_wait_pane e2e:socatcaller '^\$' || fail "no shell prompt for the socat caller"
"${TM[@]}" send-keys -t e2e:socatcaller "telnet -8 127.0.0.1 $port" Enter
e2e_wait_pane e2e:socatcaller 'Chatting with Jane Caller' || fail "socat: the caller sees no chat screen"
e2e_wait_pane e2e:console 'Chatting with Jane Caller' || fail "socat: no chat screen on the sysop's side"
check_modes e2e:socatcaller "socat"

e2e_done "UTF-8 and code page 437 callers, sd: and socat: all passed"
