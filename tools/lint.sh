#!/usr/bin/env bash
# Checks every C and C++ file of ours against .clang-format, and runs clang-tidy
# (.clang-tidy) over every file of ours that a build compiles, a file per processor
# at once. Fails when a file is not formatted or clang-tidy finds anything.
#   tools/lint.sh [BUILD_DIR]   (default build: a configured tree, for its
#                                compile_commands.json and the rooms' include trees)
# tools/setup.sh --lint installs clang-format and clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${LINT_JOBS:-$(nproc)}

# The plain name, or the newest one with a version after it.
find_tool() {
  local name=$1 found
  found=$(command -v "$name" ||
          compgen -c "$name-" | grep -E "^$name-[0-9]+$" | sort -t- -k3 -n | tail -1 || true)
  if [ -z "$found" ]; then
    echo "$0: $name not found (tools/setup.sh --lint installs it)" >&2
    exit 2
  fi
  echo "$found"
}
clang_format=$(find_tool clang-format)
clang_tidy=$(find_tool clang-tidy)
if [ ! -f "$build/compile_commands.json" ]; then
  echo "$0: no $build/compile_commands.json: configure a build there first" >&2
  exit 2
fi

ours='^(platform|config|door|editor|tools|tests|bench|fuzz)/'
status=0

echo "-- clang-format"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files '*.cpp' '*.h' '*.c'
else
  find platform config door editor tools tests bench fuzz -name '*.cpp' -o -name '*.h' -o -name '*.c'
fi | grep -E "$ours" | tr '\n' '\0' |
  xargs -0 -n 16 -P "$jobs" "$clang_format" --dry-run --Werror || status=1

echo "-- clang-tidy"
# The files of ours the build compiles, each once.
python3 - "$build/compile_commands.json" "$PWD" "$ours" >"$build/lint-files" <<'EOF'
import json, os, re, sys
entries, root, ours = json.load(open(sys.argv[1])), sys.argv[2], re.compile(sys.argv[3])
seen = set()
for e in entries:
    path = os.path.relpath(os.path.join(e["directory"], e["file"]), root)
    if ours.search(path) and path not in seen:
        seen.add(path)
        print(path)
EOF
# Each file's findings are printed together; GCC's own warning options, which
# clang does not know, are not findings.
export clang_tidy build
tr '\n' '\0' <"$build/lint-files" |
  xargs -0 -n 1 -P "$jobs" bash -c '
    if ! out=$("$clang_tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option "$1" 2>&1)
    then
      printf "%s\n" "$out" | grep -v "warnings\? generated\.$" >&2
      exit 1
    fi' lint || status=1

[ "$status" = 0 ] && echo "formatted, and clang-tidy found nothing"
exit "$status"
