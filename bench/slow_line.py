#!/usr/bin/env python3
"""A 9600 bps caller: the door's line is a loopback socket whose far end this script
reads at 960 bytes a second (a pacing relay, with small socket buffers so that the
door feels the line fill as it would a modem's), while the caller and the sysop each
type 5 characters a second (words, and an Enter now and then). For each keystroke it
reports the time until the caller's screen shows it: the caller's own echo and the
sysop's key, with NATTER_CALLER_OUTPUT=exact and lean.

"Shows it": the door's console is taken as the truth, since it is drawn at once on
a local terminal. Both screens are emulated (pyte); a keystroke is seen when the
caller's screen, letters only, equals what the console showed once the key was on
it, or any later picture of the console. A key that changes no letter before the
next key is typed (a space, an Enter that scrolls nothing) is not timed. Run with a
python3 that has pyte (Debian's python3-pyte).
Usage: bench/slow_line.py BUILD_DIR SOURCE_DIR   (SLOW_LINE_S, SLOW_LINE_BPS)"""
import fcntl, os, pty, select, shutil, socket, statistics, struct, subprocess, sys, tempfile, termios, time

import pyte

BUILD, SOURCE = sys.argv[1], sys.argv[2]
SECONDS = float(os.environ.get("SLOW_LINE_S", "40"))
BYTES_PER_S = int(os.environ.get("SLOW_LINE_BPS", "9600")) // 10
TYPED_PER_S = 5.0
CALLER_TEXT = "well hello there sysop how are the files today and what is new on the board\r"
SYSOP_TEXT = "HELLO THERE CALLER THE NEW UPLOADS ARE IN AND THE FILES ARE FINE TODAY\r"


def letters(screen):
    """The screen's letters, all else blank: colours, frames and glyph sets apart."""
    return "\n".join("".join(c if c.isalpha() else " " for c in row) for row in screen.display)


