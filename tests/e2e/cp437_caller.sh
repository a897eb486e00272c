#!/bin/bash
# A code page 437 ANSI terminal (as SyncTERM is), scripted for utf8_caller_test.sh:
# its standard input and output are the connection to the door. It answers the
# first cursor-position request from row 5, column 10, and any later one as a code
# page 437 terminal would after CR and two bytes (column 3); it keeps what the door
# sent in FILE and hangs up once the chat screen is drawn.
# Arguments: FILE
export LC_ALL=C
exec 4>"$1"
window=""
asked=0
while IFS= read -r -d '' -n 1 c; do
  if [ -z "$c" ]; then printf '\0' >&4; else printf '%s' "$c" >&4; fi
  window="$window$c"
  [ ${#window} -gt 64 ] && window=${window:1}
  if [[ $window == *$'\e[6n' ]]; then
    asked=$((asked + 1))
    if [ $asked = 1 ]; then printf '\e[5;10R'; else printf '\e[5;3R'; fi
  fi
  [[ $window == *"Chatting with "*"Jane Caller" ]] && break
done
