#!/bin/bash
# How much processor an idle door uses with a console attached through its
# socket: natter runs headless (the caller on a pty pair who types nothing),
# `natter --console` in tmux attaches, and the door's time on a processor
# (/proc/PID/schedstat, in nanoseconds) over the wall time is printed in per cent
# of one core, with the attach client's beside it. The target is under 0.2 %.
# Usage: bench/console_idle.sh [BUILD_DIR] [SECONDS]
set -u
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SOURCE/build}" && pwd)
SECONDS_TO_RUN=${2:-30}
NATTER=$BUILD/natter
WORK=$(mktemp -d)
SOCKET="console-idle-$$"
pids=()

cleanup() {
  tmux -L "$SOCKET" kill-server 2> /dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -m 700 "$WORK/xdg"
cp "$SOURCE/samples/natter1.cfg" "$WORK/NATTER1.CFG"
cp "$SOURCE/samples/NATTER.ANS" "$WORK/"
socat pty,rawer,link="$WORK/com1" pty,rawer,link="$WORK/caller" &
pids+=($!)
for _ in $(seq 50); do [ -e "$WORK/caller" ] && break; sleep 0.1; done
cat "$WORK/caller" > /dev/null &
pids+=($!)
(cd "$WORK" && exec setsid env -i PATH="$PATH" XDG_RUNTIME_DIR="$WORK/xdg" NATTER_CONSOLE=attach \
  NATTER_COM1="$WORK/com1" NATTER_SPEAKER=none "$NATTER" /P:1 /D:N /F:Idle Caller /G:Y /T:30 \
  < /dev/null > /dev/null 2>&1) &
door=$!
pids+=("$door")
for _ in $(seq 50); do [ -e "$WORK/xdg/natter/node1.sock" ] && break; sleep 0.1; done
tmux -L "$SOCKET" -f /dev/null new-session -d -s idle -x 80 -y 25 \
  "env XDG_RUNTIME_DIR='$WORK/xdg' TERM=tmux-256color LANG=C.UTF-8 '$NATTER' --console"
sleep 2
client=$(pgrep -P "$(tmux -L "$SOCKET" display -p -t idle '#{pane_pid}')" | head -1)
client=${client:-$(tmux -L "$SOCKET" display -p -t idle '#{pane_pid}')}

run_ns() { awk '{print $1}' "/proc/$1/schedstat"; }
door_start=$(run_ns "$door")
client_start=$(run_ns "$client")
wall_start=$(date +%s%N)
sleep "$SECONDS_TO_RUN"
door_used=$(($(run_ns "$door") - door_start))
client_used=$(($(run_ns "$client") - client_start))
wall=$(($(date +%s%N) - wall_start))
awk -v d="$door_used" -v c="$client_used" -v w="$wall" -v s="$SECONDS_TO_RUN" 'BEGIN {
  printf "idle door with a console attached, share of one core over %d s: %.4f %%%s\n", s,
    100 * d / w, (100 * d / w < 0.2 ? " (target < 0.2) ok" : " (target < 0.2) MISSED")
  printf "the attach client beside it: %.4f %%\n", 100 * c / w
}'
