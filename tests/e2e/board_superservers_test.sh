#!/bin/bash
# The super-servers, each serving two telnet callers at once with two doors on two
# nodes (the first free ones: 1, then 2), except the single inetd line:
# - units: the shipped packaging/natter.socket and natter@.service, run with
#   systemd-socket-activate --accept as the units say (their Environment= lines as
#   -E, ExecStart= in WorkingDirectory=); both doors offered to natter --console.
# - xinetd: the shipped packaging/xinetd.natter with xinetd itself.
# - units-group, xinetd-group: the same files for a board of several sysops, as
#   real users (root only): the doors run as the board's user with the sysops'
#   group named, and a sysop of the group attaches to node 1 as themselves.
# - sd, socat: the by-hand lines of docs/boards.md, read from it, NATTER_CONSOLE
#   the sysop's terminal, which is also where the super-server's standard error
#   goes: the first caller's chat shows there, the second caller's door is
#   attached to from another terminal, and nothing is written over the first
#   one's chat.
# - inetd: the by-hand --inetd line of docs/boards.md, one caller.
# - multiuser: README.multiuser's by-hand lines as written (root only).
# Nobody negotiated telnet before the door, so the door must put each caller's
# telnet in character mode with its own echo; the door's end ends the call. The
# shipped files are used as they are, with only the port, the paths of the build,
# the test's user and its private run directory put in, and docs/boards.md must
# show each of their lines.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/board_lib.sh"
MODE=${NATTER_E2E_SUPERSERVER:-all}
PACKAGING=$SOURCE/packaging
# The recipes and the shipped files name a port, which is chosen before they
# start (e2e_free_port: none held, below the kernel's range for outgoing ones).
recipe_init() {
  board_init "$1"
  PORT=$(e2e_free_port)
}
NAME="Guest Caller"

# replace FILE TEXT NEW: TEXT, which must be in FILE exactly once, becomes NEW,
# so that a shipped file that changes fails here instead of running unchecked.
replace() {
  local file=$1 text=$2 new=$3
  [ "$(grep -cF -- "$text" "$file")" = 1 ] || { fail "$(basename "$file"): '$text' is not there once"; return; }
  TEXT=$text NEW=$new perl -pi -e 's/\Q$ENV{TEXT}\E/$ENV{NEW}/' "$file"
}
# unit_values FILE KEY: the values of KEY= in a unit file, one a line.
unit_values() { sed -n "s/^$2=//p" "$1"; }

# attach WINDOW NODE: `natter --console NODE` in a new tmux window.
attach() {
  "${TM[@]}" new-window -d -n "$1" -t e2e: \
    "env -i PATH='$PATH' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' TERM=tmux-256color LANG=C.UTF-8 \
     '$NATTER' --console $2; echo exit=\$?; sleep 60"
}
# call WINDOW: a telnet caller in a new tmux window, once it sees the chat screen.
call() {
  # The super-server's own complaint is on the sysop's terminal or in its log.
  e2e_wait_listen "$PORT" || fail "nothing listens on $PORT: $(e2e_screen e2e:sysop | grep . | head -3;
    cat "$WORK/activate.err" "$WORK/xinetd.log" 2> /dev/null | tail -3)"
  "${TM[@]}" new-window -d -n "$1" -t e2e: "$(e2e_shell "$WORK")"
  e2e_wait_pane "e2e:$1" '^\$' || fail "no shell prompt for $1"
  "${TM[@]}" send-keys -t "e2e:$1" "telnet -8 127.0.0.1 $PORT" Enter
  e2e_wait_pane "e2e:$1" "Chatting with $NAME" 15 || fail "$1 sees no chat screen: $(e2e_screen "e2e:$1" | grep . | tail -3)"
}
node_offered() { e2e_wait_exists "$XDG_RUNTIME_DIR/natter/node$1.sock" 10; }

