#!/bin/bash
# DOOR32.SYS with a socket handle, as socket boards start doors: a stand-in board
# (a shell that socat runs on the accepted TCP socket) writes a DOOR32.SYS naming
# its descriptor 0 with comm type 2, starts the door, and talks to the caller
# again once the door has ended. The caller chats, ends with /q, and must then
# still be connected to the board: the door lets go of its copy of the socket
# without hanging the caller up.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
e2e_require socat
e2e_init door32_socket

DIR=$WORK/board
mkdir -p "$DIR/node1"
cp "$SOURCE/samples/multinode/natter1.cfg" "$DIR/NATTER1.CFG"
cp "$SOURCE/samples/NATTER.ANS" "$WORK/"
cat > "$DIR/board.sh" << BOARD
#!/bin/sh
# The board: the caller's socket is descriptor 0 and 1.
cd '$DIR'
printf '2\n0\n38400\nStand-in Board\n1\nSocket Caller\nSC\n50\n5\n1\n1\n' > node1/door32.sys
env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' NATTER_SPEAKER=none '$NATTER' --doorfile node1/door32.sys 2> stderr
echo \$? > rc
printf '\r\nback at the board\r\n'
read -r answer
echo "\$answer" > answer
BOARD
chmod +x "$DIR/board.sh"

e2e_background socat "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr" "EXEC:$DIR/board.sh,nofork"
port=$(e2e_listen_port "$E2E_PID") || fail "the board does not listen"
mkfifo "$WORK/typed"
exec 3<> "$WORK/typed"
# Its own shell, so that the caller's input stays the pipe and not /dev/null.
e2e_background sh -c "exec socat -t 10 TCP:127.0.0.1:$port STDIO < '$WORK/typed' > '$WORK/seen'"

e2e_wait_in_file "$WORK/seen" "Chatting with" 10 || fail "the caller sees no chat screen: $(cat "$DIR/stderr" 2> /dev/null)"
e2e_wait_in_file "$WORK/seen" "Socket Caller" 5 || fail "the caller's name from DOOR32.SYS is not shown"
printf 'hello from the socket\r' >&3
e2e_wait_in_file "$DIR/NATTER.LOG" "hello from the socket" 10 || fail "the caller's line is not logged"
printf '/q\r' >&3
e2e_wait_file "$DIR/rc" 10 || fail "/q did not end the door"
[ "$(cat "$DIR/rc" 2> /dev/null)" = 0 ] || fail "the door ended with $(cat "$DIR/rc"): $(cat "$DIR/stderr")"
e2e_wait_in_file "$WORK/seen" "back at the board" 10 || fail "the caller was hung up: the board could not reach them"
printf 'still here\r\n' >&3
e2e_wait_in_file "$DIR/answer" "still here" 10 || fail "the board no longer hears the caller"
grep -qaP 'Socket Caller entered Natterly! at \d\d:\d\d[ap]m\r$' "$DIR/NATTER.LOG" || fail "no entered line"
exec 3>&-

e2e_done "DOOR32.SYS socket e2e: all passed"
