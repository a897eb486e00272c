#!/bin/bash
# The caller is never the sysop's console. A board that hands the door the caller
# on standard input/output (a pty, as in a tmux pane) with NATTER_COM1=stdio and no
# NATTER_CONSOLE: the caller sees the chat screen as a caller does, and no sysop key
# works from the caller's side (F4 and a shell command, ESC, Alt-1 run nothing; the
# chat goes on). NATTER_COM1 left unset for /P:1 with the caller on standard
# input/output: a non-zero exit with one line on standard error, nothing on
# standard output, no log. A line that cannot be opened says why, with its status,
# on standard error or on the sysop's terminal once the door has left its drawn
# screen, and nobody entered.
# A page that no console sees runs NATTER_PAGE_COMMAND once, without a shell.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=${NATTER_PROGRAM:-$BUILD/natter}
source "$(dirname "$0")/lib.sh"
e2e_require tmux socat
e2e_init isolation

# door_dir NAME: a board's door directory with the sample files and a batch file
# that leaves a mark when it runs.
door_dir() {
  DIR=$WORK/$1
  mkdir -p "$DIR"
  cp "$SOURCE/samples/natter1.cfg" "$DIR/NATTER1.CFG"
  cp "$SOURCE/samples/NATTER.ANS" "$SOURCE/samples/HELP.MSG" "$DIR/"
  printf 'touch BATCH-RAN\r\n' > "$DIR/NATTER1.BAT"
}

# The caller on stdio: the pane is the caller's terminal.
door_dir stdio
e2e_start_server
"${TM[@]}" new-session -d -s e2e -x 80 -y 25 \
  "cd '$DIR' && env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' HOME='$DIR' TERM=tmux-256color LANG=C.UTF-8 SHELL=/bin/sh \
   NATTER_SPEAKER=none NATTER_COM1=stdio '$NATTER' /P:1 /D:N /F:Jane Caller /G:Y /T:5 2> stderr; \
   echo \$? > rc; sleep 60"
"${TM[@]}" pipe-pane -t e2e -o "cat > '$WORK/caller.bytes'"
e2e_wait_pane e2e 'Chatting with Jane Caller' || fail "the caller sees no chat screen"
e2e_shows e2e 'Sysop' || fail "the caller's chat screen has no Sysop Box label"

# The sysop's keys, pressed by the caller.
"${TM[@]}" send-keys -t e2e F4
"${TM[@]}" send-keys -t e2e -l 'echo CALLER-RAN-$((6*7))'
"${TM[@]}" send-keys -t e2e Enter Escape
"${TM[@]}" send-keys -t e2e M-1
"${TM[@]}" send-keys -t e2e F1
"${TM[@]}" send-keys -t e2e -l 'still chatting'
# What the caller types is echoed in order: once the last words are back, every
# key before them has been taken by the door.
e2e_wait_pane e2e 'still chatting' || fail "the caller's typing is not echoed after the keys"
e2e_shows_fixed e2e 'echo CALLER-RAN-$((6*7))' || fail "the caller's command line is not in the User Box"
[ -e "$DIR/rc" ] && fail "a key of the caller's ended the door: $(cat "$DIR/rc")"
e2e_shows e2e 'Help Screen' && fail "the caller's F1 showed the sysop's help"
[ -e "$DIR/BATCH-RAN" ] && fail "the caller's Alt-1 ran NATTER1.BAT"
"${TM[@]}" send-keys -t e2e Enter
"${TM[@]}" send-keys -t e2e -l '/Q'
"${TM[@]}" send-keys -t e2e Enter
e2e_wait_file "$DIR/rc" 10 || fail "/Q from the caller did not end the door"
[ "$(cat "$DIR/rc" 2> /dev/null)" = 0 ] || fail "exit code $(cat "$DIR/rc" 2> /dev/null): $(cat "$DIR/stderr")"
"${TM[@]}" pipe-pane -t e2e
for place in "$WORK/caller.bytes" "$DIR/stderr" "$DIR/NATTER.LOG"; do
  e2e_file_contains "$place" 'CALLER-RAN-42' && fail "the caller's command ran: CALLER-RAN-42 in $place"
