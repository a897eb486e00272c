#!/bin/bash
# natter /PAGE as a board runs it: headless, the caller on a pty through socat, the
# speaker writing a WAV file. Nobody answers: the file holds about ten seconds of
# tones (measured with sox), the caller sees 40 dots and "Sysop Not Available",
# the log holds the request, a key ends the door with exit code 0. A caller who
# hangs up during the paging or the reason ends the door within a second, the log
# whole. NATTER_AWAY=1 pages nobody. With the sysop at a terminal (tmux), the dots
# run on the local screen and Space starts the chat; ESC lets the cycle finish and
# tells the caller the sysop is not available.
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
export LC_ALL=C  # the caller sees code page 437 bytes, which are no UTF-8
e2e_require socat sox tmux
e2e_init paging
SOCAT_PID=""
CAT_PID=""
DOOR_PID=""
stop() { e2e_stop "$1"; }
e2e_at_exit 'stop "$DOOR_PID"'

DOOR_ARGS="/P:1 /D:N /F:Jane Caller /G:Y /T:10 /PAGE"

# line NAME: a fresh directory with the sample configuration and a pty pair: the
# door's end is com1, the caller's end is read into "seen".
line() {
  RUN="$WORK/$1"
  mkdir -p "$RUN"
  cp "$SOURCE_DIR/samples/natter1.cfg" "$RUN/NATTER1.CFG"
  cp "$SOURCE_DIR/samples/NATTER.ANS" "$RUN/NATTER.ANS"
  e2e_pty_pair "$RUN/com1" "$RUN/caller" 2> "$RUN/socat.err"
  SOCAT_PID=$E2E_PID
  cat "$RUN/caller" > "$RUN/seen" &
  CAT_PID=$!
  E2E_PIDS+=("$CAT_PID")
}

# start NAME [VAR=VALUE...]: the door on a fresh line, headless, with the settings.
start() {
  line "$1"
  shift
  (
    cd "$RUN" &&
      exec env -u NATTER_CONSOLE -u NATTER_AWAY NATTER_COM1="$RUN/com1" \
        NATTER_SPEAKER="wav:$RUN/page.wav" "$@" \
        "$PROGRAM" $DOOR_ARGS \
        < /dev/null > "$RUN/stdout" 2> "$RUN/stderr"
  ) &
  DOOR_PID=$!
}

