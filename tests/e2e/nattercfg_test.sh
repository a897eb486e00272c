#!/bin/bash
# nattercfg as a sysop runs it, in tmux: a new file saved at once is the 35-line
# new file byte for byte; Abort leaves an existing file untouched after changes;
# ESC then N writes nothing; a save that cannot be written ends with the
# run-time error and leaves the old file whole; the terminal settings are the same
# after every ending as before, a signal included.
set -u
BUILD_DIR=$(cd "$1" && pwd)
PROGRAM="$BUILD_DIR/nattercfg"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }

source "$(dirname "$0")/lib.sh"
e2e_require tmux
e2e_init nattercfg
mkdir -p "$WORK/out"
chmod 755 "$WORK/out"
chmod 755 "$WORK"

# The 35 lines of a new file, each ended by CR LF.
printf '\r\nN\r\n\r\n\r\n\r\n1\r\n1\r\n1\r\n1\r\nN\r\nNATTER.ANS\r\nNATTER.BAK\r\nN\r\nNATTER.LOG\r\n1\r\n32\r\n1\r\n1\r\n2\r\n2\r\n1\r\n1\r\n2\r\n2\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n' \
  > "$WORK/expected_new.cfg"

# start NAME DIR COMMAND...: runs the command in an 80x25 tmux pane in DIR, keeping
# the terminal settings from before and after it and its exit code.
start() {
  local name=$1 dir=$2
  shift 2
  local out="$WORK/out/$name"
  mkdir -p "$out"
  chmod 777 "$out"
  "${TM[@]}" new-session -d -s "$name" -x 80 -y 25 \
    "cd '$dir' && stty -g > '$out/before' && $* 2> '$out/stderr'; echo \$? > '$out/rc.tmp'; stty -g > '$out/after'; mv '$out/rc.tmp' '$out/rc'"
  SESSION=$name
  OUT=$out
}

screen() { "${TM[@]}" capture-pane -p -t "$SESSION" 2>/dev/null; }
keys() { "${TM[@]}" send-keys -t "$SESSION" "$@"; }

# Waits (up to 10 s) until the screen shows the text.
wait_for() {
  e2e_wait_pane_fixed "$SESSION" "$1" 10 && return 0
  fail "$SESSION: the screen never showed '$1'"
  screen
  return 1
}

# Waits for the program to end and checks the exit code and the terminal settings.
wait_end() {
  local want_rc=$1
  e2e_wait_exists "$OUT/rc" 10
  if [ ! -f "$OUT/rc" ]; then
    fail "$SESSION: the program did not end"
    screen
    "${TM[@]}" kill-session -t "$SESSION" 2>/dev/null
    return 1
  fi
  local rc
  rc=$(cat "$OUT/rc")
  [ "$want_rc" = any ] || [ "$rc" = "$want_rc" ] || fail "$SESSION: exit code $rc, expected $want_rc"
  cmp -s "$OUT/before" "$OUT/after" || fail "$SESSION: terminal settings not given back"
  RC=$rc
}

MENU="Natterly! 2.2 Configuration Program"

# A new file saved at once.
mkdir -p "$WORK/new"
start new "$WORK/new" "'$PROGRAM' new.cfg"
wait_for "Configuring a NEW file." && wait_for "$MENU" && {
  keys Left
  wait_for "Save Config" && keys Enter
}
wait_end 0
cmp -s "$WORK/new/new.cfg" "$WORK/expected_new.cfg" || fail "new: the saved file is not the new file"

# The name prompt; Enter alone takes natter1.cfg.
mkdir -p "$WORK/prompt"
start prompt "$WORK/prompt" "'$PROGRAM'"
wait_for "Enter configuration filename :" && keys Enter
wait_for "$MENU" && { keys Left; wait_for "Save Config" && keys Enter; }
wait_end 0
cmp -s "$WORK/prompt/natter1.cfg" "$WORK/expected_new.cfg" || fail "prompt: natter1.cfg not written"

# Abort after changes leaves the existing file as it was.
mkdir -p "$WORK/abort"
{ printf 'C:\\BBS\r\n'; tail -c +3 "$WORK/expected_new.cfg"; } > "$WORK/abort/old.cfg"
cp "$WORK/abort/old.cfg" "$WORK/abort/original.cfg"
start abort "$WORK/abort" "'$PROGRAM' old.cfg"
wait_for "$MENU" && keys Enter
wait_for 'Current: C:\BBS' && keys 'D:\DOORS' Enter
wait_for "$MENU" && { keys Left; wait_for "Abort" && keys Down Enter; }
wait_end 0
cmp -s "$WORK/abort/old.cfg" "$WORK/abort/original.cfg" || fail "abort: the file was changed"

