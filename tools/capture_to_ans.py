#!/usr/bin/env python3
"""Turns a tmux pane capture (capture-pane -p -e: UTF-8 text with colour
sequences) into a DOS screen file: code page 437, every row placed with ESC[row H
and every colour change written as the PC's ANSI driver reads it (1 for a bright
foreground, 5 for a bright background), so that a renderer of ANSI art such as
ansilove draws the cells the terminal showed.

    capture_to_ans.py [--rows N] < capture.txt > screen.ans
"""
import argparse
import re
import sys

# The CP437 glyphs of the control range and 127, as terminals show them.
LOW_GLYPHS = ("\u0000☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼")
TO_CP437 = {ch: i for i, ch in enumerate(LOW_GLYPHS) if i}
TO_CP437["⌂"] = 0x7F
for code in list(range(0x20, 0x7F)) + list(range(0x80, 0x100)):
    TO_CP437.setdefault(bytes([code]).decode("cp437"), code)
TO_CP437["\u00a0"] = 0xFF

SGR = re.compile(r"\x1b\[([0-9;:]*)m")
OTHER_ESCAPE = re.compile(r"\x1b(\[[0-9;?]*[A-Za-z]|\(.|[=>])")


class Pen:
    def __init__(self):
        self.reset()

    def reset(self):
        self.fg, self.bg = 7, 0  # ANSI numbering, 8 to 15 bright
        self.bold = self.blink = self.reverse = False

    def apply(self, params):
        codes = [int(p) if p else 0 for p in re.split("[;:]", params)] if params else [0]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                self.reset()
            elif c == 1:
                self.bold = True
            elif c == 22:
                self.bold = False
            elif c == 5:
                self.blink = True
            elif c == 25:
                self.blink = False
            elif c == 7:
                self.reverse = True
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37:
                self.fg = c - 30
            elif 90 <= c <= 97:
                self.fg = c - 90 + 8
            elif c == 39:
                self.fg = 7
            elif 40 <= c <= 47:
                self.bg = c - 40
            elif 100 <= c <= 107:
                self.bg = c - 100 + 8
            elif c == 49:
                self.bg = 0
            elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                if codes[i + 2] < 16:
                    if c == 38:
                        self.fg = codes[i + 2]
                    else:
                        self.bg = codes[i + 2]
                i += 2
            i += 1

    def cell(self):
        fg = self.fg | (8 if self.bold else 0)
        bg = self.bg | (8 if self.blink else 0)
        if self.reverse:
            fg, bg = bg, fg
        return fg, bg


def rows_of(text):
    pen = Pen()
    rows = []
    for line in text.split("\n"):
        cells = []
        pos = 0
        while pos < len(line):
            m = SGR.match(line, pos)
            if m:
                pen.apply(m.group(1))
                pos = m.end()
                continue
            m = OTHER_ESCAPE.match(line, pos)
            if m:
                pos = m.end()
                continue
            cells.append((TO_CP437.get(line[pos], ord("?")), pen.cell()))
            pos += 1
        rows.append(cells)
    return rows


def to_ans(rows):
    out = bytearray(b"\x1b[0m")
    for number, cells in enumerate(rows, 1):
        out += b"\x1b[%dH" % number
        have = None
        for ch, (fg, bg) in cells[:80]:
            if (fg, bg) != have:
                codes = ["0", str(30 + (fg & 7)), str(40 + (bg & 7))]
                if fg & 8:
                    codes.append("1")
                if bg & 8:
                    codes.append("5")
                out += b"\x1b[" + ";".join(codes).encode() + b"m"
                have = (fg, bg)
            out.append(ch)
    out += b"\x1b[0m"
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, help="keep only the first ROWS rows")
    args = parser.parse_args()
    text = sys.stdin.buffer.read().decode("utf-8", "replace")
    rows = rows_of(text.rstrip("\n"))
    if args.rows is not None:
        rows = rows[: args.rows]
    sys.stdout.buffer.write(to_ans(rows))


if __name__ == "__main__":
    main()
