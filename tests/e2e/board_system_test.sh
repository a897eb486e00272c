#!/bin/bash
# What a board's system needs, as the package installs it (cmake --install into a
# temporary prefix): docs/boards.md beside the README, and in the examples the
# sysusers.d file (the board's user in the sysops' group, made in an empty root
# by systemd-sysusers), the tmpfiles.d line (the run directory 0750 bbs:sysops,
# made by systemd-tmpfiles; as root only), the profile.d snippet (the group for
# a member of the group, nothing for anyone else) and the
# logrotate file: a door chatting while its log is rotated with the installed
# file keeps every line, the old ones in the rotated log, the new ones in the new
# log, and the new log is the door's user's.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
source "$(dirname "$0")/lib.sh"
e2e_require tmux systemd-sysusers systemd-tmpfiles logrotate
e2e_init board_system

cmake --install "$BUILD" --prefix "$WORK/prefix" > "$WORK/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$WORK/install.log")"
DOC=$WORK/prefix/share/doc/natter
EXAMPLES=$DOC/examples
cmp -s "$SOURCE/docs/boards.md" "$DOC/docs/boards.md" || fail "docs/boards.md is not installed beside the README"
for file in natter.tmpfiles natter.sysusers natter-sysop.sh natter.logrotate; do
  cmp -s "$SOURCE/packaging/$file" "$EXAMPLES/$file" || fail "not installed as it is: examples/$file"
done
found=$(cd "$WORK/prefix" && find . -path ./share/doc -prune -o \( -path '*tmpfiles*' -o -path '*sysusers*' -o -path '*profile*' -o -path '*logrotate*' \) -print)
[ -z "$found" ] || fail "installed where it takes effect: $found"

# sysusers.d: the user, the group and the membership, in an empty root.
ROOT=$WORK/root
mkdir -p "$ROOT/etc"
systemd-sysusers --root="$ROOT" "$EXAMPLES/natter.sysusers" > "$WORK/sysusers.log" 2>&1 ||
  fail "systemd-sysusers: $(cat "$WORK/sysusers.log")"
grep -q '^bbs:x:[0-9]*:[0-9]*:[^:]*:/opt/natter:/usr/sbin/nologin$' "$ROOT/etc/passwd" ||
  fail "no board's user bbs: $(cat "$ROOT/etc/passwd" 2> /dev/null)"
grep -q '^sysops:x:[0-9]*:\(.*,\)\?bbs\(,.*\)\?$' "$ROOT/etc/group" ||
  fail "bbs is not in the group sysops: $(cat "$ROOT/etc/group" 2> /dev/null)"

# tmpfiles.d: the run directory, its mode and owners (real users: root only).
if [ "$(id -u)" = 0 ]; then
  owner=$(id -un) group=$(id -gn)
  sed -e "s|/run/natter|$WORK/run-natter|" -e "s| bbs sysops | $owner $group |" \
    "$EXAMPLES/natter.tmpfiles" > "$WORK/natter.conf"
  grep -q "^d $WORK/run-natter 0750 $owner $group -\$" "$WORK/natter.conf" ||
    fail "natter.tmpfiles has no line 'd /run/natter 0750 bbs sysops -'"
  systemd-tmpfiles --create "$WORK/natter.conf" > "$WORK/tmpfiles.log" 2>&1 ||
    fail "systemd-tmpfiles: $(cat "$WORK/tmpfiles.log")"
  [ "$(stat -c '%a %U %G' "$WORK/run-natter" 2> /dev/null)" = "750 $owner $group" ] ||
    fail "the run directory is $(stat -c '%a %U %G' "$WORK/run-natter" 2>&1)"
else
  grep -qx 'd /run/natter 0750 bbs sysops -' "$EXAMPLES/natter.tmpfiles" ||
    fail "natter.tmpfiles has no line 'd /run/natter 0750 bbs sysops -'"
  echo "SKIP: systemd-tmpfiles making a directory for other users needs root"
fi

