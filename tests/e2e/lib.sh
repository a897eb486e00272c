# Helpers shared by the end-to-end scripts, sourced by each of them: a private
# tmux server per script, waiting with a timeout for screen text or files (polled,
# so a loaded machine only makes a run slower), socat pty pairs, telnet ports,
# terminal-settings checks and the cleanup when the script ends however it ends.
# They run with no terminal and no stdin (CI), so nothing here reads the tty.
#
# e2e_init NAME makes $WORK, a private XDG_RUNTIME_DIR in it, the tmux command
# ${TM[@]} on the socket "natter-NAME-PID" (in a UTF-8 locale of its own),
# the failure count and the exit trap. NATTER_E2E_SLOW=N stretches every timeout.

# The scripts compare the panes' UTF-8 text with their own, in one locale whatever
# the locale of whoever runs them (a script that wants another sets it after this).
export LC_ALL=C.UTF-8
E2E_SLOW=${NATTER_E2E_SLOW:-1}
E2E_PIDS=()
E2E_AT_EXIT=()
failures=0

e2e_init() {
  local name=$1
  WORK=$(mktemp -d "/tmp/natter_${name}_e2e.XXXXXX")
  E2E_SOCKET="natter-$name-$$"
  # The server, the panes it starts and every capture in one UTF-8 locale, whatever
  # the locale of whoever runs the tests: a pane's text is compared as UTF-8.
  TM=(env LC_ALL=C.UTF-8 tmux -u -L "$E2E_SOCKET" -f /dev/null)
  trap e2e_cleanup EXIT
  # Every door offers its console's socket there: doors of two scripts, or of a
  # sysop's own, never meet on a node.
  export XDG_RUNTIME_DIR="$WORK/xdg-runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}

e2e_cleanup() {
  local hook pid
  for hook in "${E2E_AT_EXIT[@]}"; do eval "$hook"; done
  "${TM[@]}" kill-server 2> /dev/null
  for pid in "${E2E_PIDS[@]}"; do
    kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null
  done
  [ -n "${KEEP_WORK:-}" ] || { chmod -R u+w "$WORK" 2> /dev/null; rm -rf "$WORK"; }
}

# e2e_at_exit COMMAND: run when the script ends, before tmux and the helpers go.
e2e_at_exit() { E2E_AT_EXIT+=("$1"); }

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# e2e_done MESSAGE: the script's verdict and exit code.
e2e_done() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "$1"
  exit 0
}

# e2e_require TOOL...: a missing tool fails the script (tools/setup.sh installs them).
e2e_require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null || { echo "FAIL: $tool is not installed (tools/setup.sh installs it)"; exit 1; }
  done
}

# e2e_shared_copy FILE...: copies of the files in $WORK/bin, which every user can
# reach: the build tree may be where only its owner can go (a clone in a private
# home or temporary directory), and a test may run the door as another user. The
# copy of the first file is $SHARED.
e2e_shared_copy() {
  chmod 755 "$WORK"
  mkdir -p -m 755 "$WORK/bin"
  cp "$@" "$WORK/bin/"
  local file
  for file in "$@"; do chmod 755 "$WORK/bin/$(basename "$file")"; done
  SHARED=$WORK/bin/$(basename "$1")
}

# e2e_until SECONDS COMMAND...: polls the command every 50 ms until it succeeds;
# false when the time ran out.
e2e_until() {
  local seconds=$1 i
  shift
  for i in $(seq $(awk -v s="$seconds" -v f="$E2E_SLOW" 'BEGIN { printf "%d", s * f * 20 }')); do
    "$@" && return 0
    sleep 0.05
  done
  "$@"
}

