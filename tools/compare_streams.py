#!/usr/bin/env python3
"""Records what the programs send in scripted runs, so that two builds can be
compared byte for byte after a change meant to change nothing: a local chat (the
sysop's stream and the log), a chat on fd: (both streams and the log), an
attached console running F4 on the door's pty (the console's and the caller's
streams, the log) and ansiview on every art file given. Under faketime, each key
sent when the programs have gone quiet, so a run is the same every time.
Usage: tools/compare_streams.py BUILD_DIR OUT_DIR SAMPLES_DIR [ART_DIR...]
then: diff -r OUT_A OUT_B (needs faketime and python3)."""
import os, pty, select, shutil, signal, socket, subprocess, sys, tempfile, time, fcntl, termios, struct

build, out, samples = (os.path.abspath(a) for a in sys.argv[1:4])
WORK_DIRS = []  # removed at the end
os.makedirs(out, exist_ok=True)
QUIET = 0.4
ANSWER = set()  # the callers' descriptors: they answer the cursor request as ANSI terminals

def env_for(work):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("NATTER_", "XDG_"))}
    env.update(TERM="xterm-256color", LC_ALL="C.UTF-8", LANG="C.UTF-8", NATTER_SPEAKER="none",
               XDG_RUNTIME_DIR=os.path.join(work, "xdg"), NATTER_RUN_DIR=os.path.join(work, "run"),
               SHELL="/bin/sh", PS1="$ ", HOME=work, FAKETIME_DONT_FAKE_MONOTONIC="1",
               TZ="UTC", NATTER_CHARSET="cp437")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    os.makedirs(env["NATTER_RUN_DIR"], mode=0o700, exist_ok=True)
    return env

def spawn_pty(argv, env, cwd, pass_fds=()):
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.execvpe(argv[0], argv, env)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    return pid, master

def drain(fds, sinks, quiet=QUIET, limit=8.0):
    end = time.monotonic() + limit
    last = time.monotonic()
    while time.monotonic() < end and time.monotonic() - last < quiet:
        ready, _, _ = select.select(list(fds), [], [], 0.05)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if data:
                if fd in ANSWER and b"\x1b[6n" in data:
                    os.write(fd, b"\x1b[1;1R")
                sinks[fd] += data
                last = time.monotonic()
            else:
                fds.remove(fd)

def send(fd, data, fds, sinks):
    # A key that is a sequence goes in one write, as a terminal sends it.
    keys = [data] if data.startswith(b"\x1b") and len(data) > 1 else [bytes([b]) for b in data]
    for key in keys:
        os.write(fd, key)
        drain(fds, sinks, quiet=0.15)

def reap(pid):
    end = time.monotonic() + 10
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    return "killed"

def workdir(name):
    work = tempfile.mkdtemp(prefix="streams_" + name)
    WORK_DIRS.append(work)
    run = os.path.join(work, "door")
    shutil.copytree(samples, run, ignore=shutil.ignore_patterns("NATTER.LOG"))
    return work, run

FT = ["faketime", "-f", "@2027-01-04 12:00:00"]

def local_chat():
    work, run = workdir("local")
    env = env_for(work)
    pid, m = spawn_pty(FT + [build + "/natter", "/C:natter1.cfg", "/P:0", "/T:30", "/G:Y", "/F:Local", "Sysop"], env, run)
    fds, sinks = {m}, {m: b""}
    drain(fds, sinks, quiet=1.0)
    send(m, b"Hello from the sysop\r", fds, sinks)
    send(m, b"a second line, with a backspace\x08\x08x\r", fds, sinks)
    send(m, b"\x1b", fds, sinks)
    drain(fds, sinks, quiet=1.0)
    code = reap(pid)
    open(out + "/local.sysop", "wb").write(sinks[m])
    shutil.copy(os.path.join(run, "NATTER.LOG"), out + "/local.log")
    return code

