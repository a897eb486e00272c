#!/bin/bash
# The ENiGMA½ recipes of docs/boards.md (its abracadabra module), with a
# stand-in for its launcher. It writes door32.sys in the node's drop-file
# directory as ENiGMA does (CRLF, comm type 2 with handle -1, 115200, 546
# minutes, emulation 1), fills {dropFilePath} and {srvPort} into the arguments
# (not into env, which it passes as it stands), and runs the door on a pty:
# with io: stdio the pty is the caller; with io: socket nobody reads the pty and
# the door connects back to a temporary server on {srvPort}. A third run is
# io: stdio with no sysop's terminal named: the caller's pty must not become the
# sysop's screen, and the caller chats and leaves alone.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/board_lib.sh"
MODE=${NATTER_E2E_ENIGMA:-all}

# enigma_drop FILE: door32.sys as ENiGMA writes it.
enigma_drop() {
  printf '%s\r\n' 2 -1 115200 "Stand-in ENiGMA" 3 "Joe Caller" joe 30 546 1 1 > "$1"
}

# The door as abracadabra starts it: cmd /usr/bin/env with the templated args,
# cwd the door's directory, env the map of the door's configuration.
stdio_door() {
  board_init enigma_stdio
  mkdir -p "$WORK/drop/node1"
  enigma_drop "$WORK/door32.tmpl"
  board_standin pty --drop-template "$WORK/door32.tmpl" --drop-file "$WORK/drop/node1/door32.sys" -- \
    $(door_env) NATTER_COM1=stdio NATTER_CHARSET=cp437 "$NATTER" --doorfile {dropFilePath} /D:3
  board_call
  board_chat "Joe Caller" board
}

socket_door() {
  board_init enigma_socket
  mkdir -p "$WORK/drop/node1"
  enigma_drop "$WORK/door32.tmpl"
  board_standin server --pty-file "$DIR/pty-output" \
    --drop-template "$WORK/door32.tmpl" --drop-file "$WORK/drop/node1/door32.sys" -- \
    $(door_env) NATTER_CHARSET=cp437 /usr/bin/env NATTER_COM1=connect:127.0.0.1:{srvPort} \
    "$NATTER" --doorfile {dropFilePath} /D:3
  board_call
  board_chat "Joe Caller" board
  [ -s "$DIR/pty-output" ] && fail "the door wrote on the pty nobody reads: $(head -c 200 "$DIR/pty-output" | od -An -c | head -3)"
}

# No NATTER_CONSOLE: the door runs without the sysop's screen.
unwatched_door() {
  board_init enigma_unwatched
  mkdir -p "$WORK/drop/node1"
  enigma_drop "$WORK/door32.tmpl"
  board_standin pty --drop-template "$WORK/door32.tmpl" --drop-file "$WORK/drop/node1/door32.sys" -- \
    env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" HOME="$DIR" NATTER_SPEAKER=none NATTER_COM1=stdio NATTER_CHARSET=cp437 \
    "$NATTER" --doorfile {dropFilePath} /D:3
  board_call
  e2e_wait_pane e2e:caller "Chatting with Joe Caller" 15 || fail "the caller sees no chat screen: $(cat "$DIR/stderr")"
  "${TM[@]}" send-keys -t e2e:caller -l "anyone there"
  "${TM[@]}" send-keys -t e2e:caller Enter
  e2e_wait_in_file "$DIR/NATTER.LOG" "anyone there" 10 || fail "the caller's line is not logged"
  e2e_until 5 user_row_is e2e:caller "anyone there" || fail "the caller's row 13 reads '$(user_row e2e:caller)'"
  # The sysop's screen draws its frames with the terminal's line-drawing set,
  # which tmux shows as runs of "q"; the caller's frames are code page 437 bytes.
  e2e_screen e2e:caller | grep -q "qqqqqqqq" && fail "the sysop's screen was drawn on the caller's terminal"
  "${TM[@]}" send-keys -t e2e:caller -l "/q"
  "${TM[@]}" send-keys -t e2e:caller Enter
  e2e_wait_file "$DIR/rc" 10 || fail "/q did not end the door"
  [ "$(cat "$DIR/rc" 2> /dev/null)" = 0 ] || fail "the door ended with $(cat "$DIR/rc" 2> /dev/null): $(cat "$DIR/stderr")"
  e2e_wait_pane_fixed e2e:caller "back at the board" 10 || fail "the caller did not get back to the board"
}

case $MODE in
  stdio) stdio_door ;;
  socket) socket_door ;;
  unwatched) unwatched_door ;;
  *)
    for mode in stdio socket unwatched; do
      NATTER_E2E_ENIGMA=$mode bash "$0" "$BUILD" "$SOURCE" || failures=$((failures + 1))
    done
    ;;
esac
e2e_done "ENiGMA recipes e2e ($MODE): all passed"
