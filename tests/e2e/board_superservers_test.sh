#!/bin/bash
# The super-server recipes of docs/boards.md, each started with the exact command
# line or configuration the document gives: systemd's socket activation with
# Accept=yes (systemd-socket-activate -a: the connection as LISTEN_FDS's first
# descriptor, NATTER_COM1=sd:; and with --inetd the connection on standard
# input/output, NATTER_COM1=telnet-new-fd:0), xinetd (the connection on
# descriptors 0 to 2, telnet-new-fd:0, through the document's wrapper script,
# here also writing down the exit status) and socat ... fork EXEC:...,nofork (the connection on standard
# input/output, telnet-new-fd:0). Nobody negotiated telnet before the door, so
# the door must put the caller's telnet in character mode with its own echo;
# the caller is named on the command line, and the door's end ends the call.
# Every server listens on a port the kernel picks (port 0, or a socket handed to
# systemd-socket-activate, which takes no port 0) rather than the document's.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/board_lib.sh"
MODE=${NATTER_E2E_SUPERSERVER:-all}
CALLER_OPTIONS=(/P:1 /T:30 /F:Guest Caller)

systemd_door() {
  e2e_require systemd-socket-activate
  board_init "systemd_$1"
  local handover=(-E NATTER_COM1=sd:)
  [ "$1" = inetd ] && handover=(--inetd -E NATTER_COM1=telnet-new-fd:0)
  # The unit's Environment= lines, as -E; the unit's ListenStream= socket comes from
  # here, on a port the kernel picked, handed over as systemd does it.
  (cd "$DIR" && exec env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" python3 "$E2E_LISTENING_SOCKET" systemd-socket-activate -a "${handover[@]}" \
    -E XDG_RUNTIME_DIR -E NATTER_CONSOLE="$CONSOLE" -E NATTER_SPEAKER=none "$NATTER" "${CALLER_OPTIONS[@]}") 2> "$WORK/activate.err" &
  BOARD_SERVER=$!
  E2E_PIDS+=($!)
  board_call
  BOARD_NO_RC=1 board_chat "Guest Caller" hung-up
}

xinetd_door() {
  if ! command -v xinetd > /dev/null; then
    echo "SKIP: xinetd is not installed (apt-get install xinetd)"
    return
  fi
  board_init xinetd
  # The wrapper of the recipe: xinetd starts servers in /, and its server_args
  # cannot quote a space.
  cat > "$DIR/natter-xinetd" << WRAPPER
#!/bin/sh
cd '$DIR' || exit 3
'$NATTER' ${CALLER_OPTIONS[*]}
echo \$? > rc
WRAPPER
  chmod +x "$DIR/natter-xinetd"
  cat > "$WORK/xinetd.conf" << CONF
defaults
{
	log_type = FILE $WORK/xinetd.log
}
service natter
{
	type        = UNLISTED
	port        = 0
	bind        = 127.0.0.1
	socket_type = stream
	protocol    = tcp
	wait        = no
	user        = $(id -un)
	server      = $DIR/natter-xinetd
	env         = NATTER_COM1=telnet-new-fd:0 NATTER_CONSOLE=$CONSOLE NATTER_SPEAKER=none XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR
}
CONF
  e2e_background xinetd -dontfork -f "$WORK/xinetd.conf" -pidfile "$WORK/xinetd.pid"
  BOARD_SERVER=$E2E_PID
  board_call
  board_chat "Guest Caller" hung-up
}

socat_door() {
  e2e_require socat
  board_init socat
  (cd "$DIR" && exec env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" NATTER_COM1=telnet-new-fd:0 NATTER_CONSOLE="$CONSOLE" NATTER_SPEAKER=none \
    socat "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork" "EXEC:\"$NATTER ${CALLER_OPTIONS[*]}\",nofork") \
    2> "$WORK/socat.err" &
  BOARD_SERVER=$!
  E2E_PIDS+=($!)
  board_call
  BOARD_NO_RC=1 board_chat "Guest Caller" hung-up
}

case $MODE in
  sd) systemd_door sd ;;
  inetd) systemd_door inetd ;;
  xinetd) xinetd_door ;;
  socat) socat_door ;;
  *)
    for mode in sd inetd xinetd socat; do
      NATTER_E2E_SUPERSERVER=$mode bash "$0" "$BUILD" "$SOURCE" || failures=$((failures + 1))
    done
    ;;
esac
e2e_done "super-server recipes e2e ($MODE): all passed"