def run(output):
    work = tempfile.mkdtemp(prefix="natter-slow-line-")
    run_dir = os.path.join(work, "run")
    os.mkdir(run_dir, 0o700)
    shutil.copy(os.path.join(SOURCE, "samples", "natter1.cfg"), work)
    shutil.copy(os.path.join(SOURCE, "samples", "NATTER.ANS"), work)
    # The door's console: a pty of 80x25, its picture emulated here.
    # Above descriptor 3, which the line is handed down on.
    pair = pty.openpty()
    cm, cs = (fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in pair)
    for fd in pair:
        os.close(fd)
    fcntl.ioctl(cs, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    # The caller's line: a loopback connection with small buffers at both ends.
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    far = socket.create_connection(srv.getsockname())
    door_end, _ = srv.accept()
    srv.close()
    door_end.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 2048)
    far.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    for s in (far, door_end):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    os.dup2(door_end.fileno(), 3, inheritable=True)
    env = dict(os.environ, XDG_RUNTIME_DIR=run_dir, NATTER_RUN_DIR=run_dir, NATTER_COM1="fd:3",
               NATTER_CONSOLE=os.ttyname(cs), NATTER_CALLER_OUTPUT=output, NATTER_SPEAKER="none",
               TERM="xterm-256color", LANG="C.UTF-8")
    door = subprocess.Popen([os.path.join(BUILD, "natter"), "/P:1", "/G:Y", "/T:60", "/B:9600", "/F:Slow",
                             "Caller"], cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, "stderr"), "wb"), pass_fds=(3,))
    os.close(3)
    door_end.close()
    far.setblocking(False)

    console = pyte.Screen(80, 25)
    console_stream = pyte.ByteStream(console)
    caller = pyte.Screen(80, 25)
    caller_stream = pyte.Stream(caller)
    states = []        # (time, letters) of each new picture of the console
    state_index = {}   # letters -> the first picture that showed them
    keys = []          # [who, typed at, console picture index or None, seen at or None]
    seen_upto = -1     # the latest console picture the caller's screen has matched
    start = time.monotonic()
    delivered = 0
    caller_i = sysop_i = 0
    received = 0
    typing = None  # once the start-up screen has gone down the line and it is quiet
    quiet_since = start

    def console_changed(now):
        text = letters(console)
        if states and states[-1][1] == text:
            return
        states.append((now, text))
        state_index.setdefault(text, len(states) - 1)
        # The picture a key made is the first change after it, unless another key
        # came first: a space or an Enter that changes no letter is not timed.
        for k in keys:
            if k[2] is None and k[1] <= now:
                k[2] = len(states) - 1 if k is keys[-1] else -1

    while True:
        now = time.monotonic()
        if typing is None and now - quiet_since >= 1.0 and now - start >= 3.0:
            typing = now
            next_caller, next_sysop = now, now + 0.5 / TYPED_PER_S
            end = now + SECONDS
            bytes_at_start = received
        if typing is None:
            end = next_caller = next_sysop = float("inf")
        elif now >= end and all(k[3] is not None for k in keys if k[2] is not None and k[2] >= 0):
            break
        if now >= end + 15 or now - start > 60 + SECONDS:
            break
        if now < end and now >= next_caller:
            far.send(CALLER_TEXT[caller_i % len(CALLER_TEXT)].encode())
            keys.append(["caller", now, None, None])
            caller_i += 1
            next_caller += 1 / TYPED_PER_S
        if now < end and now >= next_sysop:
            os.write(cm, SYSOP_TEXT[sysop_i % len(SYSOP_TEXT)].encode())
            keys.append(["sysop", now, None, None])
            sysop_i += 1
            next_sysop += 1 / TYPED_PER_S
        r, _, _ = select.select([cm], [], [], 0.002)
        if r:
            try:
                console_stream.feed(os.read(cm, 65536))
            except OSError:
                break
            console_changed(time.monotonic())
        # The line gives the caller what 9600 bps carries by now, no more.
        allowance = int((time.monotonic() - start) * BYTES_PER_S) - delivered
        if allowance > 0:
            try:
                chunk = far.recv(min(allowance, 4096))
            except BlockingIOError:
                chunk = None
                # An idle line does not save up: the next byte still takes its time.
                delivered = int((time.monotonic() - start) * BYTES_PER_S)
            if chunk == b"":
                break
            if chunk:
                quiet_since = time.monotonic()
                delivered += len(chunk)
                received += len(chunk)
                caller_stream.feed(chunk.decode("cp437"))
                j = state_index.get(letters(caller))
                if j is not None and j > seen_upto:
                    seen_upto = j
                    t = time.monotonic()
                    for k in keys:
                        if k[3] is None and k[2] is not None and 0 <= k[2] <= j:
                            k[3] = t
    door.terminate()
    try:
        door.wait(timeout=10)
    except subprocess.TimeoutExpired:
        door.kill()
        door.wait()
    far.close()
    os.close(cm)
    os.close(cs)
    shutil.rmtree(work, ignore_errors=True)
    rows = []
    per_key = (received - bytes_at_start) / max(1, len(keys)) if typing is not None else float("nan")
    for who in ("caller", "sysop"):
        mine = [k for k in keys if k[0] == who and k[2] != -1]
        delays = sorted((k[3] - k[1]) * 1000 for k in mine if k[3] is not None)
        missed = len(mine) - len(delays)
        rows.append((who, len(mine), delays, missed, per_key))
    return rows


print("a %d bps line (%d bytes a second each way), the caller and the sysop typing %g characters "
      "a second each for %gs: typed to seen on the caller's screen" % (BYTES_PER_S * 10, BYTES_PER_S,
                                                                      TYPED_PER_S, SECONDS))
print("%-6s %-8s %6s %9s %9s %9s %7s %10s" % ("output", "typist", "timed", "median", "p99", "worst", "unseen",
                                             "bytes/key"))
for output in ("exact", "lean"):
    for who, n, delays, missed, per_key in run(output):
        if delays:
            p99 = delays[min(len(delays) - 1, int(round(0.99 * (len(delays) - 1))))]
            print("%-6s %-8s %6d %7.0fms %7.0fms %7.0fms %7d %10.1f" % (
                output, who, n, statistics.median(delays), p99, delays[-1], missed, per_key))
        else:
            print("%-6s %-8s %6d %9s %9s %9s %7d %10.1f" % (output, who, n, "-", "-", "-", missed, per_key))
