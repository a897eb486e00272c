#!/bin/bash
# tools/setup.sh against stand-ins for dpkg-query, apt-get, sudo and the init
# scripts' tools (nothing is installed): without root and without sudo it says in
# one line what to run as root, and that line does what a root run does; with
# sudo it installs through sudo; telnet comes along only when something else is
# missing; an xinetd it installed is left disabled at boot and stopped if it was
# started, one that was there already is left alone; nothing missing, nothing done.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
SOURCE=$(cd "$2" && pwd)
source "$(dirname "$0")/lib.sh"
e2e_init setup
BIN=$WORK/bin
mkdir "$BIN"
for tool in bash grep; do ln -s "$(command -v "$tool")" "$BIN/$tool"; done
# Every stand-in writes its command line to calls; a package is installed unless
# it is named in missing.
stub() {
  printf '#!%s\necho "%s $*" >> %s/calls\n%s\n' "$(command -v bash)" "$1" "$WORK" "${2:-}" > "$BIN/$1"
  chmod +x "$BIN/$1"
}
stub apt-get
stub update-rc.d
stub invoke-rc.d '[[ " $* " != *" status "* ]] || [ -e '"$WORK"'/running ]'
stub dpkg-query 'for p; do :; done; grep -qx "$p" '"$WORK"'/missing && exit 1; echo "install ok installed"'
stub id 'echo "$(< '"$WORK"'/uid)"'
sudo_stub() { stub sudo '"$@"'; }

# setup UID MISSING [OPTION...]: runs the script as that uid with those packages
# missing; $out is what it printed, $rc its status, $calls the stand-ins' calls.
setup() {
  echo "$1" > "$WORK/uid"
  tr ' ' '\n' <<< "$2" > "$WORK/missing"
  shift 2
  rm -f "$WORK/calls"
  out=$(PATH=$BIN bash "$SOURCE/tools/setup.sh" "$@" 2>&1)
  rc=$?
  calls=$(grep -v '^dpkg-query \|^id ' "$WORK/calls" 2> /dev/null)
}
installs() { grep -q "^apt-get install .*--no-install-recommends.* $1\( \|\$\)" <<< "$calls"; }

# Nothing missing: quiet, nothing run, as a user with no sudo too.
for uid in 0 1000; do
  setup "$uid" "" --tests --fuzz --package
  [ "$rc" = 0 ] && [ -z "$out" ] && [ -z "$calls" ] || fail "uid $uid, nothing missing: rc=$rc, out '$out', calls '$calls'"
done

# Only telnet missing: not worth an install of its own.
setup 0 "telnet"
[ "$rc" = 0 ] && [ -z "$calls" ] || fail "telnet alone was installed: $calls"
# Something else missing: telnet comes along, once.
setup 0 "cmake telnet"
installs cmake && installs telnet || fail "cmake and telnet missing: $calls"
[ "$(grep -o ' telnet' <<< "$calls" | wc -l)" = 1 ] || fail "telnet named twice: $calls"
grep -q "apt-get update" <<< "$calls" || fail "no apt-get update before the install: $calls"

# xinetd: stopped only if it runs, disabled only if this run installed it.
#   missing;    running; the calls after the install
cases=(
  "tmux xinetd; no;  update-rc.d xinetd disable|invoke-rc.d --quiet xinetd status"
  "tmux xinetd; yes; update-rc.d xinetd disable|invoke-rc.d --quiet xinetd status|invoke-rc.d xinetd stop"
  "tmux;        yes; "
)
for row in "${cases[@]}"; do
  IFS=';' read -r missing running expected <<< "$row"
  read -r running <<< "$running"
  read -r expected <<< "$expected"
  [ "$running" = yes ] && touch "$WORK/running" || rm -f "$WORK/running"
  setup 0 "$missing" --tests
  [ "$rc" = 0 ] || fail "missing $missing: rc=$rc ($out)"
  got=$(grep -v '^apt-get ' <<< "$calls" | paste -sd'|')
  [ "$got" = "$expected" ] || fail "missing $missing, running $running: '$got', not '$expected'"
done

# A user with sudo: the same commands, each through sudo.
sudo_stub
touch "$WORK/running"
setup 1000 "tmux xinetd" --tests
[ "$rc" = 0 ] || fail "with sudo: rc=$rc ($out)"
with_sudo=$(grep -v '^sudo ' <<< "$calls")
[ "$(grep -c "^sudo " <<< "$calls")" = 4 ] || fail "with sudo, not every command went through sudo: $calls"
installs xinetd && grep -q "^update-rc.d xinetd disable" <<< "$calls" || fail "with sudo: $calls"
rm "$BIN/sudo"

# No root and no sudo: one line naming what to run as root, nothing run; the
# line, run as root, does what the sudo run did.
setup 1000 "tmux xinetd" --tests
[ "$rc" = 1 ] || fail "no root, no sudo: rc=$rc ($out)"
[ "$(wc -l <<< "$out")" = 1 ] || fail "no root, no sudo: more than one line: $out"
grep -q "command not found" <<< "$out" && fail "no root, no sudo: $out"
[ -z "$calls" ] || fail "no root, no sudo, yet it ran: $calls"
line=$(sed -n 's/.*as root, run: //p' <<< "$out")
[ -n "$line" ] || fail "no root, no sudo: nothing to run as root in '$out'"
rm -f "$WORK/calls"
PATH=$BIN bash -c "$line"
[ "$(grep -v '^dpkg-query \|^id ' "$WORK/calls" 2> /dev/null)" = "$with_sudo" ] ||
  fail "the line to run as root does not do what the sudo run did: $line"

e2e_done "setup e2e: all passed"