def fd_chat():
    work, run = workdir("fd")
    env = env_for(work)
    a, b = socket.socketpair()
    env["NATTER_COM1"] = "fd:3"
    pid, m = pty.fork()
    if pid == 0:
        os.chdir(run)
        os.dup2(b.fileno(), 3)
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        argv = FT + [build + "/natter", "/C:natter1.cfg", "/P:1", "/T:30", "/B:38400", "/F:Guest", "Caller"]
        os.execvpe(argv[0], argv, env)
    b.close()
    fcntl.ioctl(m, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    c = a.fileno()
    ANSWER.add(c)
    fds, sinks = {m, c}, {m: b"", c: b""}
    drain(fds, sinks, quiet=1.0)
    drain(fds, sinks, quiet=1.0)
    send(c, b"hi sysop, caller here\r", fds, sinks)
    send(m, b"hello caller\r", fds, sinks)
    send(c, b"bye\r", fds, sinks)
    send(m, b"\x1b", fds, sinks)
    drain(fds, sinks, quiet=1.0)
    code = reap(pid)
    open(out + "/fd.sysop", "wb").write(sinks[m])
    open(out + "/fd.caller", "wb").write(sinks[c])
    shutil.copy(os.path.join(run, "NATTER.LOG"), out + "/fd.log")
    return code

def attached_f4():
    work, run = workdir("attach")
    env = env_for(work)
    a, b = socket.socketpair()
    env["NATTER_COM1"] = "fd:3"
    env["NATTER_CONSOLE"] = "attach"
    null = open(os.devnull, "r+b")
    if b.fileno() != 3:
        os.dup2(b.fileno(), 3)
    door = subprocess.Popen(FT + [build + "/natter", "/C:natter1.cfg", "/N:7", "/P:1", "/T:30", "/F:Guest", "Caller"],
                            cwd=run, env=env, stdin=null, stdout=null, stderr=open(out + "/attach.stderr", "wb"),
                            pass_fds=(3,))
    os.close(3)
    b.close()
    c = a.fileno()
    ANSWER.add(c)
    fds, sinks = {c}, {c: b""}
    drain(fds, sinks, quiet=1.0)
    drain(fds, sinks, quiet=1.0)
    cenv = dict(env); cenv.pop("NATTER_COM1"); cenv.pop("NATTER_CONSOLE")
    pid, m = spawn_pty([build + "/natter", "--console", "7"], cenv, run)
    fds.add(m); sinks[m] = b""
    drain(fds, sinks, quiet=1.0)
    send(c, b"caller line\r", fds, sinks)
    send(m, b"sysop line\r", fds, sinks)
    send(m, b"\x1bOS", fds, sinks)  # F4
    drain(fds, sinks, quiet=1.0)
    send(m, b"echo in-the-shell\rexit\r", fds, sinks)
    drain(fds, sinks, quiet=1.0)
    send(m, b"back\r", fds, sinks)
    send(m, b"\x1b", fds, sinks)
    drain(fds, sinks, quiet=1.0)
    try:
        door.wait(10)
    except subprocess.TimeoutExpired:
        door.kill()
    reap(pid)
    open(out + "/attach.console", "wb").write(sinks[m])
    open(out + "/attach.caller", "wb").write(sinks[c])
    shutil.copy(os.path.join(run, "NATTER.LOG"), out + "/attach.log")
    return door.returncode

def ansiview_all(art_dirs):
    env = {"TERM": "xterm-256color", "LC_ALL": "C.UTF-8", "PATH": os.environ["PATH"]}
    tmp = tempfile.mkdtemp(prefix="streams_art")
    WORK_DIRS.append(tmp)
    for d in art_dirs:
        for name in sorted(os.listdir(d)):
            path = os.path.join(d, name)
            if not os.path.isfile(path) or not name.upper().endswith((".ANS", ".MSG")):
                continue
            ready = os.path.join(tmp, name)
            r = subprocess.run([build + "/ansiview", "--door-ready", path, ready], capture_output=True, env=env)
            head = b"--door-ready rc %d--\n" % r.returncode + (r.stdout + r.stderr).replace(tmp.encode(), b"TMP")
            if os.path.exists(ready):
                head += open(ready, "rb").read()
            else:
                ready = path
            pid, m = spawn_pty([build + "/ansiview", ready], env, tmp)
            fds, sinks = {m}, {m: b""}
            drain(fds, sinks, quiet=0.5)
            os.write(m, b"q")
            drain(fds, sinks, quiet=0.3)
            open(out + "/ansiview." + name, "wb").write(head + sinks[m] + b"\n--rc %s--\n" % str(reap(pid)).encode())

print("local", local_chat())
print("fd", fd_chat())
print("attach", attached_f4())
ansiview_all(sys.argv[4:])
for work in WORK_DIRS:
    shutil.rmtree(work, ignore_errors=True)
