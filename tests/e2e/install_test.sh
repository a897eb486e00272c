#!/bin/bash
# The installed programs: cmake --install into a temporary prefix puts natter,
# nattercfg and ansiview in bin, their compressed manual pages in share/man/man1,
# the samples in share/doc/natter/samples, the copyright and the changelog in
# share/doc/natter and the board's service files in its examples/ (nowhere
# else); the stripped programs hold no path of the source or build tree, and the
# installed door, moved away from where it was installed, runs the installed
# samples in local mode in tmux.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
source "$(dirname "$0")/lib.sh"
e2e_require tmux man
e2e_init install

cmake --install "$BUILD" --prefix "$WORK/prefix" --strip > "$WORK/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$WORK/install.log")"
for file in bin/natter bin/nattercfg bin/ansiview share/man/man1/natter.1.gz \
            share/man/man1/nattercfg.1.gz share/man/man1/ansiview.1.gz \
            share/doc/natter/README.md share/doc/natter/copyright share/doc/natter/changelog.gz \
            share/doc/natter/samples/natter1.cfg \
            share/doc/natter/samples/NATTER.ANS share/doc/natter/samples/doorfiles/door.sys; do
  [ -e "$WORK/prefix/$file" ] || fail "not installed: $file"
done
# The board's service files go with the documentation, as they are in the
# sources, and nowhere they would take effect.
for file in natter.socket natter@.service xinetd.natter README.multiuser; do
  cmp -s "$SOURCE/packaging/$file" "$WORK/prefix/share/doc/natter/examples/$file" ||
    fail "not installed as it is: share/doc/natter/examples/$file"
done
# The page commands, runnable where they are.
for file in page-push page-mail page-notify page-text; do
  cmp -s "$SOURCE/packaging/page-commands/$file" "$WORK/prefix/share/doc/natter/examples/page-commands/$file" ||
    fail "not installed as it is: share/doc/natter/examples/page-commands/$file"
  [ "$file" = page-text ] || [ -x "$WORK/prefix/share/doc/natter/examples/page-commands/$file" ] ||
    fail "not executable: share/doc/natter/examples/page-commands/$file"
done
found=$(cd "$WORK/prefix" && find . -path ./share/doc -prune -o \( -name '*.service' -o -name '*.socket' -o -path '*xinetd*' \) -print)
[ -z "$found" ] || fail "service files installed where they take effect: $found"
for program in natter nattercfg ansiview; do
  grep -qaF -e "$SOURCE" -e "$BUILD" "$WORK/prefix/bin/$program" && fail "$program holds a path of the build"
done
for page in natter nattercfg ansiview; do
  out=$(MANPAGER=cat MANWIDTH=80 man -l "$WORK/prefix/share/man/man1/$page.1.gz" 2>&1)
  grep -q "^NAME" <<< "$out" || fail "man -l $page.1.gz: $out"
  grep -qi "warning" <<< "$out" && fail "man -l $page.1.gz warns: $(grep -i warning <<< "$out")"
done

# Moved after installing: nothing it needs may sit where it was built or put.
mv "$WORK/prefix" "$WORK/moved"
PREFIX=$WORK/moved
"$PREFIX/bin/natter" --version | grep -qx "natter [0-9.]*" || fail "natter --version: $("$PREFIX/bin/natter" --version)"
mkdir "$WORK/board"
cp -R "$PREFIX/share/doc/natter/samples/." "$WORK/board/"
e2e_start_server
"${TM[@]}" new-session -d -s e2e -x 80 -y 25 "$(e2e_shell "$WORK/board")"
e2e_wait_pane e2e '^\$' || fail "no shell prompt"
"${TM[@]}" send-keys -t e2e "cd $WORK/board && NATTER_SPEAKER=none $PREFIX/bin/natter /C:natter1.cfg /P:0 /T:30 /G:Y /F:Local Sysop; echo rc=\$?" Enter
e2e_wait_pane e2e 'Chatting with Local Sysop' || fail "the installed door shows no chat screen"
"${TM[@]}" send-keys -t e2e -l "installed"
e2e_wait_pane e2e '^installed' || fail "the sysop's typing is not shown"
"${TM[@]}" send-keys -t e2e Enter Escape
e2e_wait_pane e2e '^rc=' || fail "ESC did not end the installed door"
e2e_shows e2e '^rc=0' || fail "the installed door: $(e2e_screen e2e | grep rc=)"
grep -q "installed" "$WORK/board/NATTER.LOG" 2> /dev/null || fail "the chat is not in the board's log"

e2e_done "install e2e: all passed"