# ESC, then N: nothing written.
mkdir -p "$WORK/escape"
start escape "$WORK/escape" "'$PROGRAM' never.cfg"
wait_for "$MENU" && keys Escape
wait_for "Save Configuration (Y/n) ?" && keys x N
wait_end 0
[ -e "$WORK/escape/never.cfg" ] && fail "escape: ESC then N wrote the file"

# ESC, then Enter: saved.
mkdir -p "$WORK/escape_save"
start escape_save "$WORK/escape_save" "'$PROGRAM' saved.cfg"
wait_for "$MENU" && keys Escape
wait_for "Save Configuration (Y/n) ?" && keys Enter
wait_end 0
cmp -s "$WORK/escape_save/saved.cfg" "$WORK/expected_new.cfg" || fail "escape_save: not saved"

# A save where neither the file nor its directory can be written: the file is
# read-only too, as its owner may otherwise save in place. Root ignores
# permissions, so as root the program runs as nobody when setpriv can arrange it.
mkdir -p "$WORK/locked"
{ printf 'C:\\OLD\r\n'; tail -c +3 "$WORK/expected_new.cfg"; } > "$WORK/locked/old.cfg"
cp "$WORK/locked/old.cfg" "$WORK/locked_original.cfg"
chmod 444 "$WORK/locked/old.cfg"
chmod 555 "$WORK/locked"
RUNNER=""
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv > /dev/null; then
    RUNNER="setpriv --reuid=65534 --regid=65534 --clear-groups"
  else
    RUNNER=skip
  fi
fi
if [ "$RUNNER" != skip ] && $RUNNER test -x "$PROGRAM" && $RUNNER test -r "$WORK/locked/old.cfg"; then
  start locked "$WORK/locked" "$RUNNER '$PROGRAM' old.cfg"
  wait_for "$MENU" && keys Enter
  wait_for 'Current: C:\OLD' && keys 'D:\NEW' Enter
  wait_for "$MENU" && { keys Left; wait_for "Save Config" && keys Enter; }
  wait_end any
  grep -q "^Runtime error $RC: " "$OUT/stderr" || fail "locked: no run-time error report (exit $RC): $(cat "$OUT/stderr")"
  [ "$RC" != 0 ] || fail "locked: exit code 0 after a failed save"
  cmp -s "$WORK/locked/old.cfg" "$WORK/locked_original.cfg" || fail "locked: the old file was damaged"
  [ "$(ls "$WORK/locked")" = old.cfg ] || fail "locked: files left behind: $(ls "$WORK/locked")"
else
  echo "SKIP: locked: root ignores permissions and cannot run it as nobody here (no setpriv, or the build is out of nobody's reach)"
fi

# A directory that cannot take files whatever the user: a missing one.
mkdir -p "$WORK/missing"
start missing "$WORK/missing" "'$PROGRAM' no/such/dir/x.cfg"
wait_for "$MENU" && { keys Left; wait_for "Save Config" && keys Enter; }
wait_end 3
grep -q "^Runtime error 3: " "$OUT/stderr" || fail "missing: no run-time error 3 report: $(cat "$OUT/stderr")"

# Ended by a signal: the terminal is given back all the same.
mkdir -p "$WORK/signal"
start signal "$WORK/signal" "'$PROGRAM' sig.cfg"
if wait_for "$MENU"; then
  shell_pid=$("${TM[@]}" display -p -t "$SESSION" '#{pane_pid}')
  program_pid=$(pgrep -P "$shell_pid" | head -1)
  [ -n "$program_pid" ] && kill -TERM "$program_pid"
fi
wait_end 143
[ -e "$WORK/signal/sig.cfg" ] && fail "signal: a file was written"

# --help and --version print and end without a terminal.
"$PROGRAM" --help < /dev/null | grep -q "Usage: nattercfg" || fail "--help"
"$PROGRAM" --version < /dev/null | grep -q "nattercfg 2.2" || fail "--version"
# Without a terminal the program says so and ends with 1.
NATTER_CONSOLE= "$PROGRAM" x.cfg < /dev/null > /dev/null 2> "$WORK/noterm" && fail "no terminal: exit 0"
[ -s "$WORK/noterm" ] || fail "no terminal: no message"

e2e_done "nattercfg e2e: all cases passed"
