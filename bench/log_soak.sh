#!/bin/bash
# Many nodes on one chat log whose disk fills in the middle: NODES doors (30 by
# default), each with a caller on a socat pty pair typing numbered lines for
# SECONDS, all on one configuration and one NATTER.LOG on a small tmpfs. A third
# of the way in the disk is filled to its last byte and kept full for FULL
# seconds, then emptied. Every caller then ends with /q. The figures: lines typed,
# the log's lines when the disk filled, when it was emptied and just after, lines
# logged, missing, twice, out of order or not whole, and the doors that ended
# with 0. Needs root, to mount the tmpfs.
# Usage: bench/log_soak.sh [BUILD_DIR] [NODES] [SECONDS] [FULL]
set -u
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SOURCE/build}" && pwd)
NODES=${2:-30}
RUN_SECONDS=${3:-60}
FULL_SECONDS=${4:-15}
NATTER=$BUILD/natter
[ "$(id -u)" = 0 ] || { echo "log_soak: mounting a tmpfs needs root" >&2; exit 2; }
WORK=$(mktemp -d /tmp/natter-soak.XXXXXX)
DISK=$WORK/disk
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null; done
  wait 2> /dev/null
  umount "$DISK" 2> /dev/null
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$DISK"
mount -t tmpfs -o size=2m natter-soak "$DISK" || exit 1
# The multinode sample's layout: the doors in board/, the screen one up, the
# configuration's log on the small disk.
BOARD=$WORK/board
mkdir -p "$BOARD"
cp "$SOURCE/samples/NATTER.ANS" "$WORK/"
sed "s|^NATTER.LOG\r\$|$DISK/NATTER.LOG\r|" "$SOURCE/samples/multinode/natter1.cfg" > "$BOARD/natter1.cfg"
LOG=$DISK/NATTER.LOG

for n in $(seq "$NODES"); do
  mkdir -p "$BOARD/node$n"
  printf '1\r\n3\r\n38400\r\nSoak Board\r\n%d\r\nCaller %d\r\nC%d\r\n50\r\n30\r\n1\r\n%d\r\n' \
    "$n" "$n" "$n" "$n" > "$BOARD/node$n/DOOR32.SYS"
  socat pty,rawer,link="$WORK/com$n" pty,rawer,link="$WORK/caller$n" 2> /dev/null &
  PIDS+=($!)
done
for n in $(seq "$NODES"); do
  for _ in $(seq 50); do [ -e "$WORK/caller$n" ] && break; sleep 0.1; done
  cat "$WORK/caller$n" > "$WORK/seen$n" 2> /dev/null &
  PIDS+=($!)
  (cd "$BOARD" && env -i PATH="$PATH" HOME="$WORK" LANG=C.UTF-8 NATTER_SPEAKER=none \
    NATTER_CONSOLE=none "$NATTER" --doorfile "node$n/DOOR32.SYS" /N:$n 3<> "$WORK/com$n" \
    2> "$WORK/stderr$n"; echo $? > "$WORK/rc$n") &
  PIDS+=($!)
done
for n in $(seq "$NODES"); do
  for _ in $(seq 100); do grep -qaF "Caller $n entered" "$LOG" 2> /dev/null && break; sleep 0.1; done
done

# Each caller types a numbered line about every 0.2 s and notes when it sent it.
typist() {
  local n=$1 i=0 end=$(($(date +%s) + RUN_SECONDS))
  while [ "$(date +%s)" -lt "$end" ]; do
    i=$((i + 1))
    printf 'node%d line %05d the quick brown fox jumps over the lazy dog\r' "$n" "$i"
    echo "$i $(date +%s.%N)" >> "$WORK/sent$n"
    sleep 0.2
  done > "$WORK/caller$n"
  echo "$i" > "$WORK/typed$n"
}
typists=()
for n in $(seq "$NODES"); do
  typist "$n" &
  typists+=($!)
done

# Logged lines, sampled twice a second, so that the time each reached the log is known.
watcher() {
  while [ ! -e "$WORK/stop-watch" ]; do
    echo "$(date +%s.%N) $(wc -l < "$LOG")" >> "$WORK/growth"
    sleep 0.5
  done
}
watcher &
watch_pid=$!

sleep $((RUN_SECONDS / 3))
dd if=/dev/zero of="$DISK/filler" bs=4k 2> /dev/null
lines_at_full=$(wc -l < "$LOG")
echo "disk full at +$((RUN_SECONDS / 3)) s: $(df --output=avail -B1 "$DISK" | tail -1 | tr -d ' ') bytes free"
sleep "$FULL_SECONDS"
lines_during=$(wc -l < "$LOG")
rm -f "$DISK/filler"
emptied_at=$(date +%s.%N)
wait "${typists[@]}"

for n in $(seq "$NODES"); do printf '/q\r' > "$WORK/caller$n"; done
for n in $(seq "$NODES"); do
  for _ in $(seq 100); do [ -s "$WORK/rc$n" ] && break; sleep 0.1; done
done
touch "$WORK/stop-watch"
wait "$watch_pid"

typed=0
for n in $(seq "$NODES"); do typed=$((typed + $(cat "$WORK/typed$n"))); done
ended_ok=0
for n in $(seq "$NODES"); do
  [ "$(cat "$WORK/rc$n" 2> /dev/null)" = 0 ] && ended_ok=$((ended_ok + 1))
done
# Per node: every typed line once, in order, whole.
LC_ALL=C awk -v nodes="$NODES" -v dir="$WORK" '
  BEGIN { for (n = 1; n <= nodes; n++) { getline want[n] < (dir "/typed" n) } }
  { line = $0 }
  !sub(/\r$/, "", line) { torn++; next }
  { gsub(/\033\[[0-9;]*m/, "", line) }
  line ~ /^Caller [0-9]+ entered Natterly! at / { entered++; next }
  line ~ /^\/q$/ { quits++; next }
  line ~ /^node[0-9]+ line [0-9]+ the quick brown fox jumps over the lazy dog$/ {
    split(line, w, " "); node = substr(w[1], 5) + 0; number = w[3] + 0
    logged++
    if (number <= last[node]) twice++
    else if (number != last[node] + 1) { missing += number - last[node] - 1 }
    if (number > last[node]) last[node] = number
    next
  }
  { torn++ }
  END {
    for (n = 1; n <= nodes; n++) if (last[n] < want[n]) missing += want[n] - last[n]
    printf "lines logged %d, missing %d, twice or out of order %d, not whole %d, entered %d, /q %d\n",
      logged, missing, twice, torn, entered, quits
    exit (missing || twice || torn || entered != nodes || quits != nodes) ? 1 : 0
  }' "$LOG" > "$WORK/verdict"
verdict=$?

echo "nodes $NODES, $RUN_SECONDS s of typing, disk full for $FULL_SECONDS s"
echo "lines typed $typed; log lines when the disk filled $lines_at_full, when it was emptied $lines_during"
cat "$WORK/verdict"
echo "doors that ended with 0 after /q: $ended_ok of $NODES"
grep -h "cannot be written" "$WORK"/stderr* | sort | uniq -c | sed 's/^/  note: /' | head -3
grep -h "written again" "$WORK"/stderr* | sort | uniq -c | sed 's/^/  note: /' | head -3
# How long after the disk was emptied the log had every line typed before it.
awk -v e="$emptied_at" '$1 >= e && !done { printf "log lines %.1f s after the room came back: %d\n", $1 - e, $2; done = 1 }' "$WORK/growth"
[ "$verdict" = 0 ] && [ "$ended_ok" = "$NODES" ]
