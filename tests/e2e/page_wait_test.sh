#!/bin/bash
# A page a sysop who is not at the board can answer: a door started headless by a
# stand-in board pages for NATTER_PAGE_WAIT=30 seconds; its page command runs at
# once; ten seconds in (when a page of the default length is over) the caller still
# sees dots run, the sysop attaches with `natter --console 1`, sees the page and
# answers with Space, and the chat begins, the page command not run again. A page
# nobody answers runs the page command once more with --missed. With no syslog
# socket and standard error closed, the note of a page command that cannot start
# lands in the run directory's notes file.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux setsid perl
e2e_init page_wait
XDG="$XDG_RUNTIME_DIR"
DOOR_PID=""
e2e_at_exit 'e2e_stop "$DOOR_PID"'

# The page command: each run appends its arguments and the page's settings.
cat > "$WORK/alert" << EOF2
#!/bin/sh
printf 'args=%s end=%s name=%s reason=%s\n' "\$*" "\$NATTER_PAGE_END" "\$NATTER_PAGE_NAME" \
  "\$NATTER_PAGE_REASON" >> '$WORK/alerts'
EOF2
chmod 755 "$WORK/alert"

# door NAME [VAR=VALUE...]: a door on a fresh line, headless in a session of its
# own, paging; the caller's end is read into "seen". Standard error is RUN/stderr
# unless CLOSED_STDERR is set.
door() {
  RUN="$WORK/$1"
  shift
  mkdir -p "$RUN"
  cp "$SOURCE_DIR/samples/natter1.cfg" "$RUN/NATTER1.CFG"
  cp "$SOURCE_DIR/samples/NATTER.ANS" "$RUN/NATTER.ANS"
  e2e_pty_pair "$RUN/com1" "$RUN/caller" 2> "$RUN/socat.err"
  SOCAT_PID=$E2E_PID
  cat "$RUN/caller" > "$RUN/seen" &
  CAT_PID=$!
  E2E_PIDS+=("$CAT_PID")
  if [ -n "${CLOSED_STDERR:-}" ]; then
    (cd "$RUN" && exec setsid env -i PATH="$PATH" HOME="$RUN" XDG_RUNTIME_DIR="$XDG" \
      NATTER_CONSOLE=attach NATTER_COM1="$RUN/com1" NATTER_SPEAKER=none LANG=C.UTF-8 "$@" \
      "$PROGRAM" /P:1 /D:N /F:Jane Caller /G:Y /T:30 /PAGE < /dev/null > /dev/null 2>&-) &
  else
    (cd "$RUN" && exec setsid env -i PATH="$PATH" HOME="$RUN" XDG_RUNTIME_DIR="$XDG" \
      NATTER_CONSOLE=attach NATTER_COM1="$RUN/com1" NATTER_SPEAKER=none LANG=C.UTF-8 "$@" \
      "$PROGRAM" /P:1 /D:N /F:Jane Caller /G:Y /T:30 /PAGE < /dev/null > /dev/null 2> "$RUN/stderr") &
  fi
  DOOR_PID=$!
}
door_alive() { kill -0 "$DOOR_PID" 2> /dev/null; }
# The caller's dots since the page began: the row rubbed out each ten seconds
# counts the dots it had.
dots_seen() { tr -d '\n' < "$RUN/seen" | sed 's/.*Paging Sysop\.\.\.\.//' | tr -cd '.' | wc -c; }
hang_up() {
  e2e_stop "$CAT_PID"
  e2e_stop "$SOCAT_PID"
}
end_door() {
  hang_up
  e2e_until 5 eval '! door_alive' || fail "$1: the door did not end when the caller hung up"
  e2e_stop "$DOOR_PID"
  DOOR_PID=""
}

