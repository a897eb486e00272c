#!/usr/bin/env python3
"""A sysop's terminal that nobody reads, timed: the door's console is a pty whose
master is not read while a caller on a socket types lines; the caller's echo is timed
as it is with the console read, and when the console is read again it must bring a
whole screen (a full redraw) holding the caller's latest line.
Usage: bench/unread_console.py BUILD_DIR SOURCE_DIR  (started by bench/compare.sh)"""
import os, pty, select, shutil, socket, statistics, subprocess, sys, tempfile, time, tty

BUILD, SOURCE = sys.argv[1], sys.argv[2]
CHARS = int(os.environ.get("CONSOLE_CHARS", "1500"))
work = tempfile.mkdtemp(prefix="natter-console-")
shutil.copy(os.path.join(SOURCE, "samples", "natter1.cfg"), work)
shutil.copy(os.path.join(SOURCE, "samples", "NATTER.ANS"), work)


def read_some(fd, timeout):
    r, _, _ = select.select([fd], [], [], timeout)
    return os.read(fd, 65536) if r else b""


def on_screen(stream, text):
    """Whether text shows once stream is drawn on an 80x25 terminal."""
    path = os.path.join(work, "console.bin")
    with open(path, "wb") as f:
        f.write(stream)
    tm = ["tmux", "-L", "natter-bench-%d" % os.getpid(), "-f", "/dev/null"]
    subprocess.run(tm + ["new-session", "-d", "-x", "80", "-y", "25", "cat '%s'; sleep 30" % path],
                   env=dict(os.environ, TERM="xterm-256color"), check=True)
    try:
        for _ in range(50):
            time.sleep(0.1)
            shown = subprocess.run(tm + ["capture-pane", "-p"], capture_output=True).stdout
            if text in shown:
                return True
        return False
    finally:
        subprocess.run(tm + ["kill-server"], capture_output=True)


def run(read_console):
    master, slave = pty.openpty()
    tty.setraw(master)
    a, b = socket.socketpair()
    env = dict(os.environ, XDG_RUNTIME_DIR=work, NATTER_SPEAKER="none", TERM="xterm-256color",
               NATTER_CONSOLE=os.ttyname(slave), NATTER_COM1="fd:%d" % b.fileno())
    door = subprocess.Popen([os.path.join(BUILD, "natter"), "/P:1", "/G:Y", "/T:30", "/F:Jane", "Caller"],
                            cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, pass_fds=(b.fileno(),))
    b.close()
    # The chat is up once the caller has had its screen; the console is read until then.
    end = time.monotonic() + 10
    got, quiet_since = b"", time.monotonic()
    console = b""
    while time.monotonic() < end:
        console += read_some(master, 0)
        chunk = read_some(a.fileno(), 0.05)
        if chunk:
            got, quiet_since = got + chunk, time.monotonic()
        elif got and time.monotonic() - quiet_since > 0.5:
            break
    delays = []
    last_line = 0
    for i in range(CHARS):
        ch = b"abcdeghijk"[i % 10:i % 10 + 1] if i % 30 != 29 else b"\r"
        if i % 30 == 0:
            last_line += 1
            text = b"L%d " % last_line
            a.send(text)
            while read_some(a.fileno(), 0.5):
                pass
        t0 = time.perf_counter()
        a.send(ch)
        if ch == b"\r":  # ends the row: moves the cursor, echoes nothing to look for
            while read_some(a.fileno(), 0.05):
                pass
            continue
        seen = b""
        while ch not in seen:
            chunk = read_some(a.fileno(), 2.0)
            if not chunk:
                break
            seen += chunk
        else:
            delays.append((time.perf_counter() - t0) * 1000)
        if read_console:
            console += read_some(master, 0)
        time.sleep(0.002)
    # Once read again, the console must show the chat as it is now: the stream it got
    # is drawn on a terminal (tmux) and the caller's latest line looked for.
    end = time.monotonic() + 3
    before = len(console)
    while time.monotonic() < end:
        chunk = read_some(master, 0.3)
        if not chunk:
            break
        console += chunk
    run.waiting_kib = (len(console) - before) / 1024
    whole = on_screen(console, b"L%d " % last_line)
    door.terminate()
    door.wait()
    return delays, whole


read_delays, whole_read = run(True)
unread_delays, whole = run(False)
print("console nobody reads (the caller types %d characters on a socket)" % CHARS)
print("  caller's echo, console read: median %.3f ms, p99 %.3f ms" %
      (statistics.median(read_delays), sorted(read_delays)[int(len(read_delays) * 0.99) - 1]))
timed = CHARS - CHARS // 30  # every 30th is Enter, which echoes no character
print("  caller's echo, console unread: median %.3f ms, p99 %.3f ms (%d of %d echoed)" %
      (statistics.median(unread_delays), sorted(unread_delays)[int(len(unread_delays) * 0.99) - 1],
       len(unread_delays), timed))
print("  console read all along shows the caller's latest line: %s" % ("yes" if whole_read else "NO"))
print("  console read again (%.0f KiB were waiting for it) shows the caller's latest line: %s" %
      (run.waiting_kib, "yes" if whole else "NO"))
shutil.rmtree(work, ignore_errors=True)