# e2e_start_server [OPTION VALUE]...: the private server, with ESC delivered at
# once and the given global options; set in the same call, as a server without a
# session ends after each command.
e2e_start_server() {
  local commands=(start-server \; set -g default-terminal tmux-256color \; set -g escape-time 0)
  while [ $# -ge 2 ]; do
    commands+=(\; set -g "$1" "$2")
    shift 2
  done
  "${TM[@]}" "${commands[@]}"
}

# e2e_screen PANE [capture-pane options]: what the pane shows.
e2e_screen() {
  local pane=$1
  shift
  "${TM[@]}" capture-pane -t "$pane" -p "$@" 2> /dev/null
}
e2e_shows() { e2e_screen "$1" | grep -qE -- "$2"; }
e2e_shows_fixed() { e2e_screen "$1" | grep -qF -- "$2"; }
e2e_not_shows() { ! e2e_shows "$1" "$2"; }

# e2e_wait_pane PANE PATTERN [SECONDS]: waits until the pane matches (grep -E).
e2e_wait_pane() { e2e_until "${3:-10}" e2e_shows "$1" "$2"; }
e2e_wait_pane_fixed() { e2e_until "${3:-10}" e2e_shows_fixed "$1" "$2"; }
e2e_wait_pane_gone() { e2e_until "${3:-10}" e2e_not_shows "$1" "$2"; }

e2e_pane_format() { "${TM[@]}" display-message -t "$1" -p "$2"; }

# e2e_file_has FILE: exists and is not empty.
e2e_file_has() { [ -s "$1" ]; }
e2e_wait_file() { e2e_until "${2:-10}" e2e_file_has "$1"; }
e2e_wait_exists() { e2e_until "${2:-10}" test -e "$1"; }
e2e_file_matches() { LC_ALL=C grep -qaP -- "$2" "$1" 2> /dev/null; }
e2e_file_contains() { grep -qaF -- "$2" "$1" 2> /dev/null; }
e2e_wait_in_file() { e2e_until "${3:-10}" e2e_file_contains "$1" "$2"; }
e2e_wait_in_file_re() { e2e_until "${3:-10}" e2e_file_matches "$1" "$2"; }

# e2e_shell HOME [TERM]: a plain shell with a '$ ' prompt and nothing of the caller's
# environment, for tmux to run.
e2e_shell() {
  echo "env -i PATH=$PATH HOME=$1 XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-} HISTFILE=/dev/null TERM=${2:-tmux-256color} LANG=C.UTF-8 PS1='\$ ' bash --norc --noprofile"
}

# e2e_stop PID: ends a helper this script started and waits for it.
e2e_stop() { [ -n "${1:-}" ] && kill "$1" 2> /dev/null && wait "$1" 2> /dev/null; }

# e2e_background COMMAND...: starts a helper, stopped on exit; its pid is $E2E_PID.
e2e_background() {
  "$@" &
  E2E_PID=$!
  E2E_PIDS+=("$E2E_PID")
}

# e2e_pty_pair DOOR CALLER [socat pty options]: two linked ptys, the door's end and
# the caller's end, both there on return; socat's pid is $E2E_PID.
e2e_pty_pair() {
  local door=$1 caller=$2 options=${3:-rawer}
  e2e_background socat "pty,$options,link=$door" "pty,$options,link=$caller"
  e2e_until 5 test -e "$door" -a -e "$caller" || fail "socat made no pty pair at $door"
}

# e2e_same_settings BEFORE AFTER: two `stty -g` records are the same.
e2e_same_settings() { [ -s "$1" ] && cmp -s "$1" "$2"; }

# Ports: every server a script starts listens on port 0, so the kernel picks a
# port nothing holds, and the script asks the kernel which (e2e_listen_port). A
# program that cannot be told port 0 gets the socket instead, bound here and
# handed over as systemd does it ($E2E_LISTENING_SOCKET).

# e2e_listen_port PID|PANE [SECONDS]: the TCP port that the process (a pane's:
# its shell) or one under it listens on, once one does; false when none does in
# time.
e2e_listen_port() {
  local pid=$1
  [[ $pid =~ ^[0-9]+$ ]] || pid=$(e2e_pane_format "$1" '#{pane_pid}')
  e2e_until "${2:-10}" e2e_find_port "$pid" && echo "$E2E_PORT"
}
e2e_find_port() { E2E_PORT=$(e2e_ports_of "$1" | head -n 1); [ -n "$E2E_PORT" ]; }

# e2e_ports_of PID: the TCP ports PID and the processes under it listen on.
e2e_ports_of() {
  local pid sockets=""
  for pid in $(e2e_tree "$1"); do
    sockets+=" $(find "/proc/$pid/fd" -lname 'socket:*' -printf '%l ' 2> /dev/null)"
  done
  # /proc/net/tcp*: the local address (hex IP:port), the state (0A: listening), the inode.
  awk -v sockets="$sockets" '
    function hex(s, i, v) { for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1; return v }
    BEGIN { n = split(sockets, list, " "); for (i = 1; i <= n; i++) { gsub(/[^0-9]/, "", list[i]); mine[list[i]] = 1 } }
    $4 == "0A" && ($10 in mine) { split($2, local, ":"); print hex(local[2]) }' /proc/net/tcp /proc/net/tcp6 2> /dev/null
}

# e2e_tree PID: PID and every process under it.
e2e_tree() {
  grep -s '^PPid:' /proc/[0-9]*/status | awk -F '[/:\t]+' -v root="$1" '
    { children[$6] = children[$6] " " $3 }
    END { todo = root; while (split(todo, now, " ") > 0) { todo = ""; for (i in now) { print now[i]; todo = todo " " children[now[i]] } } }'
}

# python3 "$E2E_LISTENING_SOCKET" COMMAND...: COMMAND with a socket listening on a
# port of 127.0.0.1 the kernel picked, as descriptor 3 with LISTEN_FDS and LISTEN_PID.
E2E_LISTENING_SOCKET=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/listening_socket.py

# e2e_free_port: for a program that takes only a port number before it runs (such
# as ./try-natter --port N): a port below the kernel's range for outgoing
# connections, which it never hands out (unless that range leaves too little
# below it), that nothing listens on.
e2e_free_port() {
  local low port
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range
  [ "$low" -gt 11024 ] || low=65536
  while :; do
    port=$((10000 + RANDOM % (low - 10000)))
    e2e_listening "$port" || { echo "$port"; return; }
  done
}
# e2e_listening PORT: something listens on the TCP port (IPv4 or IPv6).
e2e_listening() { grep -q ":$(printf '%04X' "$1") [0-9A-F:]* 0A " /proc/net/tcp /proc/net/tcp6 2> /dev/null; }
e2e_wait_listen() { e2e_until "${2:-10}" e2e_listening "$1"; }
