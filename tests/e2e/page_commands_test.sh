#!/bin/bash
# The page commands of packaging/page-commands, each run by a real door for a real
# page (NATTER_PAGE_COMMAND, a one-second NATTER_PAGE_WAIT that nobody answers) and
# checked where it delivers: page-push at a stand-in HTTP push service on
# loopback, page-mail at a fake sendmail, page-notify at a fake notify-send, each
# of which keeps what arrived. Each gets the page and then the missed page, with
# the caller's name and a hostile reason (a command substitution, backquotes,
# quotes, markup, a leading dash) arriving as the text typed, nothing of it run.
set -u
BUILD_DIR=$(cd "$1" && pwd)
SOURCE_DIR=$(cd "$2" && pwd)
PROGRAM="$BUILD_DIR/natter"
COMMANDS="$SOURCE_DIR/packaging/page-commands"
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
source "$(dirname "$0")/lib.sh"
e2e_require socat python3 curl iconv
e2e_init page_commands
DOOR_PID=""
e2e_at_exit 'e2e_stop "$DOOR_PID"'

REASON='$(touch pwned) "dq" '"'sq'"' `touch bq` <b>&</b> -u'
FAKES="$WORK/fakes"
mkdir -p "$FAKES"

# A fake sendmail and notify-send: each run keeps its arguments (one a line) and,
# for sendmail, its standard input, numbered by arrival.
cat > "$FAKES/keep" << 'EOF2'
#!/bin/sh
dir=$KEEP_DIR/$(basename "$0")
mkdir -p "$dir"
n=$(ls "$dir" | grep -c '\.args$')
for a in "$@"; do printf '%s\n' "$a"; done > "$dir/$n.tmp"
[ "$(basename "$0")" = sendmail ] && cat > "$dir/$n.stdin"
mv "$dir/$n.tmp" "$dir/$n.args"
EOF2
chmod 755 "$FAKES/keep"
ln -s keep "$FAKES/sendmail"
ln -s keep "$FAKES/notify-send"
export KEEP_DIR="$WORK/kept"
mkdir -p "$KEEP_DIR"

# The stand-in push service: each POST kept as its path, title and body.
cat > "$WORK/push.py" << 'EOF2'
import http.server, json, sys
class Keep(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(sys.argv[1], "a") as f:
            f.write(json.dumps({"path": self.path, "title": self.headers.get("Title"),
                                "type": self.headers.get("Content-Type"),
                                "body": body.decode("utf-8")}) + "\n")
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"{}")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Keep)
open(sys.argv[1] + ".port", "w").write(str(server.server_port))
server.serve_forever()
EOF2
python3 "$WORK/push.py" "$WORK/pushed" &
E2E_PIDS+=($!)
e2e_wait_exists "$WORK/pushed.port" || fail "the stand-in push service did not start"
PORT=$(cat "$WORK/pushed.port")

# page NAME COMMAND: a door pages with COMMAND as its page command; the caller
# gives the reason, nobody answers, a key ends the door.
page() {
  RUN="$WORK/$1"
  mkdir -p "$RUN"
  cp "$SOURCE_DIR/samples/natter1.cfg" "$RUN/NATTER1.CFG"
  cp "$SOURCE_DIR/samples/NATTER.ANS" "$RUN/NATTER.ANS"
  e2e_pty_pair "$RUN/com1" "$RUN/caller" 2> "$RUN/socat.err"
  local socat=$E2E_PID
  cat "$RUN/caller" > "$RUN/seen" &
  local cat=$!
  (cd "$RUN" && exec env -u NATTER_CONSOLE -u NATTER_AWAY PATH="$FAKES:$PATH" \
    NATTER_COM1="$RUN/com1" NATTER_SPEAKER=none NATTER_PAGE_WAIT=1 \
    NATTER_PAGE_COMMAND="$2" "$PROGRAM" /P:1 /D:N /F:Jane Caller /G:Y /T:10 /PAGE \
    < /dev/null > "$RUN/stdout" 2> "$RUN/stderr") &
  DOOR_PID=$!
  if e2e_wait_in_file "$RUN/seen" "Enter a blank line to abort"; then
    printf '%s\r' "$REASON" > "$RUN/caller"
    e2e_wait_in_file "$RUN/seen" "Press Any Key to Continue" 10 || fail "$1: the page never ended"
    printf 'x' > "$RUN/caller"
  else
    fail "$1: the caller was never asked for a reason"
  fi
  wait "$DOOR_PID"
  local rc=$?
  DOOR_PID=""
  [ "$rc" = 0 ] || fail "$1: exit code $rc, stderr: $(cat "$RUN/stderr")"
  [ -s "$RUN/stderr" ] && fail "$1: notes: $(cat "$RUN/stderr")"
  e2e_stop "$cat"
  e2e_stop "$socat"
}

