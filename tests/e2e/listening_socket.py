#!/usr/bin/env python3
"""Runs a command with a socket listening on a port of 127.0.0.1 that the kernel
picked, handed over the way systemd hands over its sockets: descriptor 3, with
LISTEN_FDS=1 and LISTEN_PID naming the command (this process, after the exec).
For a program that cannot be told to listen on port 0 itself.

Usage: listening_socket.py COMMAND [ARG...]
"""
import os
import socket
import sys

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
if listener.fileno() != 3:
    os.dup2(listener.fileno(), 3)
os.set_inheritable(3, True)
os.environ.update(LISTEN_FDS="1", LISTEN_PID=str(os.getpid()))
os.execvp(sys.argv[1], sys.argv[1:])