done
e2e_screen e2e -S -200 | grep -qF 'CALLER-RAN-42' && fail "the caller's command ran: CALLER-RAN-42 on the screen"
e2e_file_contains "$DIR/NATTER.LOG" 'still chatting' || fail "the chat log lacks the caller's line"
[ -e "$DIR/BATCH-RAN" ] && fail "the caller's Alt-1 ran NATTER1.BAT"
"${TM[@]}" kill-session -t e2e

# NATTER_COM1 unset for COM1, the caller on standard input/output (a pty that
# socat records): nothing reaches the caller, nothing is logged.
door_dir unset
cat > "$DIR/run.sh" << EOF
#!/bin/sh
cd '$DIR' || exit 1
env -u NATTER_COM1 -u NATTER_CONSOLE NATTER_SPEAKER=none SHELL=/bin/sh '$NATTER' /P:1 /D:N /F:Jane Caller /G:Y /T:5 2> stderr
echo \$? > rc
EOF
chmod +x "$DIR/run.sh"
timeout 20 socat -u "EXEC:$DIR/run.sh,pty,setsid,ctty,rawer" "OPEN:$DIR/caller.bytes,creat,trunc" 2> "$DIR/socat.err"
[ -e "$DIR/rc" ] || fail "unset line: the door did not end"
rc=$(cat "$DIR/rc" 2> /dev/null)
[ "$rc" = 78 ] || fail "unset line: exit code $rc"
expected='natter: COM1 has no line: set NATTER_COM1 to a device path, fd:N, telnet-fd:N, stdio or listen:[HOST:]PORT'
[ "$(cat "$DIR/stderr")" = "$expected" ] || fail "unset line: standard error '$(cat -v "$DIR/stderr")'"
[ -s "$DIR/caller.bytes" ] && fail "unset line: the caller got '$(head -c 200 "$DIR/caller.bytes" | cat -v)'"
[ -e "$DIR/NATTER.LOG" ] && fail "unset line: a log was written"

# A line that cannot be opened: the door ends as on a lost carrier, says why on
# standard error and exits with its own status; a caller whose line never opened
# never entered.
door_dir unopened
for setting in telnet-fd:9 /dev/natter-no-such-line; do
  (cd "$DIR" && rm -f NATTER.LOG &&
    NATTER_SPEAKER=none NATTER_COM1=$setting timeout 10 "$NATTER" /P:1 /D:N /F:Jane Caller /T:5 \
      < /dev/null > out 2> err)
  rc=$?
  [ "$rc" = 69 ] || fail "$setting: exit code $rc"
  case $setting in
    telnet-fd:*) reason="descriptor 9 is not open" ;;
    *) reason="$setting: No such file or directory" ;;
  esac
  [ "$(cat "$DIR/err")" = "natter: NATTER_COM1=$setting: the caller's line cannot be opened: $reason" ] ||
    fail "$setting: standard error '$(cat -v "$DIR/err")'"
  e2e_file_contains "$DIR/NATTER.LOG" 'entered' && fail "$setting: the log says a caller entered"
done

