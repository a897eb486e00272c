#!/bin/bash
# A telnet caller who vanishes without a disconnect: in a network namespace of its
# own, the door listens and a caller connects over the loopback interface; then
# the interface goes down, so that nothing more passes either way and no side
# sees a close. With NATTER_KEEPALIVE=10 the door's probes go unanswered and it
# ends the chat as on a lost carrier within those seconds, not when the caller's
# two minutes run out: also when the door has output waiting for an answer (the
# screen's clock, written as the minute turns), whose retransmissions back off. Needs root, for the namespace. Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat unshare ip
[ "$(id -u)" = 0 ] || { echo "SKIP: a network namespace needs root"; exit 0; }
e2e_init vanished_caller

DIR=$WORK/door
mkdir -p "$DIR"
cp "$SOURCE_DIR/samples/natter1.cfg" "$DIR/NATTER1.CFG"
cp "$SOURCE_DIR/samples/NATTER.ANS" "$DIR/"

# Everything inside runs in the namespace; the script outside only watches files.
cat > "$WORK/inside.sh" << INSIDE
set -u
# Whatever ends this, nothing of the namespace's is left behind.
trap 'kill \$(jobs -p) 2> /dev/null' EXIT
trap 'exit 1' TERM
ip link set lo up
cd '$DIR'
env -i PATH='$PATH' HOME='$WORK' LANG=C.UTF-8 NATTER_SPEAKER=none NATTER_CONSOLE=none \\
  NATTER_COM1=listen:127.0.0.1:2323 NATTER_KEEPALIVE=10 \\
  '$PROGRAM' /P:1 /G:Y /T:2 /F:Jane Caller 2> '$WORK/door.err' &
door=\$!
for i in \$(seq 100); do grep -q ':0913 00000000:0000 0A' /proc/net/tcp && break; sleep 0.1; done
# The caller: connected, reading, never closing.
socat -u TCP:127.0.0.1:2323 - > '$WORK/seen' 2> /dev/null &
for i in \$(seq 100); do grep -qaF 'Chatting with' '$WORK/seen' 2> /dev/null && break; sleep 0.1; done
echo up > '$WORK/chatting'
while [ ! -e '$WORK/cut' ]; do sleep 0.1; done
# Cut a few seconds before the minute turns: the clock's output then waits for
# an answer that never comes.
while [ "\$(date +%S)" != 55 ]; do sleep 0.2; done
ip link set lo down
date +%s.%N > '$WORK/cut-at'
wait \$door
echo \$? > '$WORK/door.rc'
date +%s.%N > '$WORK/ended-at'
INSIDE
e2e_background unshare -n bash "$WORK/inside.sh"

e2e_wait_file "$WORK/chatting" 15 || fail "no chat began: $(cat "$WORK/door.err" 2> /dev/null)"
e2e_file_contains "$WORK/seen" "Chatting with" || fail "the caller never saw the chat screen"
touch "$WORK/cut"
# Up to a minute for the right second, ten of probes, a few more for a loaded
# machine; the caller's time is two minutes, so an end by the time limit is far
# outside this.
e2e_wait_file "$WORK/door.rc" 90 || fail "the door did not notice the vanished caller"
[ "$(cat "$WORK/door.rc" 2> /dev/null)" = 0 ] ||
  fail "the door ended with $(cat "$WORK/door.rc" 2> /dev/null): $(cat "$WORK/door.err")"
if [ -s "$WORK/ended-at" ]; then
  took=$(awk -v a="$(cat "$WORK/cut-at")" -v b="$(cat "$WORK/ended-at")" 'BEGIN { printf "%.1f", b - a }')
  echo "the door ended $took s after the caller vanished"
  # The keepalive time and a second of the door's own checks.
  awk -v t="$took" 'BEGIN { exit !(t <= 11.5) }' ||
    fail "the door ended $took s after the caller vanished, beyond NATTER_KEEPALIVE=10"
fi

e2e_done "vanished caller e2e: all passed"
