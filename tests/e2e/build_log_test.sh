#!/bin/bash
# A build that fails shows why: in a copy of the sources with a deliberate compile
# error, ./try-natter and tools/build.sh exit non-zero and print the compiler's
# message and the log's path; a build that works prints only the log's path.
# Arguments: BUILD_DIR SOURCE_DIR
set -u
SOURCE=$(cd "$2" && pwd)
source "$(dirname "$0")/lib.sh"
e2e_require tar
e2e_init build_log

mkdir "$WORK/src"
tar -C "$SOURCE" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$WORK/src" -xf -
printf '#error a deliberate mistake\n' | cat - "$SOURCE/platform/pc/pc_console.h" > "$WORK/src/platform/pc/pc_console.h"

out=$("$WORK/src/try-natter" --local < /dev/null 2>&1)
rc=$?
[ "$rc" != 0 ] || fail "try-natter went on after a failed build"
grep -q "error: #error a deliberate mistake" <<< "$out" || fail "try-natter hides the compiler's message: $out"
grep -qF "$WORK/src/build/build.log" <<< "$out" || fail "try-natter does not name its build log: $out"
grep -q "Waiting for the caller\|The chat log" <<< "$out" && fail "try-natter started the door after a failed build"

# A tree that builds: the log's path and nothing of the build's own output.
cp "$SOURCE/platform/pc/pc_console.h" "$WORK/src/platform/pc/pc_console.h"
out=$("$WORK/src/tools/build.sh" "$WORK/src/build" -DNATTER_TESTS=OFF -DNATTER_BENCH=OFF --target ansiview 2>&1)
rc=$?
[ "$rc" = 0 ] || fail "the build failed: $out"
[ "$out" = "Building in $WORK/src/build (log: $WORK/src/build/build.log)" ] || fail "a working build says more than where its log is: $out"
grep -q "Linking CXX executable ansiview" "$WORK/src/build/build.log" || fail "the log does not hold the build's output"

e2e_done "build log e2e: all passed"
