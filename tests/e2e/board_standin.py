#!/usr/bin/env python3
"""A stand-in for a Linux board's door launcher, for the board recipes' tests.

It answers one telnet caller on --port the way boards do (offers WILL ECHO and
WILL SGA, takes the telnet commands out of what the caller sends and doubles
byte 255 in what it sends back), writes the drop file from --drop-template to
--drop-file, and runs the door's command line, handing the caller over one of
the boards' ways (--hand-over):

  pty       the door's standard input/output is a pty (Synchronet's and
            Mystic's standard I/O doors, ENiGMA's io: stdio)
  passthru  the door inherits one end of a socket pair whose number the drop
            file and the command line name; the board keeps the telnet layer
            (Synchronet's socket doors)
  server    a temporary TCP server on the loopback address whose port the
            command line names; the door connects to it, and its standard
            input/output is a pty nobody reads (ENiGMA's io: socket)

"{handle}", "{srvPort}", "{dropFilePath}" and "{node}" in the drop file and the
arguments are filled in as the boards fill in theirs. When the door has ended,
the board greets the caller again and writes the next line the caller types to
--answer-file: the proof that the door left the caller connected.
"""
import argparse
import os
import pty
import selectors
import socket
import subprocess
import sys

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA = 1, 3


class TelnetFilter:
    """Takes telnet commands out of the caller's bytes; CR NUL becomes CR."""

    def __init__(self):
        self.state = "data"
        self.last_cr = False

    def feed(self, data):
        out = bytearray()
        for b in data:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                elif b == 0 and self.last_cr:
                    pass
                else:
                    out.append(b)
                self.last_cr = b == 13
            elif self.state == "iac":
                if b == IAC:
                    out.append(b)
                    self.state = "data"
                elif b in (DO, DONT, WILL, WONT):
                    self.state = "option"
                elif b == SB:
                    self.state = "sb"
                else:
                    self.state = "data"
            elif self.state == "option":
                self.state = "data"
            elif self.state == "sb":
                if b == IAC:
                    self.state = "sb-iac"
            elif self.state == "sb-iac":
                self.state = "data" if b == SE else "sb"
        return bytes(out)


def escape(data):
    return data.replace(b"\xff", b"\xff\xff")


def fill(text, values):
    for key, value in values.items():
        text = text.replace("{" + key + "}", value)
    return text


def relay(caller, filt, door_in, door_out, child, extra=()):
    """Copies both ways until the door has ended and its side has gone quiet."""
    sel = selectors.DefaultSelector()
    sel.register(caller, selectors.EVENT_READ, "caller")
    sel.register(door_out, selectors.EVENT_READ, "door")
    for fd, tag in extra:
        sel.register(fd, selectors.EVENT_READ, tag)
    door_open = True
    while door_open:
        for key, _ in sel.select(timeout=0.2):
            if key.data == "caller":
                data = caller.recv(4096)
                if not data:
                    return False
                data = filt.feed(data)
                if data:
                    write_all(door_in, data)
            elif key.data == "door":
                try:
                    data = read_any(door_out)
                except OSError:
                    data = b""
                if not data:
                    sel.unregister(door_out)
                    door_open = False
                    break
                caller.sendall(escape(data))
            else:
                handle_extra(key)
        if child.poll() is not None and door_open:
            # The door has ended: what it still wrote reaches the caller first.
            drain(door_out, caller)
            door_open = False
    return True


def read_any(fd_or_sock):
    if isinstance(fd_or_sock, socket.socket):
        return fd_or_sock.recv(4096)
    return os.read(fd_or_sock, 4096)


def write_all(fd_or_sock, data):
    if isinstance(fd_or_sock, socket.socket):
        fd_or_sock.sendall(data)
        return
    while data:
        data = data[os.write(fd_or_sock, data):]


def drain(door_out, caller):
    sel = selectors.DefaultSelector()
    sel.register(door_out, selectors.EVENT_READ)
    while sel.select(timeout=0.3):
        try:
            data = read_any(door_out)
        except OSError:
            return
        if not data:
            return
        caller.sendall(escape(data))


UNREAD = {}


def handle_extra(key):
    # The pty of a door that talks over the socket: kept drained, kept for the test.
    try:
        data = os.read(key.fd, 4096)
    except OSError:
        data = b""
    UNREAD.setdefault(key.data, bytearray()).extend(data)


def back_at_the_board(caller, filt, answer_file):
    caller.sendall(b"\r\nback at the board\r\n")
    line = bytearray()
    caller.settimeout(20)
    while b"\r" not in line and b"\n" not in line:
        data = caller.recv(4096)
        if not data:
            break
        line.extend(filt.feed(data))
    with open(answer_file, "wb") as f:
        f.write(bytes(line).split(b"\r")[0].split(b"\n")[0] + b"\n")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--hand-over", choices=("pty", "passthru", "server"), required=True)
    p.add_argument("--drop-template")
    p.add_argument("--drop-file")
    p.add_argument("--node", default="1")
    p.add_argument("--cwd", default=".")
    p.add_argument("--rc-file", required=True)
    p.add_argument("--answer-file", required=True)
    p.add_argument("--pty-file", help="what the door wrote on a pty nobody reads")
    p.add_argument("command", nargs=argparse.REMAINDER)
    a = p.parse_args()

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", a.port))
    listener.listen(1)
    caller, _ = listener.accept()
    listener.close()
    caller.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SGA]))
    filt = TelnetFilter()

    values = {"node": a.node, "dropFilePath": a.drop_file or "", "handle": "-1", "srvPort": "-1"}
    keep = []
    server = None
    door_end = None
    if a.hand_over == "passthru":
        board_end, door_end = socket.socketpair()
        values["handle"] = str(door_end.fileno())
        keep.append(door_end.fileno())
    elif a.hand_over == "server":
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        values["srvPort"] = str(server.getsockname()[1])

    if a.drop_template:
        with open(a.drop_template, "rb") as f:
            text = f.read().decode("latin-1")
        with open(a.drop_file, "wb") as f:
            f.write(fill(text, values).encode("latin-1"))

    command = a.command[1:] if a.command[:1] == ["--"] else a.command
    argv = [fill(arg, values) for arg in command]
    master, slave = pty.openpty()
    stdio = {"stdin": slave, "stdout": slave, "stderr": open(os.path.join(a.cwd, "stderr"), "wb")}
    child = subprocess.Popen(argv, cwd=a.cwd, pass_fds=keep, start_new_session=True, **stdio)
    os.close(slave)

    if a.hand_over == "pty":
        relay(caller, filt, master, master, child)
    elif a.hand_over == "passthru":
        door_end.close()
        relay(caller, filt, board_end, board_end, child)
    else:
        server.settimeout(15)
        door, _ = server.accept()
        server.close()
        relay(caller, filt, door, door, child, extra=[(master, "pty")])
    rc = child.wait()
    with open(a.rc_file, "w") as f:
        f.write("%d\n" % rc)
    if a.pty_file:
        with open(a.pty_file, "wb") as f:
            f.write(bytes(UNREAD.get("pty", b"")))
    back_at_the_board(caller, filt, a.answer_file)
    caller.close()


if __name__ == "__main__":
    sys.exit(main())
