#!/usr/bin/env python3
"""The door's peak resident memory through a chat (600 characters typed by the
caller on a pty, a line end every 50), and what each mapped file costs resident,
from /proc/PID/smaps, with the speaker setting given (none: unset, the default).
Usage: bench/chat_memory.py NATTER SOURCE_DIR [NATTER_SPEAKER]"""
import os, pty, re, shutil, subprocess, sys, tempfile, threading, time, tty

natter, source = os.path.abspath(sys.argv[1]), sys.argv[2]
work = tempfile.mkdtemp(prefix="natter-memory-")
shutil.copy(os.path.join(source, "samples", "natter1.cfg"), work)
with open(os.path.join(work, "NATTER.ANS"), "wb") as f:
    f.write(b"\x1b[2J\x1b[1;1H\x1b[0;36mBoard chat\r\n")
line_master, line_slave = pty.openpty()
tty.setraw(line_slave)
console_master, console_slave = pty.openpty()
env = dict(os.environ, XDG_RUNTIME_DIR=work, TERM="xterm-256color",
           NATTER_COM1=os.ttyname(line_slave), NATTER_CONSOLE=os.ttyname(console_slave))
env.pop("NATTER_SPEAKER", None)
if len(sys.argv) > 3:
    env["NATTER_SPEAKER"] = sys.argv[3]
door = subprocess.Popen([natter, "/P:1", "/G:Y", "/T:60", "/F:Bench", "Caller"], cwd=work, env=env,
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def drain(fd):
    try:
        while os.read(fd, 65536):
            pass
    except OSError:
        pass


for fd in (line_master, console_master):
    threading.Thread(target=drain, args=(fd,), daemon=True).start()
time.sleep(0.5)
text = b"hello there sysop, how are you "
for i in range(600):
    os.write(line_master, b"\r" if i % 50 == 49 else text[i % len(text):i % len(text) + 1])
    time.sleep(0.002)
time.sleep(0.3)
rss, current = {}, None
with open("/proc/%d/smaps" % door.pid) as f:
    for row in f:
        fields = row.split()
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", row):
            current = os.path.basename(fields[5]) if len(fields) > 5 else "[anonymous]"
        elif fields[0] == "Rss:":
            rss[current] = rss.get(current, 0) + int(fields[1])
with open("/proc/%d/status" % door.pid) as f:
    peak = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))
door.terminate()
door.wait()
shutil.rmtree(work, ignore_errors=True)
print("peak %.2f MiB; resident KiB: " % (peak / 1024) +
      ", ".join("%s %d" % kv for kv in sorted(rss.items(), key=lambda kv: -kv[1]) if kv[1] >= 8))
