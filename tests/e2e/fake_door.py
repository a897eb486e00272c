#!/usr/bin/python3
"""A hostile local user's fake door: it listens where a sysop's console client
may look and notes everything a client gives it (connections, bytes, passed
descriptors) in a log, after drawing a password prompt as the real attack did.

  fake_door.py SOCKET LOG [stuck]

With "stuck" it never accepts and fills its backlog first, so that a blocking
connect would wait for good. The log gets "listening" once the socket is up;
LOG.pid holds its process id.
"""
import array
import os
import socket
import sys
import time

path, log = sys.argv[1], sys.argv[2]
stuck = len(sys.argv) > 3 and sys.argv[3] == "stuck"
with open(log + ".pid", "w") as f:
    f.write("%d\n" % os.getpid())


def note(line):
    with open(log, "a") as f:
        f.write(line + "\n")


server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
os.chmod(path, 0o777)
if stuck:
    server.listen(0)
    fillers = []
    for _ in range(8):
        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        c.setblocking(False)
        try:
            c.connect(path)
        except OSError:
            break
        fillers.append(c)
    note("listening")
    time.sleep(3600)
    sys.exit(0)

server.listen(8)
note("listening")
while True:
    conn, _ = server.accept()
    note("connected")
    # What the real door's first words look like, then a prompt for a password.
    prompt = b"Password: "
    conn.sendall(b"L\0\0\0\0" + b"O" + len(prompt).to_bytes(4, "big") + prompt)
    conn.settimeout(3)
    try:
        while True:
            fds = array.array("i")
            data, ancillary, _, _ = conn.recvmsg(65536, socket.CMSG_SPACE(16 * fds.itemsize))
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                    fds.frombytes(payload[: len(payload) - len(payload) % fds.itemsize])
            if fds:
                note("descriptors %d" % len(fds))
            if not data:
                break
            note("bytes %d" % len(data))
    except OSError:
        pass
    conn.close()
