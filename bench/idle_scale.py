#!/usr/bin/env python3
"""Many idle doors at once, as on a board with many nodes: for each count (50, 100,
250), that many doors, each on a caller's socket of its own (fd:3, a loopback TCP
connection) and a node of its own (/N:1 .. /N:count, the console offered on the
node's socket, as a headless board runs them), in a run directory of their own. It
reports, over a quiet window (IDLE_SCALE_S seconds, a minute by default, so the
screen's clock turns once in it), the processor share of all of them together
(/proc/PID/schedstat) and their wake-ups a second (context switches from
/proc/PID/status), the resident and proportional memory per door
(/proc/PID/smaps_rollup), and then the echo of one caller typing among them.
Usage: bench/idle_scale.py BUILD_DIR SOURCE_DIR   (IDLE_SCALE_COUNTS, IDLE_SCALE_S,
IDLE_SCALE_CHARS)"""
import os, re, select, shutil, socket, statistics, subprocess, sys, tempfile, time

BUILD, SOURCE = sys.argv[1], sys.argv[2]
COUNTS = [int(n) for n in os.environ.get("IDLE_SCALE_COUNTS", "50 100 250").split()]
WINDOW_S = float(os.environ.get("IDLE_SCALE_S", "60"))
CHARS = int(os.environ.get("IDLE_SCALE_CHARS", "300"))
LETTERS = b"abcdeghijklnopqrstuvwxyz"


def tcp_pair():
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    a = socket.create_connection(srv.getsockname())
    b, _ = srv.accept()
    srv.close()
    for x in (a, b):
        x.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return a, b


def status_field(pid, name):
    with open("/proc/%d/status" % pid) as f:
        m = re.search(r"^%s:\s+(\d+)" % name, f.read(), re.M)
    return int(m.group(1)) if m else 0


def wakes(pid):
    return status_field(pid, "voluntary_ctxt_switches") + status_field(pid, "nonvoluntary_ctxt_switches")


def cpu_ns(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


def rollup(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        text = f.read()
    def kib(name):
        m = re.search(r"^%s:\s+(\d+) kB" % name, text, re.M)
        return int(m.group(1)) if m else 0
    return kib("Rss"), kib("Pss")


def drain(socks, quiet, limit):
    """Reads what the doors send until none has sent anything for quiet seconds."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        ready, _, _ = select.select(socks, [], [], quiet)
        if not ready:
            return
        for s in ready:
            try:
                s.recv(65536)
            except OSError:
                pass


def echo_ms(sock, ch):
    t0 = time.perf_counter()
    sock.send(bytes([ch]))
    seen = b""
    while bytes([ch]) not in seen:
        ready, _, _ = select.select([sock], [], [], 2.0)
        if not ready:
            return None
        seen += sock.recv(65536)
    t1 = time.perf_counter()
    while select.select([sock], [], [], 0.0005)[0]:
        if not sock.recv(65536):
            break
    return (t1 - t0) * 1000


def run(count):
    work = tempfile.mkdtemp(prefix="natter-idle-scale-")
    run_dir = os.path.join(work, "run")
    os.mkdir(run_dir, 0o700)
    shutil.copy(os.path.join(SOURCE, "samples", "natter1.cfg"), work)
    with open(os.path.join(work, "NATTER.ANS"), "wb") as f:
        f.write(b"\x1b[2J\x1b[1;1H\x1b[0;36mBoard chat\r\n")
    env = dict(os.environ, XDG_RUNTIME_DIR=run_dir, NATTER_RUN_DIR=run_dir, NATTER_COM1="fd:3",
               NATTER_CONSOLE="attach", NATTER_SPEAKER="none")
    doors, callers = [], []
    try:
        for node in range(1, count + 1):
            a, b = tcp_pair()
            os.dup2(b.fileno(), 3, inheritable=True)
            p = subprocess.Popen([os.path.join(BUILD, "natter"), "/N:%d" % node, "/P:1", "/G:Y", "/T:600",
                                  "/F:Idle", "Caller%d" % node], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(3,))
            os.close(3)
            b.close()
            doors.append(p)
            callers.append(a)
        # Until every door has drawn its screen and given up waiting for an answer
        # to its terminal question.
        drain(callers, 3.0, 60.0)
        gone = [p.pid for p in doors if p.poll() is not None]
        if gone:
            print("%d doors: %d ended before the window" % (count, len(gone)))
        live = [p for p in doors if p.poll() is None]
        c0 = {p.pid: cpu_ns(p.pid) for p in live}
        w0 = {p.pid: wakes(p.pid) for p in live}
        t0 = time.monotonic()
        # The callers' sockets are read while the window runs: the clock each minute.
        end = t0 + WINDOW_S
        while time.monotonic() < end:
            ready, _, _ = select.select(callers, [], [], max(0.0, end - time.monotonic()))
            for s in ready:
                try:
                    s.recv(65536)
                except OSError:
                    pass
        dt = time.monotonic() - t0
        cpu = sum(cpu_ns(p.pid) - c0[p.pid] for p in live) / (dt * 1e9) * 100
        wake = sum(wakes(p.pid) - w0[p.pid] for p in live) / dt
        memory = [rollup(p.pid) for p in live]
        rss = statistics.mean(m[0] for m in memory)
        pss = statistics.mean(m[1] for m in memory)
        # One caller types among them.
        ms = []
        for i in range(CHARS):
            m = echo_ms(callers[0], LETTERS[i % len(LETTERS)])
            if m is not None:
                ms.append(m)
            time.sleep(0.02)
        ms.sort()
        med = statistics.median(ms) if ms else float("nan")
        p99 = ms[min(len(ms) - 1, int(round(0.99 * (len(ms) - 1))))] if ms else float("nan")
        print("%5d %10.4f%% %11.2f %11.3f %10.0f %10.0f %9.3fms %9.3fms" %
              (len(live), cpu, wake, wake / len(live) * 60, rss, pss, med, p99))
        sys.stdout.flush()
    finally:
        for s in callers:
            s.close()
        for p in doors:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


print("idle doors, each on a socket and node of its own, over %gs: processor share of all of them "
      "(of one core), wake-ups a second (context switches), per door a minute, memory per door "
      "(smaps_rollup), and one caller's echo among them (%d characters)" % (WINDOW_S, CHARS))
print("%5s %11s %11s %11s %10s %10s %11s %11s" % ("doors", "cpu", "wakes/s", "wakes/min", "RSS KiB",
                                                 "PSS KiB", "echo med", "echo p99"))
for n in COUNTS:
    run(n)
