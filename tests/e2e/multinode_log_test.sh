#!/bin/bash
# Three nodes at once on the layout of samples/multinode: one configuration and
# one chat log, a DOOR32.SYS per node given with --doorfile, each caller on a socat
# pty handed to its door as descriptor 3 (comm type 1). The callers type busy
# lines at the same time; every line of the shared log must be whole, and each
# node's lines in the order its caller typed them.
# NATTER_E2E_BUSY_SECONDS=N types for about N seconds per node (default 3).
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
e2e_require socat tmux
e2e_init multinode_log

BUSY_SECONDS=${NATTER_E2E_BUSY_SECONDS:-3}
LINES_PER_NODE=$((BUSY_SECONDS * 25))
mkdir -p "$WORK/samples"
cp -r "$SOURCE/samples/multinode" "$SOURCE/samples/NATTER.ANS" "$WORK/samples/"
DIR=$WORK/samples/multinode
LOG=$DIR/NATTER.LOG
declare -A NAME=([1]="Jane One" [2]="Joe2" [3]="Max Three")

e2e_start_server
for n in 1 2 3; do
  e2e_pty_pair "$WORK/com$n" "$WORK/caller$n" 2> "$WORK/socat$n.err"
  e2e_background cat "$WORK/caller$n" > "$WORK/seen$n" 2> /dev/null
  cmd="cd '$DIR' && env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' HOME='$WORK' TERM=tmux-256color LANG=C.UTF-8 \
       NATTER_SPEAKER=none '$NATTER' --doorfile node$n/DOOR32.SYS 3<> '$WORK/com$n' \
       2> '$WORK/stderr$n'; echo \$? > '$WORK/rc$n'; sleep 60"
  if [ "$n" = 1 ]; then
    "${TM[@]}" new-session -d -s e2e -n node1 -x 80 -y 25 "$cmd"
  else
    "${TM[@]}" new-window -d -t e2e: -n "node$n" "$cmd"
  fi
done
for n in 1 2 3; do
  e2e_wait_pane "e2e:node$n" "Chatting with ${NAME[$n]}" ||
    fail "node $n shows no chat screen: $(cat "$WORK/stderr$n")"
done

# The three callers type at once: numbered lines of words, a few dozen a second.
typist() {
  local n=$1 i
  for i in $(seq -w 1 "$LINES_PER_NODE"); do
    printf 'node%s line %s the quick brown fox jumps over the lazy dog\r' "$n" "$i"
    sleep 0.04
  done > "$WORK/caller$n"
}
typists=()
for n in 1 2 3; do
  typist "$n" &
  typists+=($!)
done
wait "${typists[@]}"

count() { LC_ALL=C grep -ac "node$1 line" "$LOG" 2> /dev/null; }
all_logged() { for n in 1 2 3; do [ "$(count "$n")" -ge "$LINES_PER_NODE" ] || return 1; done; }
e2e_until 20 all_logged || fail "not every typed line reached the log ($(count 1) $(count 2) $(count 3))"

for n in 1 2 3; do "${TM[@]}" send-keys -t "e2e:node$n" Escape; done
for n in 1 2 3; do
  e2e_wait_file "$WORK/rc$n" 10 || fail "node $n did not end on ESC"
  [ "$(cat "$WORK/rc$n" 2> /dev/null)" = 0 ] || fail "node $n ended with $(cat "$WORK/rc$n"): $(cat "$WORK/stderr$n")"
done

# Every line whole: an entered line, an exited line and the split line under it,
# or a typed line, each with its colour codes in front and CR LF at the end; per
# node the typed lines in order.
LC_ALL=C awk -v want="$LINES_PER_NODE" '
  { line = $0 }
  !sub(/\r$/, "", line) { print "no CR LF: " $0; bad++; next }
  { gsub(/\033\[[0-9;]*m/, "", line) }
  line ~ /^(Jane One|Joe2|Max Three) entered Natterly! at [0-9][0-9]:[0-9][0-9][ap]m$/ { entered++; next }
  line ~ /^(Jane One|Joe2|Max Three) exited Natterly at [0-9][0-9]:[0-9][0-9][ap]m$/ { exited++; next }
  line ~ /^\304+$/ { split_lines++; next }
  line ~ /^node[123] line [0-9]+ the quick brown fox jumps over the lazy dog$/ {
    split(line, w, " "); node = substr(w[1], 5); number = w[3] + 0
    if (number != last[node] + 1) { print "node " node " line " number " after " last[node]; bad++ }
    last[node] = number; next
  }
  { print "not a whole line: " $0; bad++ }
  END {
    if (entered != 3 || exited != 3 || split_lines != 3) {
      print "entered " entered ", exited " exited ", split lines " split_lines; bad++
    }
    for (n = 1; n <= 3; n++) if (last[n] != want) { print "node " n " ends at " last[n]; bad++ }
    exit bad > 0
  }' "$LOG" > "$WORK/log-check" || fail "the shared log: $(head -5 "$WORK/log-check")"

e2e_done "multinode log e2e: all passed ($LINES_PER_NODE lines a node)"
