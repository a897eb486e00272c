#!/bin/bash
# The Mystic recipe of docs/boards.md, with a stand-in for its Linux door
# launcher: DOOR32.SYS with CR LF in the node's temp directory (temp1), naming
# its own handle (on Unix the %0 code gives 1), and the command line run by /bin/sh -c
# with the caller on the door's standard input/output, a pty. NATTER_COM1=stdio,
# set on that command line, wins over the handle in the file.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/board_lib.sh"

board_init mystic
TEMP=$WORK/mystic/temp1
mkdir -p "$TEMP"
printf '%s\r\n' 2 1 38400 "Stand-in Mystic" 12 "Max Caller" maxc 20 45 1 1 > "$WORK/door32.tmpl"
# The D3 menu command's data of the recipe as Mystic hands it to /bin/sh, %3
# (the node number) filled in.
data="cd '$DIR' && NATTER_COM1=stdio NATTER_CHARSET=cp437 NATTER_CONSOLE=$CONSOLE NATTER_SPEAKER=none \
  exec '$NATTER' --doorfile ${TEMP}/door32.sys /D:3"
board_standin pty --drop-template "$WORK/door32.tmpl" --drop-file "$TEMP/door32.sys" -- \
  env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" HOME="$DIR" /bin/sh -c "$data"
board_call
board_chat "Max Caller" board
e2e_done "Mystic recipe e2e: all passed"
