#!/bin/bash
# The Synchronet recipes of docs/boards.md, with a stand-in for its door
# launcher. A native door gets DOOR32.SYS with LF line ends in the node
# directory: for a socket door comm type 2 and the descriptor of the socket the
# board relays through (the board keeps the telnet layer, so the line is
# NATTER_COM1=fd:%H, and a byte 255 the caller types reaches the door once); for
# a standard I/O door comm type 0 and handle -1 (and ANSI 0 here, so the door
# asks the caller's terminal), with the caller on a pty (so the
# command line names the port, /P:1, and NATTER_COM1=stdio the line).
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/board_lib.sh"
MODE=${NATTER_E2E_SYNCHRONET:-both}

# synchronet_drop FILE COMM-TYPE HANDLE ANSI: DOOR32.SYS as Synchronet writes it
# for a native door: LF, its version as the board's name, real name then alias,
# ANSI 0 or 1 (0 leaves the door to ask the caller's terminal).
synchronet_drop() {
  printf '%s\n' "$2" "$3" 38400 "Synchronet BBS for Linux Version 3.20a" 7 "Jane Caller" Jane 50 30 "$4" 1 > "$1"
}

socket_door() {
  board_init synchronet_socket
  mkdir -p "$DIR/node1"
  synchronet_drop "$WORK/door32.tmpl" 2 '{handle}' 1
  # The xtrn command line, %H and %f filled in by the stand-in as Synchronet does.
  board_standin passthru --drop-template "$WORK/door32.tmpl" --drop-file "$DIR/node1/DOOR32.SYS" -- \
    $(door_env) NATTER_COM1=fd:{handle} NATTER_CHARSET=cp437 "$NATTER" --doorfile {dropFilePath} /D:3
  board_call
  board_chat_start "Jane Caller"
  # a, byte 255, b: the board undid telnet's doubling, and the door must not take
  # the 255 for a telnet command.
  "${TM[@]}" send-keys -t e2e:caller a
  "${TM[@]}" send-keys -t e2e:caller -H ff
  "${TM[@]}" send-keys -t e2e:caller b Enter
  e2e_wait_in_file "$DIR/NATTER.LOG" b$'\r' 10 || fail "the caller's a, 255, b are not logged"
  LC_ALL=C sed 's/\x1b\[[0-9;]*m//g' "$DIR/NATTER.LOG" | grep -qx $'a\xffb\r' ||
    fail "no logged line a, 255, b: $(od -An -c "$DIR/NATTER.LOG" | tail -3)"
  board_chat_end "Jane Caller" board
}

stdio_door() {
  board_init synchronet_stdio
  mkdir -p "$DIR/node1"
  synchronet_drop "$WORK/door32.tmpl" 0 -1 0
  board_standin pty --drop-template "$WORK/door32.tmpl" --drop-file "$DIR/node1/DOOR32.SYS" -- \
    $(door_env) NATTER_COM1=stdio NATTER_CHARSET=cp437 "$NATTER" --doorfile {dropFilePath} /D:3 /P:1
  board_call
  board_chat "Jane Caller" board
}

case $MODE in
  socket) socket_door ;;
  stdio) stdio_door ;;
  *)
    # Each recipe in its own run of this script, each with its own tmux server.
    NATTER_E2E_SYNCHRONET=socket bash "$0" "$BUILD" "$SOURCE" || failures=$((failures + 1))
    NATTER_E2E_SYNCHRONET=stdio bash "$0" "$BUILD" "$SOURCE" || failures=$((failures + 1))
    ;;
esac
e2e_done "Synchronet recipes e2e ($MODE): all passed"