# profile.d: a member of the group gets both settings, anyone else neither.
profile_says() {
  sed "s/sysops/$1/g" "$EXAMPLES/natter-sysop.sh" > "$WORK/profile.sh"
  env -i PATH="$PATH" sh -c '. "$1"; echo "${NATTER_SYSOP_GROUP:-}|${NATTER_RUN_DIR:-}"' sh "$WORK/profile.sh"
}
member=$(id -gn)
# The run directory is left alone: a sysop's own doors could not write there.
[ "$(profile_says "$member")" = "$member|" ] ||
  fail "profile.d for a member: $(profile_says "$member")"
[ "$(profile_says no-such-group-here)" = "|" ] || fail "profile.d for a stranger: $(profile_says no-such-group-here)"

# logrotate: the door chats across a rotation with the installed file.
BOARD=$WORK/board
mkdir -m 700 "$BOARD"
cp "$SOURCE/samples/natter1.cfg" "$BOARD/NATTER1.CFG"
cp "$SOURCE/samples/NATTER.ANS" "$SOURCE/samples/HELP.MSG" "$BOARD/"
me=$(id -un) mygroup=$(id -gn)
sed -e "s|/opt/natter/|$BOARD/|" -e "s/ bbs bbs/ $me $mygroup/" "$EXAMPLES/natter.logrotate" > "$WORK/logrotate.conf"
grep -q "create 0600 $me $mygroup" "$WORK/logrotate.conf" || fail "natter.logrotate does not create the log as the door's user"
grep -q copytruncate "$EXAMPLES/natter.logrotate" && ! grep -q '^[^#]*copytruncate' "$EXAMPLES/natter.logrotate" ||
  fail "natter.logrotate gives no reason against copytruncate, or uses it"
e2e_start_server
"${TM[@]}" new-session -d -s e2e -x 80 -y 25 "$(e2e_shell "$BOARD")"
e2e_wait_pane e2e '^\$' || fail "no shell prompt"
"${TM[@]}" send-keys -t e2e "cd $BOARD && NATTER_SPEAKER=none $BUILD/natter /P:0 /T:30 /G:Y /F:Local Sysop; echo rc=\$?" Enter
e2e_wait_pane e2e 'Chatting with Local Sysop' || fail "the door shows no chat screen"
"${TM[@]}" send-keys -t e2e -l "before the rotation"
"${TM[@]}" send-keys -t e2e Enter
e2e_wait_in_file "$BOARD/NATTER.LOG" "before the rotation" || fail "the first line is not logged"
logrotate -f -s "$WORK/logrotate.state" "$WORK/logrotate.conf" > "$WORK/logrotate.log" 2>&1 ||
  fail "logrotate: $(cat "$WORK/logrotate.log")"
[ -e "$BOARD/NATTER.LOG.1" ] || fail "logrotate rotated nothing: $(ls "$BOARD"; cat "$WORK/logrotate.log")"
"${TM[@]}" send-keys -t e2e -l "after the rotation"
"${TM[@]}" send-keys -t e2e Enter Escape
e2e_wait_pane e2e '^rc=' || fail "ESC did not end the door"
e2e_shows e2e '^rc=0' || fail "the door: $(e2e_screen e2e | grep rc=)"
grep -qF "before the rotation" "$BOARD/NATTER.LOG.1" || fail "the rotated log lacks the first line"
grep -qF "after the rotation" "$BOARD/NATTER.LOG" || fail "the new log lacks the line typed after the rotation"
[ $(($(grep -cF "the rotation" "$BOARD/NATTER.LOG") + $(grep -cF "the rotation" "$BOARD/NATTER.LOG.1"))) = 2 ] ||
  fail "a line is logged twice or lost: $(grep -HF "the rotation" "$BOARD"/NATTER.LOG*)"
[ "$(stat -c '%U %a' "$BOARD/NATTER.LOG")" = "$me 600" ] || fail "the new log is $(stat -c '%U %a' "$BOARD/NATTER.LOG")"

e2e_done "board system files e2e: all passed"
