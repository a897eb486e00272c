#!/usr/bin/env python3
"""Bytes on the caller's line with NATTER_CALLER_OUTPUT=exact and =lean, side by
side: two doors on ptys get the same chat (words, line ends, rows that wrap, the
sample configuration's full-width boxes filled and scrolling, lines from both the
caller and the sysop) and then the same 64 KiB paste. Each door's stream is played
on a terminal emulator (pyte, a VT100-class screen of 80x25), and after every step,
once both doors are quiet, the two screens are compared cell for cell as a caller
sees them: glyph, background, reverse and underline everywhere, foreground and
bold wherever there is a glyph (a space's do not show); the cursor too. Reports bytes per echoed character, per new line of a full
box (beside the cells that line changed), per pasted byte, and the verdict.
Started by bench/compare.sh; needs python3-pyte."""
import os, pty, select, shutil, subprocess, sys, tempfile, threading, time, tty

import pyte

BUILD, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
CHARS = int(os.environ.get("COMPARE_CHARS", "2000"))
PASTE = 64 * 1024
WORDS = ("well the board is quiet tonight but a few callers came by and asked about "
         "the new file areas so I told them to wait until the weekend when the uploads "
         "are sorted and the message bases are packed again").split()

work = tempfile.mkdtemp(prefix="natter-bytes-")
shutil.copy(os.path.join(SOURCE, "samples", "natter1.cfg"), work)
with open(os.path.join(work, "NATTER.ANS"), "wb") as f:
    f.write(b"\x1b[2J\x1b[1;1H\x1b[0;36mBoard chat\r\n")


def script():
    """(who, text) lines of about CHARS characters in all: the caller and the sysop
    in turn, lines of 20 to 110 characters, every one ended by Enter."""
    lines, total, n = [], 0, 0
    while total < CHARS:
        length = 20 + (n * 37) % 91
        words = []
        while len(" ".join(words)) < length:
            words.append(WORDS[(n * 7 + len(words) * 3) % len(WORDS)])
        text = " ".join(words)[:max(1, CHARS - total - 1)] + "\r"
        lines.append(("caller" if n % 2 == 0 else "sysop", text.encode()))
        total += len(text)
        n += 1
    return lines


class VtScreen(pyte.Screen):
    """pyte's screen, but with CSI r without parameters resetting the margins to the
    whole screen (and homing the cursor) as VT100s and xterm do: pyte 0.8 takes it
    for a top margin of 0 and keeps the bottom one it had."""
    def set_margins(self, top=None, bottom=None):
        if not top and bottom is None:
            self.margins = None
            self.cursor_position()
            return
        super().set_margins(top, bottom)