# 1. The sysop attaches after ten seconds and answers.
door attached NATTER_PAGE_WAIT=30 NATTER_PAGE_COMMAND="$WORK/alert --phone"
if e2e_wait_in_file "$RUN/seen" "Enter a blank line to abort"; then
  printf 'Are you there?\r' > "$RUN/caller"
  e2e_wait_in_file "$RUN/seen" "Paging Sysop...." || fail "attached: the page did not begin"
  began=$(date +%s%N)
  e2e_wait_in_file "$WORK/alerts" "args=--phone end= name=Jane Caller reason=Are you there?" ||
    fail "attached: the page command did not run: $(cat "$WORK/alerts" 2> /dev/null)"
  echo "the page command ran $((($(date +%s%N) - began) / 1000000)) ms after the page began (at most)"
  # Past the ten seconds a page lasts by default.
  sleep "$(awk -v b="$began" -v n="$(date +%s%N)" 'BEGIN { s = 10.5 - (n - b) / 1e9; print (s > 0 ? s : 0) }')"
  door_alive || fail "attached: the door ended with the page"
  grep -qaF "Sysop Not Available" "$RUN/seen" && fail "attached: the caller was told no after ten seconds"
  rubbed=$(printf '\b%.0s' $(seq 40))
  grep -qaF "$rubbed" "$RUN/seen" || fail "attached: the dot row did not start again after ten seconds"
  before=$(dots_seen)
  "${TM[@]}" new-session -d -s sysop -x 80 -y 25 \
    "env -i PATH='$PATH' HOME='$RUN' XDG_RUNTIME_DIR='$XDG' TERM=tmux-256color LANG=C.UTF-8 \
     '$PROGRAM' --console 1; echo exit=\$?; sleep 30"
  e2e_wait_pane_fixed sysop "[Space] enters chat mode" ||
    fail "attached: the console does not show the page: $(e2e_screen sysop | sed 's/^/    | /')"
  e2e_shows_fixed sysop "Paging Sysop...." || fail "attached: the console shows no dots"
  [ "$(dots_seen)" -gt "$before" ] || fail "attached: the caller's dots stopped"
  "${TM[@]}" send-keys -t sysop Space
  e2e_wait_pane_fixed sysop "Jane Caller" 5 && e2e_wait_pane_gone sysop "enters chat mode" 5 ||
    fail "attached: Space did not start the chat: $(e2e_screen sysop | sed 's/^/    | /')"
  chat_followed() { tr -d '\n' < "$RUN/seen" | sed 's/.*Paging Sysop\.\.\.\.//' | grep -qaF $'\e[2J'; }
  e2e_until 5 chat_followed || fail "attached: the caller did not get the chat screen"
  grep -qaF "Sysop Not Available" "$RUN/seen" && fail "attached: the caller was told no"
  elapsed=$((($(date +%s%N) - began) / 1000000))
  echo "answered from an attached console ${elapsed} ms after the page began"
  [ "$elapsed" -lt 30000 ] || fail "attached: the page was answered only after ${elapsed} ms"
  printf 'hello sysop' > "$RUN/caller"
  e2e_wait_pane_fixed sysop "hello sysop" 5 || fail "attached: the caller's words did not reach the console"
  [ "$(grep -c . "$WORK/alerts")" = 1 ] || fail "attached: the page command ran again: $(cat "$WORK/alerts")"
  [ -s "$RUN/stderr" ] && fail "attached: notes: $(cat "$RUN/stderr")"
fi
end_door attached
"${TM[@]}" kill-session -t sysop 2> /dev/null

# 2. Nobody answers: the page command runs again with --missed.
rm -f "$WORK/alerts"
door missed NATTER_PAGE_WAIT=2 NATTER_PAGE_COMMAND="$WORK/alert --phone"
if e2e_wait_in_file "$RUN/seen" "Enter a blank line to abort"; then
  printf 'Hello?\r' > "$RUN/caller"
  e2e_wait_in_file "$RUN/seen" "Press Any Key to Continue" 10 || fail "missed: the page never ended"
  e2e_wait_in_file "$WORK/alerts" "args=--phone --missed end=unanswered name=Jane Caller reason=Hello?" ||
    fail "missed: no --missed run: $(cat "$WORK/alerts" 2> /dev/null)"
  [ "$(head -n 1 "$WORK/alerts")" = "args=--phone end= name=Jane Caller reason=Hello?" ] ||
    fail "missed: the first run: $(cat "$WORK/alerts")"
fi
end_door missed

# 3. No syslog socket, standard error closed: the notes go to the notes file.
CLOSED_STDERR=1 door notes NATTER_PAGE_WAIT=1 NATTER_PAGE_COMMAND=natter-no-such-page-command \
  NATTER_SYSLOG_SOCKET="$WORK/no-syslog"
if e2e_wait_in_file "$RUN/seen" "Enter a blank line to abort"; then
  printf 'Hello?\r' > "$RUN/caller"
  e2e_wait_in_file "$RUN/seen" "Press Any Key to Continue" 10 || fail "notes: the page never ended"
  printf 'x' > "$RUN/caller"
fi
e2e_until 5 eval '! door_alive' || fail "notes: the door did not end"
note="natter\[[0-9]+\]: NATTER_PAGE_COMMAND: natter-no-such-page-command could not be started: No such file or directory"
e2e_wait_in_file_re "$XDG/natter/notes" "$note" ||
  fail "notes: the note is not in the notes file: $(cat "$XDG/natter/notes" 2> /dev/null)"
[ "$(stat -c %U "$XDG/natter/notes" 2> /dev/null)" = "$(id -un)" ] || fail "notes: the notes file is not the door's user's"
end_door notes

e2e_done "PASS"
