#!/usr/bin/env python3
"""A caller who stops reading, timed: a telnet caller with a 2 KiB receive window
sends 3000 lines and reads nothing back while the sysop types on a terminal (a pty).
Prints how long each sysop key takes to show on the sysop's screen, the door's peak
memory during the stall, whether what the door kept for the caller arrives in order
once the caller reads again, and how long ESC takes to end the door.
Usage: bench/stalled_caller.py BUILD_DIR SOURCE_DIR  (started by bench/compare.sh)"""
import os, pty, re, select, shutil, socket, statistics, subprocess, sys, tempfile, time, tty

BUILD, SOURCE = sys.argv[1], sys.argv[2]
KEYS = b"QXZWKJ" * 5  # letters the caller's lines ("line N") and the clock never hold

work = tempfile.mkdtemp(prefix="natter-stall-")
shutil.copy(os.path.join(SOURCE, "samples", "natter1.cfg"), work)
shutil.copy(os.path.join(SOURCE, "samples", "NATTER.ANS"), work)
probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()

master, slave = pty.openpty()
tty.setraw(master)
env = dict(os.environ, XDG_RUNTIME_DIR=work, NATTER_SPEAKER="none", TERM="xterm-256color",
           NATTER_CONSOLE=os.ttyname(slave), NATTER_COM1="listen:%d" % port)
door = subprocess.Popen([os.path.join(BUILD, "natter"), "/P:1", "/G:Y", "/T:30", "/F:Jane", "Caller"],
                        cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=open(os.path.join(work, "stderr"), "wb"))


def screen(timeout):
    """What the door drew on the sysop's terminal within timeout seconds."""
    r, _, _ = select.select([master], [], [], timeout)
    return os.read(master, 65536) if r else b""


caller = socket.socket()
caller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
for _ in range(200):
    try:
        caller.connect(("127.0.0.1", port))
        break
    except OSError:
        screen(0.05)
caller.setblocking(False)
lines = b"".join(b"line %d\r" % n for n in range(1, 3001))
sent = 0
# The caller sends as the door takes it and never reads; the sysop's screen is read
# all along so that only the caller's side is stalled. The keys are timed once the
# caller's lines show in the chat, while the door is still working through them.
shown = b""
chat_at = None
end = time.monotonic() + 15
while time.monotonic() < end:
    try:
        sent += caller.send(lines[sent:sent + 4096]) if sent < len(lines) else 0
    except BlockingIOError:
        pass
    except OSError:
        break
    if chat_at is None:
        shown = (shown + screen(0.01))[-4096:]
        if b"line" in shown:  # the caller's lines show in the chat
            chat_at = time.monotonic()
    else:
        screen(0.01)
        if time.monotonic() - chat_at > 0.2:
            break
if chat_at is None:
    sys.exit("the chat screen never showed: " + repr(shown[-300:]) + " " +
             open(os.path.join(work, "stderr"), "rb").read().decode(errors="replace"))

delays = []
for key in KEYS:
    t0 = time.perf_counter()
    os.write(master, bytes([key]))
    seen = b""
    while time.perf_counter() - t0 < 2:
        seen += screen(0.05)
        if bytes([key]) in seen:
            delays.append((time.perf_counter() - t0) * 1000)
            break
    try:
        sent += caller.send(lines[sent:sent + 4096]) if sent < len(lines) else 0
    except BlockingIOError:
        pass
    screen(0.03)

with open("/proc/%d/status" % door.pid) as f:
    peak = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))

# The caller reads again: its own lines come back echoed, in the order typed.
got = b""
end = time.monotonic() + 3
while time.monotonic() < end:
    r, _, _ = select.select([caller, master], [], [], 0.1)
    if caller in r:
        try:
            chunk = caller.recv(65536)
        except BlockingIOError:
            chunk = b""
        if not chunk and caller in r:
            break
        got += chunk
    if master in r:
        screen(0)
# A scrolling box redraws the rows it keeps, so each line is judged where it first shows.
numbers = [int(n) for n in re.findall(rb"line (\d+)", re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", got))]
firsts = list(dict.fromkeys(numbers))
in_order = all(b > a for a, b in zip(firsts, firsts[1:]))

t0 = time.perf_counter()
os.write(master, b"\x1b")
while door.poll() is None and time.perf_counter() - t0 < 5:
    screen(0.01)
esc_ms = (time.perf_counter() - t0) * 1000 if door.poll() is not None else float("nan")
if door.poll() is None:
    door.kill()
door.wait()

print("stalled caller (2 KiB window, %d of %d bytes of lines taken, nothing read)" % (sent, len(lines)))
if delays:
    print("  sysop's keys on the sysop's screen: %d of %d shown, median %.1f ms, max %.1f ms" %
          (len(delays), len(KEYS), statistics.median(delays), max(delays)))
else:
    print("  sysop's keys on the sysop's screen: none of %d shown" % len(KEYS))
if os.environ.get("STALL_VERBOSE"):
    print("  key delays (ms):", " ".join("%.1f" % d for d in delays))
print("  door's peak memory during the stall: %.2f MiB" % (peak / 1024))
print("  caller reading again: %d of its lines echoed back, %s" %
      (len(firsts), "in order" if in_order else "OUT OF ORDER"))
print("  ESC to the door having ended: %.1f ms" % esc_ms)
shutil.rmtree(work, ignore_errors=True)
