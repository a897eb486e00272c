#!/bin/bash
# The door's reports say what to do, not only what went wrong: a missing
# configuration names the directory it was looked for in, where the samples are
# and /C:; a missing door file names the directory searched; a log that cannot be
# made in a read-only directory says so; a file of another user names that user
# and the door's (as root; an ordinary user cannot give a file away).
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
e2e_init sysop_messages

# board NAME: a door's directory with the samples.
board() {
  local dir=$WORK/$1
  mkdir -p "$dir"
  cp "$SOURCE/samples/natter1.cfg" "$SOURCE/samples/NATTER.ANS" "$SOURCE/samples/HELP.MSG" "$dir/"
}
# door DIR [RUNNER] -- ARGS...: the door headless in DIR; $RC and $ERR.
door() {
  local dir=$1 runner=()
  shift
  while [ "$1" != -- ]; do runner+=("$1"); shift; done
  shift
  # No console: nothing of the run directory's comes between.
  ERR=$(cd "$dir" && NATTER_SPEAKER=none NATTER_CONSOLE=none timeout 10 "${runner[@]}" "$NATTER" "$@" < /dev/null 2>&1 > /dev/null)
  RC=$?
}
expect() {
  [ "$RC" = "$2" ] || fail "$1: exit status $RC, expected $2 ($ERR)"
  [ "$ERR" = "$3" ] || fail "$1: the report reads '$ERR', expected '$3'"
}

# The sysop who starts the door in an empty directory.
mkdir "$WORK/empty"
door "$WORK/empty" -- /P:0 /T:0
expect nocfg 2 "Runtime error 2: File not found (NATTER1.CFG: not in $WORK/empty; copy the samples there from $(realpath "$SOURCE/samples"), or name the configuration with /C:FILE)"
# The installed door names the installed samples.
cmake --install "$BUILD" --prefix "$WORK/prefix" > "$WORK/install.log" 2>&1 || fail "cmake --install: $(cat "$WORK/install.log")"
ERR=$(cd "$WORK/empty" && "$WORK/prefix/bin/natter" /P:0 /T:0 < /dev/null 2>&1 > /dev/null)
RC=$?
expect installed 2 "Runtime error 2: File not found (NATTER1.CFG: not in $WORK/empty; copy the samples there from $WORK/prefix/share/doc/natter/samples, or name the configuration with /C:FILE)"

# The door file the board did not write where the configuration says.
board nodoorfile
door "$WORK/nodoorfile" -- /D:3 /T:5
expect nodoorfile 2 "Runtime error 2: File not found (DOOR32.SYS: not in $WORK/nodoorfile)"
mkdir "$WORK/nodoorfile/node7"
door "$WORK/nodoorfile" -- --doorfile node7/door32.sys /D:3 /T:5
expect doorfile-given 2 "Runtime error 2: File not found (node7/door32.sys: not in $WORK/nodoorfile/node7)"

# A log that cannot be made: the directory is read-only to the door's user.
# Root ignores permissions: as root the door runs as nobody.
board readonly
RUNNER=()
if [ "$(id -u)" = 0 ]; then
  e2e_shared_copy "$NATTER"
  NATTER=$SHARED
  RUNNER=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$WORK/readonly" && chmod 644 "$WORK/readonly"/*
fi
chmod 555 "$WORK/readonly"
door "$WORK/readonly" "${RUNNER[@]}" -- /P:0 /T:0 /F:Jane Caller
who=$(if [ "$(id -u)" = 0 ]; then getent passwd 65534 | cut -d: -f1; else id -un; fi)
expect readonly 5 "Runtime error 5: File access denied (NATTER.LOG: the directory $WORK/readonly cannot be written by the door's user ${who:-uid 65534})"
chmod 755 "$WORK/readonly"
NATTER=$BUILD/natter

# Another user's log: both users by name.
if [ "$(id -u)" = 0 ]; then
  board owned
  printf 'old\r\n' > "$WORK/owned/NATTER.LOG"
  chown 65534 "$WORK/owned/NATTER.LOG"
  door "$WORK/owned" -- /P:0 /T:0 /F:Jane Caller
  expect owned 5 "Runtime error 5: File access denied (NATTER.LOG: owned by ${who:-uid 65534}, not by the door's user (root))"
else
  echo "SKIP: owned: giving a file to another user needs root"
fi

e2e_done "sysop messages e2e: all passed"
