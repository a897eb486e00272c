#!/bin/bash
# How much processor an idle door uses: natter waits for its time to run out, once
# in local mode without a terminal, once with a caller on a pty pair who types
# nothing, and once in tmux with the sysop's terminal attached. The figure is the
# process's time on a processor (/proc/PID/schedstat, in nanoseconds; /proc/PID/stat
# ticks where there is none) over the wall time, in per cent of one core. The
# target is under 1 %.
# Usage: bench/idle_door.sh [BUILD_DIR] [SECONDS]
set -u
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SOURCE/build}" && pwd)
SECONDS_TO_RUN=${2:-10}
NATTER=$BUILD/natter
WORK=$(mktemp -d)
SOCKET="idle-bench-$$"
socat_pid=""
status=0

cleanup() {
  [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null
  tmux -L "$SOCKET" kill-server 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

cp "$SOURCE/samples/natter1.cfg" "$WORK/"
printf '\033[2J\033[1;1H\033[0;36mBoard chat\r\n' >"$WORK/NATTER.ANS"
tick_ns=$((1000000000 / $(getconf CLK_TCK)))

# Nanoseconds a process has run on a processor so far.
cpu_ns() {
  if [ -r "/proc/$1/schedstat" ]; then
    awk '{ print $1 }' "/proc/$1/schedstat"
  else
    awk -v tick="$tick_ns" '{ print ($14 + $15) * tick }' "/proc/$1/stat"
  fi
}

# Measures the running door $1 for SECONDS_TO_RUN and prints the figure for $2.
measure() {
  local pid=$1 label=$2
  sleep 1  # the start-up is not idling
  local t0 c0 t1 c1
  t0=$(date +%s%N)
  c0=$(cpu_ns "$pid") || return 1
  sleep "$SECONDS_TO_RUN"
  c1=$(cpu_ns "$pid") || { echo "$label: the door ended early"; return 1; }
  t1=$(date +%s%N)
  awk -v c="$((c1 - c0))" -v ns="$((t1 - t0))" -v label="$label" 'BEGIN {
    pct = 100 * c / ns
    printf "%-28s %6.3f %% of a core (%.1f ms in %.1f s)\n", label, pct, c / 1e6, ns / 1e9
    exit pct < 1 ? 0 : 1
  }'
}

minutes=$(((SECONDS_TO_RUN + 120) / 60))

cd "$WORK" || exit 1
NATTER_SPEAKER=none "$NATTER" /P:0 /T:$minutes /F:Idle Sysop </dev/null >/dev/null 2>&1 &
door=$!
measure "$door" "local, headless" || status=1
kill "$door" 2>/dev/null
wait "$door" 2>/dev/null

socat pty,raw,echo=0,link="$WORK/door" pty,raw,echo=0,link="$WORK/caller" &
socat_pid=$!
for _ in $(seq 1 50); do [ -e "$WORK/door" ] && [ -e "$WORK/caller" ] && break; sleep 0.1; done
exec 3<>"$WORK/caller"
cat <&3 >/dev/null &
reader=$!
NATTER_SPEAKER=none NATTER_COM1=$WORK/door "$NATTER" /P:1 /G:Y /T:$minutes /F:Idle Caller \
  </dev/null >/dev/null 2>&1 &
door=$!
measure "$door" "caller on a pty" || status=1
kill "$door" 2>/dev/null
wait "$door" 2>/dev/null
kill "$reader" 2>/dev/null
exec 3>&-

if command -v tmux >/dev/null; then
  tmux -L "$SOCKET" -f /dev/null new-session -d -s idle -x 80 -y 25 \
    "cd $WORK && TERM=xterm-256color NATTER_SPEAKER=none exec $NATTER /P:0 /G:Y /T:$minutes /F:Idle Sysop"
  door=$(tmux -L "$SOCKET" display-message -p -t idle '#{pane_pid}')
  if [ -n "$door" ]; then
    measure "$door" "local, terminal in tmux" || status=1
    kill "$door" 2>/dev/null
  fi
fi
exit $status