# The same with the sysop at the terminal that started the door, which the door
# draws on in its own screen: the reason is still there once the door has left
# it. A port another program holds, a device that is not there, and a DOOR32.SYS
# whose socket is not open.
door_dir unopened-tty
printf '%s\r\n' 2 9 38400 "Stand-in Board" 1 "Jane Caller" JC 50 5 1 1 > "$DIR/door32.sys"
e2e_background python3 -c 'import socket, time; s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(); time.sleep(600)'
busy=$(e2e_listen_port "$E2E_PID") || fail "the port holder does not listen"
"${TM[@]}" new-session -d -s tty -x 80 -y 25 "$(e2e_shell "$DIR")"
e2e_wait_pane tty '^\$' || fail "no shell prompt for the sysop"
# The reason's line is longer than the terminal is wide.
shown_joined() { e2e_screen tty -J | grep -qF -- "$1"; }
for setting in "listen:127.0.0.1:$busy" /dev/natter-no-such-line door32.sys; do
  case $setting in
    listen:*) reason="$setting: Address already in use" ;;
    /dev/*) reason="$setting: No such file or directory" ;;
    *) reason="descriptor 9 is not open" ;;
  esac
  if [ "$setting" = door32.sys ]; then
    door="--doorfile door32.sys /D:3"
    said="natter: NATTER_COM1=telnet-fd:9: the caller's line cannot be opened: $reason"
  else
    door="/P:1 /D:N /F:Jane Caller /T:5"
    said="natter: NATTER_COM1=$setting: the caller's line cannot be opened: $reason"
  fi
  rm -f "$DIR/rc" "$DIR/NATTER.LOG"
  "${TM[@]}" send-keys -t tty "clear; cd '$DIR' && NATTER_SPEAKER=none NATTER_COM1=${setting/door32.sys/} '$NATTER' $door; echo \$? > rc" Enter
  e2e_wait_file "$DIR/rc" 10 || fail "$setting: the door at the terminal did not end"
  [ "$(cat "$DIR/rc" 2> /dev/null)" = 69 ] || fail "$setting: exit code $(cat "$DIR/rc" 2> /dev/null) at the terminal"
  e2e_until 5 shown_joined "$said" ||
    fail "$setting: the terminal does not show why once the door has ended:$(e2e_screen tty -J | sed 's/^/    | /')"
  e2e_file_contains "$DIR/NATTER.LOG" 'entered' && fail "$setting: the log says a caller entered at the terminal"
done
"${TM[@]}" kill-session -t tty

# A page with nobody attached: a headless door, the caller on a pty, runs the
# sysop's alert command once, without a shell, with who, where and why.
door_dir page
cat > "$DIR/alert" << EOF
#!/bin/sh
printf '%s|%s|%s|%s|%s\n' "\$1" "\$2" "\$NATTER_PAGE_NAME" "\$NATTER_PAGE_NODE" "\$NATTER_PAGE_REASON" >> '$DIR/alerts'
EOF
chmod +x "$DIR/alert"
e2e_pty_pair "$DIR/com1" "$DIR/caller"
cat "$DIR/caller" > "$DIR/seen" 2> /dev/null &
E2E_PIDS+=($!)
(cd "$DIR" && exec env -u NATTER_CONSOLE NATTER_SPEAKER=none NATTER_COM1="$DIR/com1" \
  NATTER_PAGE_COMMAND="'$DIR/alert' 'a page' \$HOME;touch PWNED" \
  "$NATTER" /P:1 /N:2 /D:N /F:Jane Caller /G:Y /T:5 /PAGE < /dev/null > out 2> err) &
E2E_PIDS+=($!)
e2e_wait_in_file "$DIR/seen" 'Reason to Page Sysop' || fail "page: no reason asked for"
printf 'the printer is on fire\r' > "$DIR/caller"
e2e_wait_in_file "$DIR/alerts" 'fire' || fail "page: the alert command did not run"
e2e_wait_in_file "$DIR/seen" 'Sysop Not Available' 30 || fail "page: the paging did not end"
printf 'x' > "$DIR/caller"
e2e_wait_in_file "$DIR/seen" 'Natterly! v2.2' || fail "page: the door did not end"
# Once as the page begins and once more, with --missed last, as it ends unanswered.
alerted_twice() { [ "$(wc -l < "$DIR/alerts")" -ge 2 ]; }
e2e_until 10 alerted_twice || fail "page: the missed page did not run the alert command again"
expected='a page|$HOME;touch|Jane Caller|2|the printer is on fire'
[ "$(cat "$DIR/alerts" 2> /dev/null)" = "$expected"$'\n'"$expected" ] ||
  fail "page: the alert command got '$(cat "$DIR/alerts" 2> /dev/null)'"
[ -e "$DIR/PWNED" ] && fail "page: the alert command went through a shell"

e2e_done "caller isolation e2e: all passed"
