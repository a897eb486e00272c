#!/usr/bin/env bash
# Checks that every include between our rooms runs downwards, so that the tree
# keeps showing the architecture. A room is a folder; its rank says what it may
# include: only rooms of a lower rank, and itself. The build holds every room to
# it (a library per room, each seeing and linking only the rooms below it;
# tests/rooms_test.sh shows it refusing); this script says it in one place.
#   tools/check-layers.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# The room of a file: its folder, with the door's own files told apart (its
# state and log sit under every room, its main above them all).
room() {
  case $1 in
    door/main.cpp) echo door-main ;;
    door/*/*) dirname "$1" ;;
    door/*) echo door-state ;;
    *) dirname "$1" ;;
  esac
}
rank() {
  case $1 in
    platform) echo 0 ;;
    platform/pc) echo 1 ;;
    platform/console | platform/sound) echo 2 ;;
    config) echo 3 ;;
    door-state) echo 4 ;;
    door/line) echo 5 ;;
    door/screens) echo 6 ;;
    door/intake) echo 7 ;;
    door/session) echo 8 ;;
    door-main) echo 9 ;;
    editor | tools) echo 10 ;;
    *) echo "$0: no rank for the room $1" >&2; exit 2 ;;
  esac
}

bad=0
while IFS= read -r file; do
  from=$(room "$file")
  while IFS= read -r target; do
    to=$(room "$target")
    [ "$from" = "$to" ] && continue
    if [ "$(rank "$to")" -ge "$(rank "$from")" ]; then
      echo "$file includes $target: $to is not below $from" >&2
      bad=1
    fi
    # The two programs share only the configuration.
    case "$from:$to" in editor*:door* | door*:editor*)
      echo "$file includes $target: the door and the editor share only config/" >&2
      bad=1 ;;
    esac
  done < <(sed -n 's/^#include "\([a-z_/]*\.h\)".*/\1/p' "$file")
done < <(find platform config door editor tools -name '*.cpp' -o -name '*.h' | sort)
[ "$bad" = 0 ] && echo "every include runs downwards"
exit "$bad"
