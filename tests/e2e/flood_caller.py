#!/usr/bin/env python3
"""A caller on a pty that types fast and reads everything sent back.

Starts the door's command line with the pty as its standard input/output and a
session of its own, copies what the door sends to SEEN, and once the file GO
exists types BYTES bytes of text in chunks, writing only when the line takes
them and reading all the while, as a caller's terminal does. Writes DONE when
every byte has been taken. Usage: flood_caller.py SEEN GO DONE BYTES -- COMMAND...
"""
import os
import pty
import selectors
import subprocess
import sys

seen_path, go, done, total = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
command = sys.argv[sys.argv.index("--") + 1:]
master, slave = pty.openpty()
tty = os.ttyname(slave)
os.chmod(tty, 0o666)  # the door runs as the board's user
door = subprocess.Popen(command, stdin=slave, stdout=slave, start_new_session=True)
os.close(slave)
os.set_blocking(master, False)
text = (b"the quick brown fox jumps over the lazy dog\r" * (total // 44 + 1))[:total]
sent = 0
sel = selectors.DefaultSelector()
with open(seen_path, "wb", buffering=0) as seen:
    while door.poll() is None:
        flooding = os.path.exists(go) and sent < total
        sel.register(master, selectors.EVENT_READ | (selectors.EVENT_WRITE if flooding else 0))
        events = sel.select(0.2)
        sel.unregister(master)
        for _, mask in events:
            if mask & selectors.EVENT_READ:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if not data:
                    sys.exit(0)
                seen.write(data)
            if mask & selectors.EVENT_WRITE and flooding:
                try:
                    sent += os.write(master, text[sent:sent + 4096])
                except BlockingIOError:
                    pass
                if sent >= total:
                    open(done, "w").close()