# The texts a page and a missed page carry, as page-text writes them.
PAGED="Jane Caller pages the sysop on node 1.
Reason: $REASON
Answer with: natter --console 1"
MISSED="Jane Caller gave up paging the sysop on node 1 (nobody answered).
Reason: $REASON"

nothing_ran() {
  local dir
  for dir in "$WORK"/*/ "$COMMANDS/"; do
    [ -e "$dir/pwned" ] || [ -e "$dir/bq" ] && fail "$1: the reason was run as a command in $dir"
  done
  [ -e "$HOME/pwned" ] && fail "$1: the reason was run as a command in $HOME"
  return 0
}

# 1. An HTTP push service.
page push "$COMMANDS/page-push http://127.0.0.1:$PORT/board-sysop"
pushes() { [ "$(wc -l < "$WORK/pushed" 2> /dev/null)" = 2 ]; }
e2e_until 10 pushes || fail "push: $(wc -l < "$WORK/pushed" 2> /dev/null) pushes arrived"
python3 - "$WORK/pushed" "$PAGED" "$MISSED" << 'EOF2' || fail "push: what arrived: $(cat "$WORK/pushed")"
import json, sys
got = sorted((json.loads(l) for l in open(sys.argv[1])), key=lambda p: "missed" in p["title"])
want = [("/board-sysop", "natter: page on node 1", sys.argv[2] + "\n"),
        ("/board-sysop", "natter: missed page on node 1", sys.argv[3] + "\n")]
ok = [(p["path"], p["title"], p["body"]) for p in got] == want
ok = ok and all(p["type"] == "text/plain; charset=utf-8" for p in got)
sys.exit(0 if ok else 1)
EOF2
nothing_ran push

# 2. Mail through sendmail.
page mail "$COMMANDS/page-mail sysop@board.example"
mails() { [ -e "$KEEP_DIR/sendmail/1.args" ]; }
e2e_until 10 mails || fail "mail: $(ls "$KEEP_DIR/sendmail" 2> /dev/null | wc -l) files arrived"
for n in 0 1; do
  [ "$(cat "$KEEP_DIR/sendmail/$n.args" 2> /dev/null)" = $'-i\n--\nsysop@board.example' ] ||
    fail "mail $n: sendmail's arguments: $(cat "$KEEP_DIR/sendmail/$n.args" 2> /dev/null)"
done
mail_with() {
  local n
  for n in 0 1; do
    [ "$(sed -n 's/^Subject: //p' "$KEEP_DIR/sendmail/$n.stdin")" = "$1" ] &&
      [ "$(sed '1,/^$/d' "$KEEP_DIR/sendmail/$n.stdin")" = "$2" ] &&
      [ "$(sed -n '1p' "$KEEP_DIR/sendmail/$n.stdin")" = "To: sysop@board.example" ] && return 0
  done
  return 1
}
mail_with "natter: page on node 1" "$PAGED" ||
  fail "mail: no page as expected: $(cat "$KEEP_DIR"/sendmail/*.stdin)"
mail_with "natter: missed page on node 1" "$MISSED" ||
  fail "mail: no missed page as expected: $(cat "$KEEP_DIR"/sendmail/*.stdin)"
nothing_ran mail

# 3. A desktop notification: the markup is shown as typed.
page notify "$COMMANDS/page-notify"
notes() { [ -e "$KEEP_DIR/notify-send/1.args" ]; }
e2e_until 10 notes || fail "notify: $(ls "$KEEP_DIR/notify-send" 2> /dev/null | wc -l) files arrived"
escaped() { printf '%s\n' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }
notified() {
  local n want
  want=$(printf '%s\n' -a natter -u "$1" -- "$2" "$(escaped "$3")")
  for n in 0 1; do [ "$(cat "$KEEP_DIR/notify-send/$n.args")" = "$want" ] && return 0; done
  return 1
}
notified critical "natter: page on node 1" "$PAGED" ||
  fail "notify: no page as expected: $(cat "$KEEP_DIR"/notify-send/*.args)"
notified normal "natter: missed page on node 1" "$MISSED" ||
  fail "notify: no missed page as expected: $(cat "$KEEP_DIR"/notify-send/*.args)"
grep -qF '&lt;b&gt;&amp;&lt;/b&gt; -u' "$KEEP_DIR"/notify-send/0.args ||
  fail "notify: the markup was not escaped: $(cat "$KEEP_DIR"/notify-send/0.args)"
nothing_ran notify

e2e_done "PASS"