# two_callers SYSOP1: two callers at once, on nodes 1 and 2. SYSOP1 is the window
# that shows node 1's chat (the sysop's terminal, or "attach" for one attached
# to it); node 2's is always attached to.
two_callers() {
  local first=$1 sysop=(x x x) caller=(x e2e:caller1 e2e:caller2) n other
  call caller1
  node_offered 1 || fail "the first caller's door is not on node 1: $(ls "$XDG_RUNTIME_DIR/natter" 2>&1)"
  call caller2
  node_offered 2 || fail "the second caller's door is not on node 2: $(ls "$XDG_RUNTIME_DIR/natter" 2>&1)"
  if [ "$first" = attach ]; then
    attach sysop1 1
    sysop[1]=e2e:sysop1
  else
    sysop[1]=$first
  fi
  attach sysop2 2
  sysop[2]=e2e:sysop2
  for n in 1 2; do
    e2e_wait_pane "${sysop[$n]}" "Chatting with $NAME" 10 || fail "node $n's chat is not on ${sysop[$n]}"
  done

  # One key, no Enter: it reaches the door at once (character mode) and shows
  # once on the caller's screen (the door's echo, no local echo beside it).
  for n in 1 2; do
    "${TM[@]}" send-keys -t "${caller[$n]}" "$n"
    e2e_until 5 user_row_is "${sysop[$n]}" "$n" || fail "node $n: a lone key reads '$(user_row "${sysop[$n]}")'"
    e2e_until 5 user_row_is "${caller[$n]}" "$n" || fail "node $n: the caller's echo reads '$(user_row "${caller[$n]}")'"
  done
  # Both chats at once: a line from each caller, then from each sysop, each
  # reaching its own side only.
  for n in 1 2; do
    "${TM[@]}" send-keys -t "${caller[$n]}" -l " from caller $n"
    "${TM[@]}" send-keys -t "${caller[$n]}" Enter
  done
  for n in 1 2; do
    "${TM[@]}" send-keys -t "${sysop[$n]}" -l "from sysop $n"
  done
  for n in 1 2; do
    other=$((3 - n))
    e2e_wait_pane_fixed "${sysop[$n]}" "$n from caller $n" || fail "node $n's caller's line is not on its sysop's screen"
    e2e_wait_pane_fixed "${caller[$n]}" "from sysop $n" || fail "node $n's sysop's line does not reach its caller"
    e2e_shows_fixed "${sysop[$n]}" "from caller $other" && fail "node $n's sysop sees the other caller's line"
    e2e_shows_fixed "${caller[$n]}" "from sysop $other" && fail "node $n's caller sees the other sysop's line"
  done
  e2e_wait_in_file "$DIR/NATTER.LOG" "2 from caller 2" || fail "the second caller's line is not logged"
  grep -qaF "1 from caller 1" "$DIR/NATTER.LOG" || fail "the first caller's line is not logged"

  # Nothing of the second door's was written over the first one's chat.
  e2e_shows "${sysop[1]}" 'natter:|already has a running door' &&
    fail "a note is on node 1's chat: $(e2e_screen "${sysop[1]}" | grep -E 'natter:|running door')"

  for n in 1 2; do
    "${TM[@]}" send-keys -t "${sysop[$n]}" Escape
    e2e_wait_pane_fixed "${caller[$n]}" "Connection closed" 10 || fail "node $n's end did not end its call"
  done
  e2e_until 10 test "$(grep -ac "$NAME exited Natterly" "$DIR/NATTER.LOG")" = 2 ||
    fail "not both doors logged their end: $(grep -ac "$NAME exited" "$DIR/NATTER.LOG")"
  [ "$(grep -ac "$NAME entered Natterly" "$DIR/NATTER.LOG")" = 2 ] || fail "not both doors logged their start"
}

# The door's run directory is the test's own; the speaker stays quiet.
TEST_ENV=(XDG_RUNTIME_DIR NATTER_SPEAKER=none)
BOARDS=$SOURCE/docs/boards.md

