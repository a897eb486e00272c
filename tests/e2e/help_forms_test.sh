#!/bin/bash
# The help and version forms that boards and people type: each prints its text
# and ends with 0 without starting the door (no log written, no line opened),
# also after other options; a form after a word that is no option starts the door.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
NATTER=$BUILD/natter
source "$(dirname "$0")/lib.sh"
e2e_init help_forms

DIR=$WORK/door
mkdir -p "$DIR"
cp "$SOURCE/samples/natter1.cfg" "$DIR/NATTER1.CFG"
cd "$DIR" || exit 1

# run EXPECTED-FIRST-LINE ARG...: the first line printed and the exit code 0.
run() {
  local expected=$1 out rc
  shift
  rm -f NATTER.LOG
  out=$(timeout 10 env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" NATTER_SPEAKER=none NATTER_COM1=/nonexistent \
        "$NATTER" "$@" < /dev/null 2> stderr)
  rc=$?
  [ "$rc" = 0 ] || fail "[$*] ended with $rc: $(cat stderr)"
  [ "$(printf '%s\n' "$out" | head -1)" = "$expected" ] ||
    fail "[$*] printed '$(printf '%s\n' "$out" | head -1)'"
  [ ! -e NATTER.LOG ] || fail "[$*] started the door: a log was written"
}

usage="Usage: natter [--config FILE] [--doorfile FILE] [/C:config] [/N:node]"
for form in --help -h -? /?; do
  run "$usage" "$form"
  run "$usage" /N:2 /D:3 "$form"
  run "$usage" "/P:0 /T:5 $form"  # a board's whole line in one argument
  run "$usage" --config NATTER1.CFG /F:Jane Caller "$form"
done
run "natter 2.2" --version
run "natter 2.2" --doorfile=/tmp/x.sys /PAGE --version

# The help text names every door file type and the outside paths, gives an
# example and points to the manual.
help=$("$NATTER" --help)
for text in "3 DOOR32.SYS" "NATTER_DOORFILE" "NATTER_CONFIG" "--doorfile FILE" "Example: " \
  "See natter(1)"; do
  grep -qF -- "$text" <<< "$help" || fail "the help does not mention $text"
done
# A screenful: the common options, an example and where the rest is.
[ "$(wc -l <<< "$help")" -le 32 ] || fail "the help is $(wc -l <<< "$help") lines, more than a screen"
awk 'length > 79 { exit 1 }' <<< "$help" || fail "a help line is wider than 79 columns"

# After a stray word the door starts: a local chat with no time logs its entry
# and ends at once.
rm -f NATTER.LOG
cp "$SOURCE/samples/NATTER.ANS" .
timeout 10 env -i PATH="$PATH" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" NATTER_SPEAKER=none "$NATTER" /P:0 /T:0 /F:Jane Caller stray -h \
  < /dev/null > stdout 2> stderr
[ -s NATTER.LOG ] || fail "the door did not start after a stray word: $(cat stderr)"

e2e_done "help forms e2e: all passed"
