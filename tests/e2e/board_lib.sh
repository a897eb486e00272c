# The steps every board recipe's test shares, sourced after lib.sh: a door
# directory with the sample configuration, the sysop's tmux window (its terminal
# is NATTER_CONSOLE, as a board's sysop names the terminal they watch from), the
# caller's telnet in another window, and the chat that proves a recipe: the
# caller's telnet in character mode with the door's echo, a line each way, ESC at
# the sysop's side, the log, and the caller back at the board (or hung up, for a
# super-server) afterwards.

# board_init NAME: $DIR with the configuration and screen, the tmux server, the
# sysop's window and $CONSOLE, its terminal.
board_init() {
  e2e_require tmux telnet python3
  e2e_init "$1"
  DIR=$WORK/door
  mkdir -p "$DIR"
  cp "$SOURCE/samples/natter1.cfg" "$DIR/NATTER1.CFG"
  cp "$SOURCE/samples/NATTER.ANS" "$DIR/"
  STANDIN=$(dirname "$0")/board_standin.py
  e2e_start_server
  # Nothing in the window reads its terminal: the keys sent there are the door's.
  "${TM[@]}" new-session -d -s e2e -n sysop -x 80 -y 25 "exec sleep 600"
  CONSOLE=$(e2e_pane_format e2e:sysop '#{pane_tty}')
}

# The door's environment as a board's launcher gives it: nothing of ours.
door_env() { echo "env -i PATH=$PATH XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR HOME=$DIR NATTER_SPEAKER=none NATTER_CONSOLE=$CONSOLE"; }

# board_call: the caller's telnet to the port the board's server ($BOARD_SERVER, a
# pid) listens on; the servers listen on port 0, so the kernel picks the port.
board_call() {
  PORT=$(e2e_listen_port "$BOARD_SERVER") || fail "the board's server does not listen"
  "${TM[@]}" new-window -d -n caller -t e2e: "$(e2e_shell "$WORK")"
  e2e_wait_pane e2e:caller '^\$' || fail "no shell prompt for the caller"
  "${TM[@]}" send-keys -t e2e:caller "telnet -8 127.0.0.1 $PORT" Enter
}

# The User Box's first row on either screen (the sample configuration's row 13).
user_row() { e2e_screen "$1" | sed -n 13p | sed 's/ *$//'; }
user_row_is() { [ "$(user_row "$1")" = "$2" ]; }

# board_chat NAME AFTER: the chat with the caller NAME (board_chat_start), then
# its end (board_chat_end).
board_chat() {
  board_chat_start "$1"
  board_chat_end "$1" "$2"
}

# board_chat_start NAME: both chat screens, a key each way, a line each way.
board_chat_start() {
  local name=$1
  e2e_wait_pane e2e:caller "Chatting with $name" 15 ||
    fail "the caller sees no chat screen: $(cat "$DIR/stderr" 2> /dev/null)"
  e2e_wait_pane e2e:sysop "Chatting with $name" 5 || fail "the sysop's screen shows no chat with $name"

  # One key, no Enter: it reaches the door at once (character mode) and shows
  # once on the caller's screen (the door's echo, no local echo beside it).
  "${TM[@]}" send-keys -t e2e:caller h
  e2e_until 5 user_row_is e2e:sysop h || fail "a lone key does not reach the door: '$(user_row e2e:sysop)'"
  e2e_until 5 user_row_is e2e:caller h || fail "the caller's echo reads '$(user_row e2e:caller)', not 'h'"
  "${TM[@]}" send-keys -t e2e:caller -l "ello from the caller"
  "${TM[@]}" send-keys -t e2e:caller Enter
  e2e_wait_in_file "$DIR/NATTER.LOG" "hello from the caller" 10 || fail "the caller's line is not logged"
  e2e_wait_pane_fixed e2e:sysop "hello from the caller" 5 || fail "the caller's line is not on the sysop's screen"

  "${TM[@]}" send-keys -t e2e:sysop -l "hello from the sysop"
  e2e_wait_pane_fixed e2e:caller "hello from the sysop" 10 || fail "the sysop's line does not reach the caller"
  e2e_wait_pane_fixed e2e:sysop "hello from the sysop" 5 || fail "the sysop's line is not in the Sysop Box"
}

# board_chat_end NAME AFTER: ESC at the sysop's side ends the door; the log is
# whole; AFTER is "board" when the caller must be back at the board then,
# "hung-up" when the door's end must end the call.
board_chat_end() {
  local name=$1 after=$2
  "${TM[@]}" send-keys -t e2e:sysop Escape
  # A door that a super-server starts itself leaves no exit status to read.
  if [ "${BOARD_NO_RC:-}" != 1 ]; then
    e2e_wait_file "$DIR/rc" 15 || fail "ESC did not end the door"
    [ "$(cat "$DIR/rc" 2> /dev/null)" = 0 ] || fail "the door ended with $(cat "$DIR/rc" 2> /dev/null): $(cat "$DIR/stderr" 2> /dev/null)"
  else
    e2e_wait_in_file "$DIR/NATTER.LOG" "exited Natterly" 15 || fail "ESC did not end the door"
  fi
  grep -qaP "^(\e\[[0-9;]*m)*$name entered Natterly! at \d\d:\d\d[ap]m\r$" "$DIR/NATTER.LOG" || fail "no entered line for $name"
  grep -qaP "^(\e\[[0-9;]*m)*$name exited Natterly at \d\d:\d\d[ap]m\r$" "$DIR/NATTER.LOG" || fail "no exited line for $name"
  LC_ALL=C grep -qavP '\r$' "$DIR/NATTER.LOG" && fail "a log line without CR LF"

  if [ "$after" = board ]; then
    e2e_wait_pane_fixed e2e:caller "back at the board" 10 || fail "the caller did not get back to the board"
    "${TM[@]}" send-keys -t e2e:caller -l "still here"
    "${TM[@]}" send-keys -t e2e:caller Enter
    e2e_wait_in_file "$DIR/answer" "still here" 10 || fail "the board no longer hears the caller"
  else
    e2e_wait_pane_fixed e2e:caller "Connection closed" 10 || fail "the door's end did not end the call"
  fi
}

# board_standin HAND-OVER [standin options] -- COMMAND...: the stand-in board, its
# door in $DIR.
board_standin() {
  local hand_over=$1
  shift
  e2e_background python3 "$STANDIN" --port 0 --hand-over "$hand_over" --cwd "$DIR" \
    --rc-file "$DIR/rc" --answer-file "$DIR/answer" "$@"
  BOARD_SERVER=$E2E_PID
}
