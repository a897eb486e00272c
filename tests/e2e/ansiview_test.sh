#!/bin/bash
# ansiview in tmux: a screen file drawn with its box characters and colours, the
# switch to 50 rows, the terminal given back after a key, SIGTERM and SIGHUP, and
# the terminal's keys decoded into PC key codes.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
ANSIVIEW=$BUILD/ansiview
source "$(dirname "$0")/lib.sh"
e2e_require tmux
e2e_init ansiview

# Waits until the pane shows text matching the pattern (grep -E), at most 5 s.
wait_for() { e2e_until 5 e2e_shows e2e "$1"; }

pane_format() { e2e_pane_format e2e "$1"; }

# A fresh pane of the given size running a plain shell.
new_pane() {
  "${TM[@]}" kill-session -t e2e 2>/dev/null
  "${TM[@]}" new-session -d -s e2e -x "$1" -y "$2" "$(e2e_shell "$WORK")"
  wait_for '^\$' || fail "no shell prompt"
}

e2e_start_server

# --help and --version need no terminal.
"$ANSIVIEW" --help </dev/null | grep -q "Usage: ansiview FILE" || fail "--help"
"$ANSIVIEW" --version </dev/null | grep -q "ansiview" || fail "--version"

# A missing file is run-time error 2.
err=$("$ANSIVIEW" "$WORK/missing.ans" </dev/null 2>&1)
rc=$?
[ "$rc" = 2 ] || fail "missing file: exit code $rc"
echo "$err" | grep -q "Runtime error 2" || fail "missing file: report '$err'"

# Box characters and colours.
printf '\033[2J\033[1;1H\033[1;33;44m\311\315\315\273\033[0m plain \033[31mred\r\n' >"$WORK/box.ans"
new_pane 80 25
"${TM[@]}" send-keys -t e2e "stty -g >$WORK/before; $ANSIVIEW $WORK/box.ans; echo rc=\$?; stty -g >$WORK/after" Enter
wait_for '╔══╗' || fail "box characters not shown"
line=$("${TM[@]}" capture-pane -t e2e -p -e | head -1)
[[ $line == *$'\e[93m'*$'\e[44m'*'╔══╗'* || $line == *$'\e[44m'*$'\e[93m'*'╔══╗'* ]] ||
  fail "bright yellow on blue not shown: $(printf %q "$line")"
[[ $line == *$'\e[31m'red* ]] || fail "red not shown: $(printf %q "$line")"
[ "$(pane_format '#{alternate_on}')" = 1 ] || fail "not in the alternate screen"
"${TM[@]}" send-keys -t e2e x
wait_for '^rc=0' || fail "a key did not end it with 0"
[ "$(pane_format '#{alternate_on}')" = 0 ] || fail "alternate screen not left after a key"
[ "$(pane_format '#{cursor_flag}')" = 1 ] || fail "cursor not shown after a key"
cmp -s "$WORK/before" "$WORK/after" || fail "terminal settings not restored after a key"

# Drawn as the DOS driver does: ESC[2J clears and homes, a line of exactly 80
# characters has already wrapped when its CR comes (no deferred wrap), and ESC[u
# goes back to where ESC[s was.
full=$(printf 'A%.0s' $(seq 79))Z
{
  printf 'JUNK\r\n\033[2J%s\rnext' "$full"
  printf '\033[5;10Hmark\033[s\033[20;1Hfar\033[ubackZ'
} >"$WORK/driver.ans"
new_pane 80 25
"${TM[@]}" send-keys -t e2e "$ANSIVIEW $WORK/driver.ans; echo rc=\$?" Enter
wait_for 'markbackZ' || fail "driver: not drawn"
screen=$("${TM[@]}" capture-pane -t e2e -p)
[ "$(sed -n 1p <<<"$screen")" = "$full" ] || fail "driver: row 1 is '$(sed -n 1p <<<"$screen")'"
[ "$(sed -n 2p <<<"$screen")" = next ] || fail "driver: the CR after 80 columns did not start row 2: '$(sed -n 2p <<<"$screen")'"
grep -q JUNK <<<"$screen" && fail "driver: ESC[2J left the old text"
[ "$(sed -n 5p <<<"$screen")" = "         markbackZ" ] || fail "driver: ESC[s/ESC[u row 5 is '$(sed -n 5p <<<"$screen")'"
[ "$(sed -n 20p <<<"$screen")" = far ] || fail "driver: row 20 is '$(sed -n 20p <<<"$screen")'"
"${TM[@]}" send-keys -t e2e x
wait_for '^rc=0' || fail "driver: a key did not end it"