# True while the door runs (an ended door not yet waited for is a zombie).
running() {
  local state
  state=$(awk '{print $3}' "/proc/$DOOR_PID/stat" 2> /dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

# Waits up to $2 seconds (default 10) until the caller has seen the text.
wait_seen() {
  e2e_wait_in_file "$RUN/seen" "$1" "${2:-10}" && return 0
  fail "$RUN: the caller never saw '$1'"
  return 1
}

send() { printf '%s' "$1" > "$RUN/caller"; }

# Waits up to $1 seconds for the door to end; prints how long it took in ms.
wait_end() {
  local start end i
  start=$(date +%s%N)
  for i in $(seq $(($1 * 100))); do
    running || break
    sleep 0.01
  done
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

hang_up() {
  stop "$CAT_PID"
  stop "$SOCAT_PID"
  CAT_PID=""
  SOCAT_PID=""
}

finish() {
  running && fail "$RUN: the door is still running" && stop "$DOOR_PID"
  wait "$DOOR_PID" 2> /dev/null
  local rc=$?
  DOOR_PID=""
  hang_up
  [ "$rc" = 0 ] || fail "$RUN: exit code $rc, stderr: $(cat "$RUN/stderr")"
}

log_lines() { [ -f "$RUN/NATTER.LOG" ] && tr -cd '\n' < "$RUN/NATTER.LOG" | wc -c || echo 0; }

# The sound's length as sox reads it, and the frequency of 40 ms of it from $1 on,
# from the first and last rising zero crossings of the samples sox decodes.
wav_seconds() { sox "$RUN/page.wav" -n stat 2>&1 | awk '/^Length/ {print $3}'; }
wav_hertz() {
  sox "$RUN/page.wav" -t dat - trim "$1" 0.04 | awk '
    /^;/ { next }
    {
      if (n++ && pv < 0 && $2 >= 0) {
        x = pt + ($1 - pt) * (-pv) / ($2 - pv)
        if (!c++) first = x
        last = x
      }
      pt = $1; pv = $2
    }
    END { if (c > 1) printf "%.1f\n", (c - 1) / (last - first); else print 0 }'
}
within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; }

# 1. Nobody answers.
start unanswered
if wait_seen "Enter a blank line to abort"; then
  send "Testing the pager"$'\r'
  paging_start=$(date +%s%N)
  if wait_seen "Press Any Key to Continue" 20; then
    paging_ms=$((($(date +%s%N) - paging_start) / 1000000))
    within "$paging_ms" 9500 12000 || fail "unanswered: the paging took $paging_ms ms"
    send "x"
  fi
  [ "$(wait_end 5)" -lt 5000 ] || fail "unanswered: the door did not end after the key"
fi
finish
seconds=$(wav_seconds)
within "$seconds" 9.9 10.4 || fail "unanswered: the WAV file holds $seconds s of sound"
first=$(wav_hertz 0.005)
within "$first" 490 510 || fail "unanswered: the first tone is $first Hz, not 500"
last=$(wav_hertz "$(awk -v s="$seconds" 'BEGIN { print s - 0.045 }')")
within "$last" 1015 1025 || fail "unanswered: the last tone is $last Hz, not 1020"
dots=$(tr -d "\n" < "$RUN/seen" | sed -e "s/.*Paging Sysop\.\.\.\.//" -e "s/\.\.\.Sysop Not Available.*//" |
  tr -cd '.' | wc -c)
[ "$dots" = 40 ] || fail "unanswered: the caller saw $dots dots"
[ "$(log_lines)" = 3 ] || fail "unanswered: the log has $(log_lines) lines"
grep -qaF "Reason: "$'\e'"[1;33m"$'\e'"[40mTesting the pager"$'\r' "$RUN/NATTER.LOG" ||
  fail "unanswered: the log does not hold the reason"
grep -qaF "Chat request by : Jane Caller at " "$RUN/NATTER.LOG" ||
  fail "unanswered: the log does not hold the request"

# 2. The caller hangs up in the middle of the paging.
start hangup_paging
if wait_seen "Enter a blank line to abort"; then
  send "Bye"$'\r'
  wait_seen "Paging Sysop...." && sleep 2
  hang_up
  ms=$(wait_end 5)
  [ "$ms" -lt 1000 ] || fail "hang-up during paging: the door took $ms ms to end"
fi
finish
[ "$(log_lines)" = 3 ] || fail "hang-up during paging: the log has $(log_lines) lines"
seconds=$(wav_seconds)
within "$seconds" 1 4 || fail "hang-up during paging: $seconds s of sound"

# 3. The caller hangs up while asked for the reason.
start hangup_reason
if wait_seen "Enter a blank line to abort"; then
  hang_up
  ms=$(wait_end 5)
  [ "$ms" -lt 1000 ] || fail "hang-up during the reason: the door took $ms ms to end"
fi
finish
[ "$(log_lines)" = 0 ] || fail "hang-up during the reason: the log has $(log_lines) lines"

# 4. The sysop is away.
start away NATTER_AWAY=1
wait_seen "Sysop Not available at this time."
[ "$(wait_end 5)" -lt 5000 ] || fail "away: the door did not end"
finish
grep -qaF "Reason to Page Sysop" "$RUN/seen" && fail "away: the caller was asked for a reason"
[ "$(log_lines)" = 0 ] || fail "away: the log has $(log_lines) lines"
[ ! -e "$RUN/page.wav" ] || [ "$(stat -c %s "$RUN/page.wav")" = 44 ] ||
  fail "away: the speaker sounded"

# at_terminal NAME: the door on a fresh line with the sysop at an 80x25 terminal.
at_terminal() {
  line "$1"
  "${TM[@]}" new-session -d -s "$1" -x 80 -y 25 \
    "cd '$RUN' && env -u NATTER_CONSOLE -u NATTER_AWAY NATTER_COM1='$RUN/com1' \
     NATTER_SPEAKER='wav:$RUN/page.wav' '$PROGRAM' $DOOR_ARGS 2> '$RUN/stderr'; echo \$? > '$RUN/rc'"
  SESSION=$1
}
# The caller's bytes after the paging's dots hold the chat screen's clear.
chat_followed() { tr -d '\n' < "$RUN/seen" | sed 's/.*Paging Sysop\.\.\.\.//' | grep -qaF $'\e[2J'; }
local_screen() { "${TM[@]}" capture-pane -p -t "$SESSION" 2> /dev/null; }
wait_rc() {
  e2e_wait_file "$RUN/rc" 5
  [ "$(cat "$RUN/rc" 2> /dev/null)" = 0 ] ||
    fail "$SESSION: exit code $(cat "$RUN/rc" 2> /dev/null), stderr: $(cat "$RUN/stderr")"
}

# 5. The sysop at the terminal answers with Space.
at_terminal answered
if wait_seen "Enter a blank line to abort"; then
  send "Hello sysop"$'\r'
  wait_seen "Paging Sysop...."
  e2e_until 2 eval 'local_screen | grep -qF "Paging Sysop......"'
  local_screen | grep -qF "[Enter] toggles sound" || fail "answered: no help line on the local screen"
  local_screen | grep -qF "Paging Sysop......" || fail "answered: no dots on the local screen"
  "${TM[@]}" send-keys -t "$SESSION" Space
  e2e_until 2 chat_followed
  after=$(tr -d '\n' < "$RUN/seen" | sed 's/.*Paging Sysop\.\.\.\.//')
  grep -qaF $'\e[2J' <<< "$after" || fail "answered: the chat screen did not follow"
  grep -qaF "Sysop Not Available" <<< "$after" && fail "answered: the caller was told no"
  seconds=$(wav_seconds)
  within "$seconds" 0.1 5 || fail "answered: $seconds s of sound"
  hang_up
  wait_rc
  [ "$(log_lines)" -ge 3 ] || fail "answered: the log has $(log_lines) lines"
fi
hang_up

# 6. The sysop presses ESC: the cycle finishes, the caller is told, a key ends it.
at_terminal escaped
if wait_seen "Enter a blank line to abort"; then
  send "Anyone?"$'\r'
  wait_seen "Paging Sysop...."
  "${TM[@]}" send-keys -t "$SESSION" Escape
  if wait_seen "Press Any Key to Continue" 3; then
    seconds=$(wav_seconds)
    within "$seconds" 0.4 2 || fail "escaped: $seconds s of sound, not the rest of a cycle"
    last=$(wav_hertz "$(awk -v s="$seconds" 'BEGIN { print s - 0.045 }')")
    within "$last" 1015 1025 || fail "escaped: the last tone is $last Hz, not 1020"
    send "x"
  fi
  wait_rc
  [ "$(log_lines)" = 3 ] || fail "escaped: the log has $(log_lines) lines"
fi
hang_up

e2e_done "PASS"
