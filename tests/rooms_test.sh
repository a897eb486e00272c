#!/usr/bin/env bash
# The build keeps the rooms apart: a room compiled as the build compiles it finds
# no header of a room above it (or beside it), and an object linked as a room's
# objects are linked finds no function of a room above it. Each refusal is paired
# with the same attempt one room higher succeeding, so a broken compiler call
# cannot pass for a refusal.
#   tests/rooms_test.sh CXX ROOM_VIEWS [LINK_FLAG...]
set -uo pipefail
cxx=$1 views=$2
shift 2
link_flags=("$@")
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failed=0

fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# ROOM HEADER yes|no: whether the header compiles in the room's include tree.
include_case() {
  local room=$1 header=$2 expect=$3
  printf '#include "%s"\n' "$header" >"$work/include.cpp"
  if "$cxx" -std=c++20 -fsyntax-only -I"$views/$room" "$work/include.cpp" 2>"$work/include.err"; then
    [ "$expect" = yes ] || fail "$room includes $header"
  elif [ "$expect" = yes ]; then
    fail "$room cannot include $header: $(head -3 "$work/include.err")"
  elif ! grep -qE "No such file or directory|file not found" "$work/include.err"; then
    fail "$room including $header fails for another reason: $(head -3 "$work/include.err")"
  fi
}

while read -r room header expect; do
  include_case "$room" "$header" "$expect"
done <<'EOF'
natter_platform platform/write_all.h yes
natter_platform platform/pc/clock.h no
natter_platform_pc platform/pc/clock.h yes
natter_platform_pc platform/console/terminal.h no
natter_platform_pc platform/sound/speaker.h no
natter_platform_console platform/console/terminal.h yes
natter_platform_console platform/sound/speaker.h no
natter_platform_sound platform/sound/speaker.h yes
natter_platform_sound platform/console/terminal.h no
natter_platform_sound config/configuration.h no
natter_config config/configuration.h yes
natter_config door/door_state.h no
natter_config editor/editor_state.h no
natter_door door/door_state.h yes
natter_door door/line/serial_kit.h no
natter_door_line door/line/serial_kit.h yes
natter_door_line door/screens/output.h no
natter_door_screens door/screens/output.h yes
natter_door_screens door/intake/paging.h no
natter_door_intake door/intake/paging.h yes
natter_door_intake door/session/door.h no
natter_door_session door/session/door.h yes
natter_door_session editor/editor_state.h no
natter_editor editor/editor_state.h yes
natter_editor door/door_state.h no
natter_editor door/screens/output.h no
EOF

# An object that calls FUNCTION (declared by hand, as an upward call would have
# to be), linked as ROOM is: yes when it links.
link_case() {
  local room=$1 declaration=$2 call=$3 expect=$4
  cat >"$work/call.cpp" <<EOF
namespace natter {
struct DoorState;
$declaration;
}  // namespace natter
int main(int argc, char** argv) {
  // Never taken, but the linker must still find the function.
  if (argc > 1000) return static_cast<int>($call);
  return 0;
}
EOF
  mapfile -t inputs <"$views/$room.link"
  if ! "$cxx" -std=c++20 -c "$work/call.cpp" -o "$work/call.o" "${link_flags[@]}" 2>"$work/link.err"; then
    fail "the call object does not compile: $(head -3 "$work/link.err")"
    return
  fi
  if "$cxx" "$work/call.o" -o "$work/call" "${link_flags[@]}" "${inputs[@]}" 2>"$work/link.err"; then
    [ "$expect" = yes ] || fail "an object linked as $room calls $call"
  elif [ "$expect" = yes ]; then
    fail "an object linked as $room cannot call $call: $(head -5 "$work/link.err")"
  elif ! grep -q "undefined reference" "$work/link.err"; then
    fail "linking $call as $room fails for another reason: $(head -5 "$work/link.err")"
  fi
}

page='bool PageSysop(DoorState& s)'
page_call='natter::PageSysop(*reinterpret_cast<natter::DoorState*>(argv))'
link_case natter_door_intake "$page" "$page_call" yes
link_case natter_door_screens "$page" "$page_call" no
link_case natter_editor "$page" "$page_call" no

[ "$failed" = 0 ] && echo "every upward include and call is refused"
exit "$failed"
