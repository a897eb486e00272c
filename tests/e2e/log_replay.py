#!/usr/bin/python3
"""Replays a chat log through pyte, a terminal emulator that honours C1 controls,
read as UTF-8 and as Latin-1: the title must stay unset and every row must show
its line's text, the door's colours aside, so that nothing in the log acted.
Usage: log_replay.py LOG"""
import re
import sys

import pyte

SGR = re.compile(r"\x1b\[[0-9;]*m")
# C1 controls that pyte plays (CSI, ST, OSC); it stops drawing a row at any other
# unprintable character, so those are drawn as U+FFFD to keep the rows comparable.
PLAYED = {"\x9b", "\x9c", "\x9d"}


def drawable(text):
    return "".join("\ufffd" if "\x80" <= c <= "\x9f" and c not in PLAYED else c for c in text)


def main():
    data = open(sys.argv[1], "rb").read()
    lines = data.split(b"\r\n")
    if lines[-1] == b"":
        lines.pop()
    bad = 0
    for encoding in ("utf-8", "latin-1"):
        text = drawable(data.decode(encoding, "replace"))
        screen = pyte.Screen(400, len(lines) + 2)
        pyte.Stream(screen).feed(text)
        if screen.title or screen.icon_name:
            print(f"FAIL: {encoding}: the log set the title to {screen.title!r}")
            bad += 1
        for row, line in enumerate(lines):
            want = SGR.sub("", drawable(line.decode(encoding, "replace"))).rstrip()
            got = screen.display[row].rstrip()
            if got != want:
                print(f"FAIL: {encoding}: row {row} shows {got!r}, the log's text is {want!r}")
                bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