class Door:
    def __init__(self, output):
        self.output = output
        self.line_master, line_slave = pty.openpty()
        tty.setraw(line_slave)
        self.console_master, console_slave = pty.openpty()
        env = dict(os.environ, XDG_RUNTIME_DIR=tempfile.mkdtemp(dir=work), NATTER_SPEAKER="none",
                   TERM="xterm-256color", NATTER_CHARSET="cp437",
                   NATTER_CALLER_OUTPUT=output, NATTER_COM1=os.ttyname(line_slave),
                   NATTER_CONSOLE=os.ttyname(console_slave))
        self.proc = subprocess.Popen([os.path.join(BUILD, "natter"), "/P:1", "/G:Y", "/T:60",
                                      "/F:Bench", "Caller"], cwd=work, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self._slaves = (line_slave, console_slave)
        threading.Thread(target=self._drain_console, daemon=True).start()
        self.screen = VtScreen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.bytes = 0
        self.pieces = []

    def _drain_console(self):
        try:
            while os.read(self.console_master, 65536):
                pass
        except OSError:
            pass

    def take(self, quiet=0.004, limit=10.0):
        """Reads what the door sends until it has been quiet a moment; the bytes."""
        got = b""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            r, _, _ = select.select([self.line_master], [], [], quiet)
            if not r:
                break
            chunk = os.read(self.line_master, 65536)
            if not chunk:
                break
            got += chunk
        self.bytes += len(got)
        self.stream.feed(got.decode("cp437"))
        self.pieces.append(got)
        return got

    def type(self, who, data):
        os.write(self.line_master if who == "caller" else self.console_master, data)

    def paste(self, data):
        """Sends data as fast as the door takes it, reading all the while; then waits
        until it is quiet. The bytes the door sent meanwhile."""
        start, sent = self.bytes, 0
        os.set_blocking(self.line_master, False)
        got = b""
        while True:
            w = [self.line_master] if sent < len(data) else []
            r, w, _ = select.select([self.line_master], w, [], 0.5 if sent >= len(data) else 5)
            if not r and not w:
                break
            if w:
                try:
                    sent += os.write(self.line_master, data[sent:sent + 4096])
                except BlockingIOError:
                    pass
            if r:
                try:
                    chunk = os.read(self.line_master, 65536)
                except BlockingIOError:
                    continue
                if not chunk:
                    break
                got += chunk
        os.set_blocking(self.line_master, True)
        self.bytes += len(got)
        self.stream.feed(got.decode("cp437"))
        return self.bytes - start

    def cells(self):
        """Each cell as a caller sees it: glyph and colours, but for a space's
        foreground and boldness, which do not show."""
        rows = []
        for y in range(self.screen.lines):
            line = self.screen.buffer[y]
            cells = []
            for x in range(self.screen.columns):
                c = line[x]
                blank = c.data == " " and not c.reverse
                cells.append((c.data, c.bg, c.reverse, c.italics, c.underscore, c.strikethrough)
                             + (() if blank and not c.underscore else (c.fg, c.bold)))
            rows.append(cells)
        return rows, (self.screen.cursor.y, self.screen.cursor.x)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        for fd in (self.line_master, self.console_master) + self._slaves:
            os.close(fd)


def differing(a, b):
    """Cells that differ between two screens (cells, cursor) and whether the cursors do."""
    n = sum(1 for ra, rb in zip(a[0], b[0]) for ca, cb in zip(ra, rb) if ca != cb)
    return n, a[1] != b[1]


doors = {o: Door(o) for o in ("exact", "lean")}
time.sleep(0.3)
for d in doors.values():
    d.take(quiet=0.3)
    d.bytes = 0  # the chat screen drawn at the start is not the chat's
mismatches = []
step = 0
typed = 0
new_line = {o: [] for o in doors}
changed_cells = []


def settle(who, data, note):
    """One keystroke (or paste) to both doors; compares the screens once both are quiet."""
    global step
    before = doors["exact"].cells()
    sent = {}
    for d in doors.values():
        d.type(who, data)
    for o, d in doors.items():
        sent[o] = len(d.take())
    after = {o: d.cells() for o, d in doors.items()}
    n, cursor = differing(after["exact"], after["lean"])
    if n or cursor:
        # A door may not be through yet: only what is still there once both have
        # been quiet a while counts.
        for o, d in doors.items():
            sent[o] += len(d.take(quiet=0.2))
        after = {o: d.cells() for o, d in doors.items()}
        n, cursor = differing(after["exact"], after["lean"])
    if n or cursor:
        mismatches.append((step, note, n, cursor))
    step += 1
    return sent, differing(before, after["exact"])[0]


for who, text in script():
    for i in range(len(text)):
        ch = text[i:i + 1]
        sent, changed = settle(who, ch, "%s %r" % (who, ch))
        typed += 1
        # A line end that scrolls a full box rewrites most of its rows.
        if ch == b"\r" and changed > 200:
            for o in doors:
                new_line[o].append(sent[o])
            changed_cells.append(changed)

chat_bytes = {o: d.bytes for o, d in doors.items()}
paste = bytes(b"abcdeghijklnopqrstuvwxyz"[i % 24] if i % 70 != 69 else 13 for i in range(PASTE))
paste_bytes = {}
for o, d in doors.items():
    paste_bytes[o] = d.paste(paste)
n, cursor = differing(doors["exact"].cells(), doors["lean"].cells())
if n or cursor:
    mismatches.append((step, "after the paste", n, cursor))
    if os.environ.get("COMPARE_SHOW"):
        for o, d in doors.items():
            print(o); print("\n".join(d.screen.display))
if os.environ.get("COMPARE_DUMP"):
    import pickle
    with open(os.environ["COMPARE_DUMP"], "wb") as f:
        pickle.dump({o: d.pieces for o, d in doors.items()}, f)
for d in doors.values():
    d.stop()
shutil.rmtree(work, ignore_errors=True)

print("the caller's line, exact and lean (%d characters of chat, %d new lines of a full box, a 64 KiB paste)"
      % (typed, len(changed_cells)))
print("%-6s %14s %14s %18s %14s" % ("stream", "bytes/char", "bytes/new line", "cells changed/line", "bytes/pasted"))
for o in doors:
    per_line = sum(new_line[o]) / len(new_line[o]) if new_line[o] else float("nan")
    cells = sum(changed_cells) / len(changed_cells) if changed_cells else float("nan")
    print("%-6s %14.2f %14.1f %18.1f %14.2f" % (o, chat_bytes[o] / typed, per_line, cells, paste_bytes[o] / PASTE))
if mismatches:
    print("emulator (pyte 80x25): the screens differ at %d of %d steps; first: step %d (%s), %d cells%s"
          % (len(mismatches), step + 1, mismatches[0][0], mismatches[0][1], mismatches[0][2],
             ", and the cursor" if mismatches[0][3] else ""))
    sys.exit(1)
print("emulator (pyte 80x25): the same screen, cell for cell in every colour that shows, cursor included, after each of %d steps" % (step + 1))