# Thirty lines, each a row further down: 50 rows, the first rows kept.
for i in $(seq -w 1 30); do
  if [ "$i" = 01 ]; then printf 'Row%s\r\n' "$i"; else printf '\033[BRow%s\r\n' "$i"; fi
done >"$WORK/tall.ans"
new_pane 80 50
"${TM[@]}" send-keys -t e2e "$ANSIVIEW $WORK/tall.ans; echo rc=\$?" Enter
wait_for 'Row30' || fail "tall file not drawn"
screen=$("${TM[@]}" capture-pane -t e2e -p)
[ "$(sed -n 1p <<<"$screen" | cut -c1-5)" = Row01 ] || fail "row 1 lost: $(sed -n 1p <<<"$screen")"
[ "$(sed -n 25p <<<"$screen" | cut -c1-5)" = Row25 ] || fail "row 25: $(sed -n 25p <<<"$screen")"
[ "$(sed -n 30p <<<"$screen" | cut -c1-5)" = Row30 ] || fail "row 30: $(sed -n 30p <<<"$screen")"
"${TM[@]}" send-keys -t e2e Enter
wait_for '^rc=0' || fail "tall file: Enter did not end it"

# Ended by a signal: the terminal is given back all the same.
for sig in TERM HUP; do
  new_pane 80 25
  "${TM[@]}" send-keys -t e2e "stty -g >$WORK/before; sh -c 'echo \$\$ >$WORK/pid; exec $ANSIVIEW $WORK/box.ans'; echo rc=\$?; stty -g >$WORK/after" Enter
  wait_for '╔══╗' || fail "SIG$sig: not drawn"
  kill -"$sig" "$(cat "$WORK/pid")"
  wait_for '^rc=' || fail "SIG$sig: did not end"
  expected=$((128 + $(kill -l "$sig")))
  wait_for "^rc=$expected" || fail "SIG$sig: $("${TM[@]}" capture-pane -t e2e -p | grep rc=), expected rc=$expected"
  [ "$(pane_format '#{alternate_on}')" = 0 ] || fail "SIG$sig: alternate screen not left"
  [ "$(pane_format '#{cursor_flag}')" = 1 ] || fail "SIG$sig: cursor not shown"
  e2e_wait_file "$WORK/after" 5
  cmp -s "$WORK/before" "$WORK/after" || fail "SIG$sig: terminal settings not restored"
  rm -f "$WORK/after"
done

# Keys as tmux sends them become PC key codes.
new_pane 100 25
"${TM[@]}" send-keys -t e2e "$ANSIVIEW --keys; echo rc=\$?" Enter
wait_for 'q ends' || fail "--keys did not start"
keys=(F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 S-F7 S-F8 S-F10 M-1 M-2 M-3 M-4 M-5 M-6 M-7 M-8 M-9
  Up Down Left Right Home End PPage NPage IC DC Escape Enter BSpace C-v C-c C-s C-q a)
# The codes shown so far, one comma after each.
codes_shown() { "${TM[@]}" capture-pane -t e2e -p | sed -n '2,$p' | tr -cd ','; }
n=0
for k in "${keys[@]}"; do
  "${TM[@]}" send-keys -t e2e "$k"
  n=$((n + 1))
  # The next key only after this one was decoded, so ESC is seen alone.
  e2e_until 5 eval '[ "$(codes_shown | wc -c)" -ge "$n" ]' || fail "key $k was not decoded"
done
expected="0+59,0+60,0+61,0+62,0+63,0+64,0+65,0+66,0+67,0+68,0+90,0+91,0+93,\
0+120,0+121,0+122,0+123,0+124,0+125,0+126,0+127,0+128,0+72,0+80,0+75,0+77,0+71,0+79,\
0+73,0+81,0+82,0+83,27,13,8,22,3,19,17,97,"
wait_for '97,' || fail "keys not all shown"
shown=$("${TM[@]}" capture-pane -t e2e -p | sed -n '2,$p' | tr -d '\n ')
[ "$shown" = "$expected" ] || fail "keys decoded as '$shown', expected '$expected'"
"${TM[@]}" send-keys -t e2e q
wait_for '^rc=0' || fail "--keys: q did not end it"

e2e_done "all ansiview checks passed"
