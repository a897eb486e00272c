#!/bin/bash
# Real ANSI art, drawn for a terminal that moves down on line feeds, made ready
# for the door with ansiview --door-ready and then drawn by the door's rule in
# tmux, shows the same cells as ansilove's rendering of the original file: the
# pane is captured, turned back into CP437 art and rendered by ansilove too, and
# the two pictures are compared pixel by pixel. ansiview on the original says in
# one line why it collapses and how to fix it; on the made-ready file it says
# nothing.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
ANSIVIEW=$BUILD/ansiview
ART=$SOURCE/tests/fixtures/art
source "$(dirname "$0")/lib.sh"
e2e_require tmux ansilove python3
e2e_init door_ready

# The pane's picture once it stopped changing (ansiview draws, then waits for a key).
settled_capture() {
  local before="" now _
  for _ in $(seq 100); do
    now=$("${TM[@]}" capture-pane -t e2e -p -e)
    [ -n "$before" ] && [ "$now" = "$before" ] && [ "$(e2e_pane_format e2e '#{alternate_on}')" = 1 ] &&
      { printf '%s\n' "$now"; return 0; }
    before=$now
    sleep 0.1
  done
  return 1
}

# Wrong use: a clear message, exit 1, no file left behind, the input untouched.
"$ANSIVIEW" --door-ready "$ART/wfchelp.ans" < /dev/null > /dev/null 2>&1
[ $? = 1 ] || fail "--door-ready with one file: not exit 1"
out=$("$ANSIVIEW" --door-ready "$WORK/missing.ans" "$WORK/out.ans" 2>&1)
[ $? = 1 ] && grep -q "cannot read $WORK/missing.ans" <<< "$out" || fail "missing input: '$out'"
[ -e "$WORK/out.ans" ] && fail "missing input: an output was written"
out=$("$ANSIVIEW" --door-ready "$ART/wfchelp.ans" "$WORK/no/such/dir/out.ans" 2>&1)
[ $? = 1 ] && grep -q "cannot write" <<< "$out" || fail "unwritable output: '$out'"
cp "$ART/wfchelp.ans" "$WORK/same.ans"
"$ANSIVIEW" --door-ready "$WORK/same.ans" "$WORK/same.ans" > /dev/null ||
  fail "converting a file onto itself failed"
"$ANSIVIEW" --door-ready "$ART/wfchelp.ans" "$WORK/other.ans" > /dev/null
cmp -s "$WORK/same.ans" "$WORK/other.ans" || fail "converting a file onto itself differs"
left=("$WORK"/*.tmp)
[ -e "${left[0]}" ] && fail "a temporary file was left: ${left[*]}"

e2e_start_server
arts=("$ART"/*.ans "$ART"/*.ANS)
[ ${#arts[@]} -ge 4 ] || fail "the art fixtures are missing: ${arts[*]}"
for art in "${arts[@]}"; do
  name=$(basename "$art")
  ready=$WORK/ready-$name
  "$ANSIVIEW" --door-ready "$art" "$ready" > "$WORK/out" 2>&1 || fail "$name: --door-ready failed: $(cat "$WORK/out")"
  grep -qa SAUCE00 "$ready" && fail "$name: the SAUCE record was kept"
  tr -d -c '\032' < "$ready" | grep -q . && fail "$name: a Ctrl-Z was kept"

  # Told on standard error, in one line, before the terminal is taken.
  note=$("$ANSIVIEW" "$art" < /dev/null 2>&1 > /dev/null)
  [ "$(grep -c door-ready <<< "$note")" = 1 ] && grep -q "ansiview --door-ready $art" <<< "$note" ||
    fail "$name: no one-line note naming the fix: '$note'"
  note=$("$ANSIVIEW" "$ready" < /dev/null 2>&1 > /dev/null)
  grep -q "door-ready" <<< "$note" && fail "$name: the made-ready file is still reported: '$note'"

  ansilove -q -i -o "$WORK/expected.png" "$art" > /dev/null || fail "$name: ansilove failed"
  rows=$(python3 -c 'import struct,sys; print(struct.unpack(">I", open(sys.argv[1],"rb").read()[20:24])[0] // 16)' "$WORK/expected.png")

  "${TM[@]}" kill-session -t e2e 2> /dev/null
  "${TM[@]}" new-session -d -s e2e -x 80 -y 25 "$(e2e_shell "$WORK")"
  e2e_wait_pane e2e '^\$' || fail "$name: no shell prompt"
  "${TM[@]}" send-keys -t e2e "clear; $ANSIVIEW $ready 2>/dev/null; echo rc=\$?" Enter
  settled_capture > "$WORK/capture.txt" || fail "$name: the drawing did not settle"
  "${TM[@]}" send-keys -t e2e x
  e2e_wait_pane e2e '^rc=0' || fail "$name: a key did not end ansiview"

  python3 "$SOURCE/tools/capture_to_ans.py" --rows "$rows" < "$WORK/capture.txt" > "$WORK/drawn.ans"
  ansilove -q -i -o "$WORK/drawn.png" "$WORK/drawn.ans" > /dev/null || fail "$name: ansilove failed on the capture"
  result=$(python3 "$(dirname "$0")/png_cells.py" "$WORK/expected.png" "$WORK/drawn.png")
  [ $? = 0 ] || fail "$name: the door draws it unlike ansilove: $result"
done

e2e_done "door-ready e2e: all passed"
