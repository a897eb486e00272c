#!/usr/bin/env bash
# Makes the README's pictures again from real runs in tmux:
#   docs/screenshot-chat.png       the door with a telnet caller, both typing
#   docs/screenshot-nattercfg.png  nattercfg placing the Sysop Box
# Each 80 x 25 pane is captured with its colours, turned back into CP437 art by
# tools/capture_to_ans.py and rendered by ansilove (tools/setup.sh --tests
# installs tmux, telnet, faketime and ansilove).
#   tools/screenshot.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build=$(cd "${1:-build}" && pwd)
for tool in tmux telnet ansilove python3 faketime; do
  command -v "$tool" > /dev/null || { echo "$0: $tool is not installed (tools/setup.sh --tests)" >&2; exit 1; }
done
for program in natter nattercfg; do
  [ -x "$build/$program" ] || { echo "$0: $build/$program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
tm=(tmux -L "natter-screenshot-$$" -f /dev/null)
cleanup() {
  "${tm[@]}" kill-server 2> /dev/null || true
  # A program hung up by the server's end may still write its files for a moment.
  rm -rf "$work" 2> /dev/null || { sleep 0.5; rm -rf "$work"; }
}
trap cleanup EXIT
shell="env -i PATH=$PATH HOME=$work TERM=tmux-256color LANG=C.UTF-8 PS1='\$ ' bash --norc --noprofile"

# Waits up to 10 s for a pane to show a text.
wait_for() {
  local _
  for _ in $(seq 200); do
    "${tm[@]}" capture-pane -t "$1" -p | grep -qF -- "$2" && return 0
    sleep 0.05
  done
  echo "$0: $1 never showed '$2'" >&2
  "${tm[@]}" capture-pane -t "$1" -p >&2
  exit 1
}
type_line() {
  "${tm[@]}" send-keys -t "$1" -l "$2"
  wait_for "$3" "$2"
  "${tm[@]}" send-keys -t "$1" Enter
}
picture() {
  "${tm[@]}" capture-pane -t "$1" -p -e | python3 tools/capture_to_ans.py --rows 25 > "$work/screen.ans"
  ansilove -q -i -o "$2" "$work/screen.ans" > /dev/null
  echo "wrote $2"
}

mkdir "$work/board"
cp -R samples/. "$work/board/"
rm -f "$work/board/NATTER.LOG"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${tm[@]}" start-server \; set -g default-terminal tmux-256color \; set -g escape-time 0
"${tm[@]}" new-session -d -s shot -n sysop -x 80 -y 25 "$shell"
"${tm[@]}" new-window -d -n caller -t shot: "$shell"
wait_for shot:sysop '$'
# A fixed evening on the clock, so the picture changes only when the screen does.
"${tm[@]}" send-keys -t shot:sysop "cd $work/board && NATTER_SPEAKER=none NATTER_COM1=listen:127.0.0.1:$port faketime -f '@2026-12-22 21:42:00' $build/natter /C:natter1.cfg /P:1 /T:45 /B:38400 /G:Y /F:Guest Caller" Enter
for _ in $(seq 200); do
  grep -q ":$(printf '%04X' "$port") 00000000:0000 0A" /proc/net/tcp && break
  sleep 0.05
done
"${tm[@]}" send-keys -t shot:caller "telnet 127.0.0.1 $port" Enter
wait_for shot:sysop "Chatting with Guest Caller"
wait_for shot:caller "Chatting with Guest Caller"
type_line shot:caller "Hi! Is the sysop around tonight?" shot:sysop
type_line shot:sysop "Right here. What can I do for you?" shot:caller
type_line shot:caller "My upload ratio says 0:0 after I sent the new nodelist." shot:sysop
type_line shot:sysop "Looking at it now... the file was still in the queue." shot:caller
type_line shot:sysop "Fixed: try a download again." shot:caller
type_line shot:caller "Works, thanks!" shot:sysop
"${tm[@]}" send-keys -t shot:sysop -l "Have a good night"
wait_for shot:caller "Have a good night"
picture shot:sysop "$source/docs/screenshot-chat.png"
"${tm[@]}" send-keys -t shot:sysop Escape
wait_for shot:caller "Connection closed"

"${tm[@]}" new-window -d -n editor -t shot: "$shell"
"${tm[@]}" send-keys -t shot:editor "cd $work/board && $build/nattercfg natter1.cfg" Enter
wait_for shot:editor "Configuration Program"
# Window Positions, Sysop Box: the first corner at row 3, column 3, then the
# cursor dragged out to the other corner.
"${tm[@]}" send-keys -t shot:editor Right Right Right Enter
wait_for shot:editor "Define Sysop Box"
"${tm[@]}" send-keys -t shot:editor Down Down Right Right Enter
wait_for shot:editor "X1: 3 Y1: 3"
for _ in $(seq 8); do "${tm[@]}" send-keys -t shot:editor Down; done
for _ in $(seq 70); do "${tm[@]}" send-keys -t shot:editor Right; done
wait_for shot:editor "X2: 12 Y2: 74"
picture shot:editor "$source/docs/screenshot-nattercfg.png"
# Out of the placement and the editor without saving.
"${tm[@]}" send-keys -t shot:editor Escape
wait_for shot:editor "Configuration Program"
"${tm[@]}" send-keys -t shot:editor Escape
wait_for shot:editor "Save Configuration (Y/n) ?"
"${tm[@]}" send-keys -t shot:editor N
wait_for shot:editor '$'