# The shipped files are what docs/boards.md shows: every line but the comments.
docs_show() {
  local file=$1 line
  while IFS= read -r line; do
    case $line in '' | '#'*) continue ;; esac
    grep -qxF -- "    $line" "$BOARDS" || fail "docs/boards.md does not show $(basename "$file")'s line '$line'"
  done < "$file"
}
# doc_line START: the command line of docs/boards.md that starts so (indented as
# code), which a test runs after putting its own port, paths and terminal in.
doc_line() {
  local line
  line=$(grep -E "^    $1" "$BOARDS")
  [ "$(grep -cE "^    $1" "$BOARDS")" = 1 ] || fail "docs/boards.md has no one line starting '$1'"
  printf '%s\n' "${line#    }"
}
# by_hand LINE: the line run by bash -c in the door's directory, as typed in the
# sysop's terminal ($CONSOLE: also its standard error), the port, the built door
# and that terminal put in.
by_hand() {
  local line=$1
  line=${line//\$(tty)/$CONSOLE}
  line=${line//\/usr\/bin\/natter/$NATTER}
  line=${line//\/opt\/natter/$DIR}
  line=${line//2323/127.0.0.1:$PORT}
  line=${line//TCP-LISTEN:127.0.0.1:/TCP-LISTEN:}
  line=${line//TCP-LISTEN:$PORT,/TCP-LISTEN:$PORT,bind=127.0.0.1,}
  line=${line// -E LANG / -E LANG -E XDG_RUNTIME_DIR -E NATTER_SPEAKER=none }
  line=${line//NATTER_CONSOLE=$CONSOLE socat/NATTER_CONSOLE=$CONSOLE NATTER_SPEAKER=none socat}
  echo "$line" > "$WORK/by-hand"
  (cd "$DIR" && exec env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" LANG=C.UTF-8 bash -c "$line") \
    2> "$CONSOLE" &
  E2E_PIDS+=($!)
}

units_door() {
  e2e_require systemd-socket-activate
  recipe_init units
  local socket=$WORK/natter.socket service=$WORK/natter@.service
  docs_show "$PACKAGING/natter.socket"
  docs_show "$PACKAGING/natter@.service"
  cp "$PACKAGING/natter.socket" "$PACKAGING/natter@.service" "$WORK/"
  [ "$(unit_values "$socket" Accept)" = yes ] || fail "natter.socket does not accept each caller"
  replace "$socket" "ListenStream=2323" "ListenStream=127.0.0.1:$PORT"
  replace "$service" "WorkingDirectory=/opt/natter" "WorkingDirectory=$DIR"
  replace "$service" "ExecStart=/usr/bin/natter " "ExecStart=$NATTER "
  local settings=() value
  while IFS= read -r value; do settings+=(-E "$value"); done < <(unit_values "$service" Environment)
  for value in "${TEST_ENV[@]}"; do settings+=(-E "$value"); done
  # systemd splits ExecStart= at blanks, as read does here.
  read -r -a command <<< "$(unit_values "$service" ExecStart)"
  (cd "$(unit_values "$service" WorkingDirectory)" &&
    exec env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" systemd-socket-activate \
      -l "$(unit_values "$socket" ListenStream)" --accept "${settings[@]}" "${command[@]}") \
    2> "$WORK/activate.err" &
  E2E_PIDS+=($!)
  two_callers attach
}

xinetd_door() {
  if ! command -v xinetd > /dev/null; then
    echo "SKIP: xinetd is not installed (apt-get install xinetd)"
    return
  fi
  recipe_init xinetd
  docs_show "$PACKAGING/xinetd.natter"
  local conf=$WORK/xinetd.conf
  {
    printf 'defaults\n{\n\tlog_type = FILE %s\n}\n' "$WORK/xinetd.log"
    cat "$PACKAGING/xinetd.natter"
  } > "$conf"
  replace "$conf" "port        = 2323" "port        = $PORT
	bind        = 127.0.0.1"
  replace "$conf" "user        = bbs" "user        = $(id -un)"
  replace "$conf" "-C /opt/natter /usr/bin/natter " "-C $DIR $NATTER "
  replace "$conf" "LANG=C.UTF-8" "LANG=C.UTF-8 XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR NATTER_SPEAKER=none"
  e2e_background xinetd -dontfork -f "$conf" -pidfile "$WORK/xinetd.pid"
  two_callers attach
}

# The board of several sysops: the shipped files as installed, the doors run as
# the board's user (a member of the sysops' group), and a sysop of the group
# attaches as themselves, by node. Real users, so root only.
group_users() {
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP: $MODE: making the board's user and a sysop needs root"
    exit 0
  fi
  e2e_require useradd userdel groupadd groupdel runuser setsid
  SYSOPS=natss_sysops BBS=natss_bbs SYSOP=natss_sysop
  made=()
  getent group "$SYSOPS" > /dev/null || { groupadd "$SYSOPS" && made+=("group:$SYSOPS"); }
  for user in "$BBS" "$SYSOP"; do
    id "$user" > /dev/null 2>&1 && continue
    useradd -M -d /nonexistent -s /usr/sbin/nologin -G "$SYSOPS" "$user" && made+=("$user")
  done
  e2e_at_exit group_cleanup
  e2e_shared_copy "$NATTER"
  NATTER=$SHARED
  chown -R "$BBS" "$DIR"
  # Nothing of the test's own private run directory: the doors use their user's.
  RUN=/tmp/natter-$(id -u "$BBS")
}
group_cleanup() {
  local entry pid user
  # What runs as them is ended by its pid before they go.
  "${TM[@]}" kill-server 2> /dev/null
  for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2> /dev/null; done
  for user in "$BBS" "$SYSOP"; do
    for pid in $(pgrep -u "$user" 2> /dev/null); do kill "$pid" 2> /dev/null; done
  done
  sleep 0.3
  rm -rf "$RUN" "/tmp/natter-$(id -u "$SYSOP")"
  for entry in "${made[@]}"; do
    case $entry in group:*) ;; *) userdel "$entry" 2> /dev/null ;; esac
  done
  for entry in "${made[@]}"; do
    case $entry in group:*) groupdel "${entry#group:}" 2> /dev/null ;; esac
  done
}
# group_attach: a caller, then the sysop attaching to node 1 as a member of the
# group who names the board's user (the group gives access, the name trust); a
# line each way.
group_attach() {
  call caller
  e2e_wait_exists "$RUN/node1.sock" 10 || fail "no door on node 1 in $RUN: $(ls -la "$RUN" 2>&1; cat "$WORK/xinetd.log" "$WORK/activate.err" 2> /dev/null | tail -3)"
  [ "$(stat -c '%G %a' "$RUN" 2> /dev/null)" = "$SYSOPS 750" ] ||
    fail "the run directory is not the group's: $(stat -c '%U:%G %a' "$RUN" 2>&1)"
  "${TM[@]}" new-window -d -n sysop1 -t e2e: \
    "runuser -u $SYSOP -- env -i PATH='$PATH' TERM=tmux-256color LANG=C.UTF-8 NATTER_SYSOP_GROUP=$SYSOPS NATTER_BOARD_USERS=$BBS '$NATTER' --console 1; echo exit=\$?; sleep 60"
  e2e_wait_pane e2e:sysop1 "Chatting with $NAME" 10 ||
    fail "the sysop of the group did not attach: $(e2e_screen e2e:sysop1 | grep . | head -5)"
  "${TM[@]}" send-keys -t e2e:caller -l "from the caller"
  "${TM[@]}" send-keys -t e2e:caller Enter
  e2e_wait_pane_fixed e2e:sysop1 "from the caller" || fail "the caller's line is not on the sysop's screen"
  "${TM[@]}" send-keys -t e2e:sysop1 -l "from the sysop"
  e2e_wait_pane_fixed e2e:caller "from the sysop" || fail "the sysop's line does not reach the caller"
  "${TM[@]}" send-keys -t e2e:sysop1 Escape
  e2e_wait_pane_fixed e2e:caller "Connection closed" 10 || fail "the sysop's end did not end the call"
}

xinetd_group() {
  if ! command -v xinetd > /dev/null; then
    echo "SKIP: xinetd is not installed (apt-get install xinetd)"
    return
  fi
  recipe_init xinetd-group
  group_users
  local conf=$WORK/xinetd.conf
  {
    printf 'defaults\n{\n\tlog_type = FILE %s\n}\n' "$WORK/xinetd.log"
    cat "$PACKAGING/xinetd.natter"
  } > "$conf"
  replace "$conf" "port        = 2323" "port        = $PORT
	bind        = 127.0.0.1"
  replace "$conf" "user        = bbs" "user        = $BBS"
  replace "$conf" "-C /opt/natter /usr/bin/natter " "-C $DIR $NATTER "
  replace "$conf" "LANG=C.UTF-8" "LANG=C.UTF-8 NATTER_SYSOP_GROUP=$SYSOPS NATTER_SPEAKER=none"
  # Started as at boot: nothing of the test's environment reaches the doors.
  e2e_background env -i PATH="$PATH" xinetd -dontfork -f "$conf" -pidfile "$WORK/xinetd.pid"
  group_attach
}

units_group() {
  e2e_require systemd-socket-activate
  recipe_init units-group
  group_users
  local socket=$WORK/natter.socket service=$WORK/natter@.service
  cp "$PACKAGING/natter.socket" "$PACKAGING/natter@.service" "$WORK/"
  replace "$socket" "ListenStream=2323" "ListenStream=127.0.0.1:$PORT"
  replace "$service" "User=bbs" "User=$BBS"
  replace "$service" "WorkingDirectory=/opt/natter" "WorkingDirectory=$DIR"
  replace "$service" "ExecStart=/usr/bin/natter " "ExecStart=$NATTER "
  replace "$service" "#Environment=NATTER_SYSOP_GROUP=sysops" "Environment=NATTER_SYSOP_GROUP=$SYSOPS"
  local settings=(-E NATTER_SPEAKER=none) value
  while IFS= read -r value; do settings+=(-E "$value"); done < <(unit_values "$service" Environment)
  read -r -a command <<< "$(unit_values "$service" ExecStart)"
  # User= as systemd does it: the user's uid, primary group and own groups.
  (cd "$(unit_values "$service" WorkingDirectory)" &&
    exec setsid runuser -u "$(unit_values "$service" User)" -- env -i PATH="$PATH" systemd-socket-activate \
      -l "$(unit_values "$socket" ListenStream)" --accept "${settings[@]}" "${command[@]}") \
    2> "$WORK/activate.err" &
  E2E_PIDS+=($!)
  group_attach
}

# The by-hand lines of docs/boards.md, with the sysop's terminal as the console
# and as the super-server's standard error.
sd_door() {
  e2e_require systemd-socket-activate
  recipe_init sd
  local line
  line=$(doc_line 'systemd-socket-activate -l 2323 -a -E NATTER_COM1=sd:')
  by_hand "$line"
  two_callers e2e:sysop
}

socat_door() {
  e2e_require socat
  recipe_init socat
  by_hand "$(doc_line 'cd /opt/natter && NATTER_COM1=telnet-new-fd:0 .* socat ')"
  two_callers e2e:sysop
}

# README.multiuser's "Trying it by hand", as written, after its own set-up: the
# doors as the board's user (a nologin user), run by root from the door's
# directory, and root attaching to the caller's node.
multiuser_by_hand() {
  e2e_require systemd-socket-activate
  recipe_init multiuser
  group_users
  local readme=$PACKAGING/README.multiuser line attach
  line=$(sed -n '/^  runuser -u bbs -- systemd-socket-activate/,/[^\\]$/p' "$readme" |
    sed -e 's/^ *//' -e 's/ *\\$//' | paste -sd ' ')
  [ -n "$line" ] || { fail "README.multiuser has no by-hand line"; return; }
  grep -qx '  cd /opt/natter' "$readme" || fail "README.multiuser does not run it in the door's directory"
  attach=$(grep -x '  natter --console 1 --user bbs' "$readme" | sed 's/^ *//')
  [ -n "$attach" ] || fail "README.multiuser does not say how root attaches"
  line=${line//runuser -u bbs /runuser -u $BBS }
  line=${line//\/usr\/bin\/natter/$NATTER}
  line=${line//2323/127.0.0.1:$PORT}
  line=${line// -E LANG / -E LANG -E NATTER_SPEAKER=none }
  echo "$line" > "$WORK/by-hand"
  (cd "$DIR" && exec setsid env -i PATH="$PATH" LANG=C.UTF-8 bash -c "$line") 2> "$WORK/activate.err" &
  E2E_PIDS+=($!)
  call caller
  e2e_wait_exists "$RUN/node1.sock" 10 || fail "no door of $BBS on node 1: $(cat "$WORK/activate.err")"
  attach=${attach//--user bbs/--user $BBS}
  attach=${attach/natter /$NATTER }
  "${TM[@]}" new-window -d -n root1 -t e2e: \
    "env -i PATH='$PATH' TERM=tmux-256color LANG=C.UTF-8 $attach; echo exit=\$?; sleep 60"
  e2e_wait_pane e2e:root1 "Chatting with $NAME" 10 ||
    fail "root did not attach: $(e2e_screen e2e:root1 | grep . | head -5)"
  "${TM[@]}" send-keys -t e2e:caller -l "by hand"
  "${TM[@]}" send-keys -t e2e:caller Enter
  e2e_wait_pane_fixed e2e:root1 "by hand" || fail "the caller's line is not on root's screen"
  "${TM[@]}" send-keys -t e2e:root1 Escape
  e2e_wait_pane_fixed e2e:caller "Connection closed" 10 || fail "the end did not end the call"
  e2e_wait_in_file "$DIR/NATTER.LOG" "by hand" || fail "the line is not in the log"
  [ "$(stat -c %U "$DIR/NATTER.LOG")" = "$BBS" ] || fail "the log is not the door's user's"
}

inetd_door() {
  e2e_require systemd-socket-activate
  recipe_init inetd
  by_hand "$(doc_line 'systemd-socket-activate -l 2323 -a --inetd')"
  call caller
  BOARD_NO_RC=1 board_chat "$NAME" hung-up
}

case $MODE in
  units) units_door ;;
  xinetd) xinetd_door ;;
  units-group) units_group ;;
  xinetd-group) xinetd_group ;;
  multiuser) multiuser_by_hand ;;
  sd) sd_door ;;
  socat) socat_door ;;
  inetd) inetd_door ;;
  *)
    for mode in units xinetd units-group xinetd-group multiuser sd socat inetd; do
      NATTER_E2E_SUPERSERVER=$mode bash "$0" "$BUILD" "$SOURCE" || failures=$((failures + 1))
    done
    ;;
esac
e2e_done "super-server recipes e2e ($MODE): all passed"
