#!/usr/bin/env python3
"""The door against the floor (a bare poll/read/write echo) on each kind of line,
in one run: echo median and p99 with their ratios to the bare floor and to the
two-screen floor (poll, read, write to the caller and to a second terminal
standing for the sysop's console), processor time and system calls per echo, idle
processor share and wake-ups per second, peak resident memory of the door (with
the default speaker) and of nattercfg with what each library costs, and a 64 KiB
paste's time and write count. The kind "tmux" is the caller on a pty with the
door's console a real terminal emulator: the door runs in a tmux pane, as a sysop
runs it. Started by bench/compare.sh."""
import fcntl, os, pty, re, select, shlex, shutil, socket, statistics, subprocess, sys, tempfile, threading, time

BUILD, SOURCE, FLOOR = sys.argv[1], sys.argv[2], sys.argv[3]
CHARS = int(os.environ.get("COMPARE_CHARS", "2000"))
RATE = float(os.environ.get("COMPARE_RATE", "100"))
IDLE_S = float(os.environ.get("COMPARE_IDLE", "10"))
PASTE = 64 * 1024
KINDS = os.environ.get("COMPARE_KINDS", "pty tmux fd telnet-fd listen stdio").split()
TRACED = int(os.environ.get("COMPARE_TRACED", "300"))  # echoes counted under strace -c
LETTERS = b"abcdeghijklnopqrstuvwxyz"  # none of them ends an escape sequence the door sends

work = tempfile.mkdtemp(prefix="natter-compare-")
shutil.copy(os.path.join(SOURCE, "samples", "natter1.cfg"), work)
with open(os.path.join(work, "NATTER.ANS"), "wb") as f:
    f.write(b"\x1b[2J\x1b[1;1H\x1b[0;36mBoard chat\r\n")


def high_pty():
    """A pty pair above the descriptors a line is handed down on (3), which the
    line's set-up would otherwise close under it."""
    pair = []
    for fd in pty.openpty():
        pair.append(fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10))
        os.close(fd)
    return pair


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


class Sink(threading.Thread):
    """Reads a descriptor for good so that the program writing to it never stalls."""
    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd = fd
        self.start()

    def run(self):
        try:
            while os.read(self.fd, 65536):
                pass
        except OSError:
            pass


class PaneProcess:
    """The door in a tmux pane of a server of its own: enough of Popen for the run."""
    def __init__(self, args, env, cwd, socket_name):
        self.socket = ["tmux", "-L", socket_name]
        command = "cd %s && exec env -i %s %s" % (
            shlex.quote(cwd), " ".join(shlex.quote("%s=%s" % kv) for kv in env.items()),
            " ".join(shlex.quote(a) for a in args))
        subprocess.run(self.socket + ["-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25",
                                      command], check=True)
        out = subprocess.run(self.socket + ["display-message", "-p", "#{pane_pid}"],
                             capture_output=True, text=True, check=True)
        self.pid = int(out.stdout.strip())

    def wait(self, timeout=None):
        # A process descriptor becomes readable the moment the door ends.
        try:
            fd = os.pidfd_open(self.pid)
        except ProcessLookupError:
            fd = None
        if fd is not None:
            ready, _, _ = select.select([fd], [], [], timeout)
            os.close(fd)
            if not ready:
                raise subprocess.TimeoutExpired("natter", timeout)
        subprocess.run(self.socket + ["kill-server"], stderr=subprocess.DEVNULL)
        return 0

    def terminate(self):
        try:
            os.kill(self.pid, 15)
        except ProcessLookupError:
            pass


class Program:
    """One program (the door or the floor) with the caller's end of its line."""
    def __init__(self, which, kind, keys=False, binary=None):
        """which: "door", "floor" (the bare floor) or "floor2" (the two-screen floor,
        with a console of its own as the door has). keys: a bare floor that also sends
        what is typed on a terminal of its own (self.keys_fd), as the door sends the
        sysop's keys. binary: another build of the door."""
        self.kind, self.which = kind, which
        self.label = which if not keys else which + "-keys"
        if binary is not None:
            self.label += "-other"
        # A run directory of its own: a door already on node 1 elsewhere must not clash.
        # The door runs with the speaker a sysop gets by default.
        env = dict(os.environ, XDG_RUNTIME_DIR=work, TERM="xterm-256color")
        env.pop("NATTER_SPEAKER", None)
        pass_fds, stdin, stdout = (), subprocess.DEVNULL, subprocess.DEVNULL
        self.console_master = None
        self.keys_fd = None
        consoled = which in ("door", "floor2")
        if consoled and kind == "tmux":
            env["TERM"] = "tmux-256color"
            for name in ("NATTER_CONSOLE", "TMUX", "TMUX_PANE"):
                env.pop(name, None)
        elif consoled:
            cm, cs = high_pty()
            os.set_blocking(cm, True)
            self.console_master = cm
            # Drained by a process of its own: a thread here would compete with the
            # measuring for the interpreter's lock whenever the door draws.
            self.console_sink = subprocess.Popen(["cat"], stdin=cm, stdout=subprocess.DEVNULL)
            env["NATTER_CONSOLE"] = os.ttyname(cs)
            self.console_slave = cs
            self.keys_fd = cm
        keys_args = []
        if keys:
            km, ks = high_pty()
            os.set_blocking(km, True)
            self.keys_fd, self._keys_slave = km, ks
            keys_args = [os.ttyname(ks)]
        self.caller = None  # (read fd/socket, write fd/socket)
        listen_port = None
        if kind in ("pty", "tmux"):
            m, s = pty.openpty()
            import tty
            tty.setraw(s)
            line = os.ttyname(s)
            self._keep = [s]
            self.rfd = self.wfd = m
        elif kind in ("fd", "telnet-fd"):
            a, b = socket.socketpair() if False else self._tcp_pair()
            b.set_inheritable(True)
            os.dup2(b.fileno(), 3, inheritable=True)
            pass_fds = (3,)
            line = ("fd:3" if kind == "fd" else "telnet-fd:3")
            self.sock = a
            self._keep = [b]
            self.rfd = self.wfd = a.fileno()
        elif kind == "listen":
            listen_port = free_port()
            line = "listen:%d" % listen_port
        else:  # stdio
            r_in, w_in = os.pipe()
            r_out, w_out = os.pipe()
            stdin, stdout = r_in, w_out
            line = "stdio"
            self.rfd, self.wfd = r_out, w_in
            self._keep = [r_in, w_out]
        env["NATTER_COM1"] = line
        if which == "door":
            args = [binary or os.path.join(BUILD, "natter"), "/P:1", "/G:Y", "/T:60", "/F:Bench", "Caller"]
        else:
            floor_line = line if kind != "fd" and kind != "telnet-fd" else "fd:3"
            if which == "floor2":
                # Its console is its keyboard and its second screen, as the door's is.
                console = "/dev/tty" if kind == "tmux" else os.ttyname(self.console_slave)
                args = [FLOOR, "-s", console, floor_line] + ([] if kind == "tmux" else [console])
            else:
                args = [FLOOR, floor_line] + keys_args
        self.stderr = open(os.path.join(work, "%s-%s.err" % (self.label, kind)), "wb")
        if consoled and kind == "tmux":
            self.proc = PaneProcess(args, env, work, "natter-compare-%d-%s" % (os.getpid(), self.label))
        else:
            self.proc = subprocess.Popen(args, cwd=work, env=env, stdin=stdin, stdout=stdout,
                                         stderr=self.stderr, pass_fds=pass_fds, close_fds=True)
        for fd in getattr(self, "_keep", []):
            if isinstance(fd, int):
                if kind not in ("pty", "tmux"):
                    os.close(fd)
            else:
                fd.close()
        if kind == "listen":
            for _ in range(200):
                try:
                    self.sock = socket.create_connection(("127.0.0.1", listen_port))
                    break
                except OSError:
                    time.sleep(0.02)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.rfd = self.wfd = self.sock.fileno()
        if kind in ("pty", "tmux"):
            self._pty_slave = s
        self.settle()

    @staticmethod
    def _tcp_pair():
        srv = socket.socket()
        srv.bind(("127.0.0.1", 0))
        srv.listen(1)
        a = socket.create_connection(srv.getsockname())
        b, _ = srv.accept()
        srv.close()
        for x in (a, b):
            x.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return a, b

    def read_some(self, timeout):
        r, _, _ = select.select([self.rfd], [], [], timeout)
        if not r:
            return b""
        try:
            return os.read(self.rfd, 65536)
        except OSError:
            return b""

    def settle(self, quiet=0.5, limit=5.0):
        """Takes what the program sends until it has been quiet a while."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if not self.read_some(quiet):
                return

    def echo_ms(self, ch, via=None):
        """The time until ch, typed by the caller (or on the via terminal), reaches the caller."""
        t0 = time.perf_counter()
        os.write(self.wfd if via is None else via, bytes([ch]))
        seen = b""
        while True:
            chunk = self.read_some(2.0)
            if not chunk:
                return None
            seen += chunk
            if bytes([ch]) in seen:
                t1 = time.perf_counter()
                # Whatever else the echo brings (a wrapped row) is taken before the next.
                while True:
                    r, _, _ = select.select([self.rfd], [], [], 0.0005)
                    if not r or not os.read(self.rfd, 65536):
                        break
                return (t1 - t0) * 1000

    def status(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            text = f.read()
        def field(name):
            m = re.search(r"^%s:\s+(\d+)" % name, text, re.M)
            return int(m.group(1)) if m else 0
        return field("VmHWM"), field("voluntary_ctxt_switches") + field("nonvoluntary_ctxt_switches")

    def cpu_ns(self):
        with open("/proc/%d/schedstat" % self.proc.pid) as f:
            return int(f.read().split()[0])

    def fd_kinds(self):
        """What each descriptor of the program is: the sysop's terminal, a file, or the caller's line."""
        kinds = {}
        base = "/proc/%d/fd" % self.proc.pid
        console = os.ttyname(self.console_slave) if self.console_master is not None else None
        if self.kind == "tmux" and self.which in ("door", "floor2"):
            console = os.readlink(base + "/0")  # the pane's terminal
        for name in os.listdir(base):
            try:
                target = os.readlink(os.path.join(base, name))
            except OSError:
                continue
            if console is not None and target == console:
                kinds[int(name)] = "keyboard"
            elif target.startswith("/") and not target.startswith("/dev/"):
                kinds[int(name)] = "file"
            else:
                kinds[int(name)] = "line"
        return kinds

    def paste(self, strace=False):
        """Pastes 64 KiB and waits until the echo has gone quiet; time to the last byte.
        Traced, it also counts the writes to the caller and the reads of the keyboard."""
        tracer = None
        if strace:
            out = os.path.join(work, "strace-%s-%s.txt" % (self.label, self.kind))
            tracer = subprocess.Popen(["strace", "-f", "-e", "trace=read,write,sendto,recvfrom",
                                       "-e", "signal=none", "-s", "0", "-o", out,
                                       "-p", str(self.proc.pid)], stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        data = bytes(LETTERS[i % len(LETTERS)] if i % 70 != 69 else 13 for i in range(PASTE))
        t0 = time.perf_counter()
        last = t0
        sent = 0
        got = 0
        os.set_blocking(self.wfd, False)
        while True:
            wl = [self.wfd] if sent < len(data) else []
            r, w, _ = select.select([self.rfd], wl, [], 0.5 if sent >= len(data) else 2.0)
            if not r and not w:
                break
            if w:
                try:
                    sent += os.write(self.wfd, data[sent:sent + 16384])
                except BlockingIOError:
                    pass
            if r:
                chunk = os.read(self.rfd, 65536)
                if not chunk:
                    break
                got += len(chunk)
                last = time.perf_counter()
        os.set_blocking(self.wfd, True)
        counts = None
        if tracer:
            kinds = self.fd_kinds()
            tracer.send_signal(2)
            tracer.wait()
            counts = {"line_writes": 0, "keyboard_reads": 0}
            call = re.compile(r"^(?:\d+\s+)?(read|write|sendto|recvfrom)\((\d+),")
            with open(out) as f:
                for row in f:
                    m = call.match(row)
                    if not m:
                        continue
                    what = kinds.get(int(m.group(2)), "line")
                    if m.group(1) in ("write", "sendto") and what == "line":
                        counts["line_writes"] += 1
                    if m.group(1) == "read" and what == "keyboard":
                        counts["keyboard_reads"] += 1
        return (last - t0) * 1000, got, counts

    def syscalls_per_echo(self, count):
        """strace -c over count echoes: system calls per echoed character, and the
        commonest of them."""
        out = os.path.join(work, "syscalls-%s-%s.txt" % (self.label, self.kind))
        tracer = subprocess.Popen(["strace", "-c", "-f", "-o", out, "-p", str(self.proc.pid)],
                                  stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        self.settle(0.2)
        for i in range(count):
            self.echo_ms(LETTERS[i % len(LETTERS)])
            time.sleep(0.005)
        self.settle(0.2)
        tracer.send_signal(2)
        tracer.wait()
        calls = {}
        with open(out) as f:
            for row in f:
                fields = row.split()
                if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                    calls[fields[-1]] = int(fields[3])
        total = sum(calls.values())
        top = sorted(calls.items(), key=lambda kv: -kv[1])[:6]
        return total / count, ", ".join("%s %.1f" % (name, n / count) for name, n in top)

    def library_kib(self):
        """Resident KiB of each file the program maps, from /proc/PID/smaps."""
        rss, current = {}, None
        with open("/proc/%d/smaps" % self.proc.pid) as f:
            for row in f:
                fields = row.split()
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", row):
                    current = os.path.basename(fields[5]) if len(fields) > 5 else "[anonymous]"
                elif fields[0] == "Rss:":
                    rss[current] = rss.get(current, 0) + int(fields[1])
        return rss

    def hang_up_ms(self):
        """Closes the caller's end of the line; the time until the door has ended."""
        t0 = time.perf_counter()
        if hasattr(self, "sock"):
            self.sock.close()
        else:
            for fd in {self.rfd, self.wfd}:
                os.close(fd)
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            return float("nan")
        return (time.perf_counter() - t0) * 1000

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        if self.console_master is not None:
            self.console_sink.kill()
            self.console_sink.wait()
        self.stderr.close()


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]


def editor_peak_kib():
    """nattercfg on a terminal, moved about its menus; its peak while it runs."""
    cm, cs = pty.openpty()
    Sink(cm)
    env = dict(os.environ, TERM="xterm-256color")
    p = subprocess.Popen([os.path.join(BUILD, "nattercfg"), "natter1.cfg"], cwd=work, env=env,
                         stdin=cs, stdout=cs, stderr=cs, close_fds=True)
    hwm = 0
    def sample():
        nonlocal hwm
        try:
            with open("/proc/%d/status" % p.pid) as f:
                m = re.search(r"VmHWM:\s+(\d+)", f.read())
            if m:
                hwm = max(hwm, int(m.group(1)))
        except OSError:
            pass
    time.sleep(1.0)
    for key in (b"\x1b[B", b"\x1b[C", b"\x1b[B", b"\x1b[C", b"\x1b[D", b"\x1b[A"):
        os.write(cm, key)
        time.sleep(0.15)
        sample()
    sample()
    p.kill()
    p.wait()
    return hwm


OTHER = os.environ.get("COMPARE_OTHER")  # another build's natter, measured beside


def echo_phase(entries):
    """CHARS characters at RATE a second, each typed to every program of entries (the
    caller's, or on the via terminal), the order rotated from one character to the next."""
    interval = 1.0 / RATE
    next_t = time.perf_counter()
    for i in range(CHARS):
        ch = LETTERS[i % len(LETTERS)]
        k = i % len(entries)
        for prog, bag, via in entries[k:] + entries[:k]:
            ms = prog.echo_ms(ch, via=via)
            if ms is not None:
                bag.append(ms)
        next_t += interval
        delay = next_t - time.perf_counter()
        if delay > 0:
            time.sleep(delay)


def idle_phase(progs):
    """Processor share (%) and wake-ups per second of each while nothing happens."""
    c0 = [p.cpu_ns() for p in progs]
    w0 = [p.status()[1] for p in progs]
    t0 = time.monotonic()
    time.sleep(IDLE_S)
    dt = time.monotonic() - t0
    return ([(p.cpu_ns() - c) / (dt * 1e9) * 100 for p, c in zip(progs, c0)],
            [(p.status()[1] - w) / dt for p, w in zip(progs, w0)])


NAMES = ["door", "floor", "floor2"] + (["other"] if OTHER else [])
results = {}
for kind in KINDS:
    progs = {"door": Program("door", kind), "floor": Program("floor", kind),
             "floor2": Program("floor2", kind)}
    if OTHER:
        progs["other"] = Program("door", kind, binary=OTHER)
    floor_keys = Program("floor", kind, keys=True)
    ms = {n: [] for n in NAMES}
    e0 = {n: progs[n].cpu_ns() for n in NAMES}
    echo_phase([(progs[n], ms[n], None) for n in NAMES])
    cpu = {n: (progs[n].cpu_ns() - e0[n]) / CHARS / 1000 for n in NAMES}
    # Then the sysop's keys, typed on the door's terminal and on the floors' (a tmux
    # pane's keys come through tmux's own client: not measured).
    kms = {n: [] for n in NAMES}
    if progs["door"].keys_fd is not None:
        keyed = [(progs["door"], kms["door"], progs["door"].keys_fd),
                 (floor_keys, kms["floor"], floor_keys.keys_fd),
                 (progs["floor2"], kms["floor2"], progs["floor2"].keys_fd)]
        if OTHER:
            keyed.append((progs["other"], kms["other"], progs["other"].keys_fd))
        echo_phase(keyed)
    for p in progs.values():
        p.settle(0.3)
    idle, wakes = idle_phase([progs[n] for n in NAMES])
    pastes = {n: progs[n].paste() for n in NAMES}
    for p in progs.values():
        p.settle(0.3)
    traces = {n: progs[n].paste(strace=True) for n in NAMES}
    calls = {n: progs[n].syscalls_per_echo(TRACED) for n in NAMES}
    door = progs["door"]
    hwm = door.status()[0]
    libraries = door.library_kib()
    # Right after an echo: a caller who types and hangs up at once.
    door.echo_ms(LETTERS[0])
    hang_up = door.hang_up_ms()
    results[kind] = dict(ms=ms, kms=kms, cpu=cpu, idle=dict(zip(NAMES, idle)),
                         wakes=dict(zip(NAMES, wakes)), pastes=pastes, traces=traces, calls=calls,
                         hwm=hwm, hang_up=hang_up, libraries=libraries)
    for p in progs.values():
        p.stop()
    floor_keys.stop()

cfg_hwm = editor_peak_kib()
doors = ["door"] + (["other"] if OTHER else [])


def ratio_table(title, key):
    print(title)
    print("%-10s %-6s %9s %9s %9s %7s %7s %9s %9s %9s %7s %7s" % (
        "line", "", "med", "bare med", "2scr med", "/bare", "/2scr", "p99", "bare p99", "2scr p99", "/bare", "/2scr"))
    for kind, r in results.items():
        bags = r[key]
        if not bags["door"]:
            print("%-10s %9s" % (kind, "n/a"))
            continue
        fm, tm = statistics.median(bags["floor"]), statistics.median(bags["floor2"])
        fp, tp = pct(bags["floor"], 99), pct(bags["floor2"], 99)
        for d in doors:
            dm, dp = statistics.median(bags[d]), pct(bags[d], 99)
            print("%-10s %-6s %7.3fms %7.3fms %7.3fms %7.2f %7.2f %7.3fms %7.3fms %7.3fms %7.2f %7.2f" %
                  (kind, d, dm, fm, tm, dm / fm, dm / tm, dp, fp, tp, dp / fp, dp / tp))
    print()


ratio_table("caller's echo, %d characters at %g/s, the door and both floors interleaved, order rotated" % (CHARS, RATE), "ms")
ratio_table("the sysop's key to the caller (the floors send what is typed on a terminal of their own)", "kms")
print("processor time per caller's echo (/proc/PID/schedstat over the echo run)")
print("%-10s %-6s %9s %9s %9s %7s %7s" % ("line", "", "cpu", "bare", "2scr", "/bare", "/2scr"))
for kind, r in results.items():
    c = r["cpu"]
    for d in doors:
        print("%-10s %-6s %7.1fus %7.1fus %7.1fus %7.2f %7.2f" %
              (kind, d, c[d], c["floor"], c["floor2"], c[d] / c["floor"], c[d] / c["floor2"]))
print()
print("system calls per echoed character (strace -c -f over %d echoes), the door's commonest" % TRACED)
print("%-10s %-6s %6s %6s %6s  %s" % ("line", "", "calls", "bare", "2scr", "calls per echo"))
for kind, r in results.items():
    for d in doors:
        print("%-10s %-6s %6.2f %6.2f %6.2f  %s" % (kind, d, r["calls"][d][0], r["calls"]["floor"][0],
                                                 r["calls"]["floor2"][0], r["calls"][d][1]))
print()
print("idle %gs (processor share, wake-ups a second from /proc/PID/status context switches); "
      "hang-up: from the caller's end closing, right after an echo, to the door having ended" % IDLE_S)
print("%-10s %10s %10s %10s %9s %9s %9s %10s" % ("line", "door idle", "bare idle", "2scr idle",
                                                 "door w/s", "bare w/s", "2scr w/s", "hang-up"))
for kind, r in results.items():
    i, w = r["idle"], r["wakes"]
    print("%-10s %9.4f%% %9.4f%% %9.4f%% %9.2f %9.2f %9.2f %8.1fms" % (
        kind, i["door"], i["floor"], i["floor2"], w["door"], w["floor"], w["floor2"], r["hang_up"]))
    if OTHER:
        print("%-10s %9.4f%% %31s %9.2f" % ("  other", i["other"], "", w["other"]))
print()
print("64 KiB pasted: time to the last echoed byte; writes to the caller and keyboard reads (strace)")
print("%-10s %-6s %9s %9s %9s %8s %8s %8s %9s %9s" % ("line", "", "paste", "bare", "2scr", "writes",
                                                     "bare w", "2scr w", "KiB/write", "key reads"))
for kind, r in results.items():
    tr = r["traces"]
    for d in doors:
        lw = tr[d][2]["line_writes"]
        kib = tr[d][1] / 1024 / lw if lw else float("nan")
        print("%-10s %-6s %7.1fms %7.1fms %7.1fms %8s %8s %8s %9.1f %9s" % (
            kind, d, r["pastes"][d][0], r["pastes"]["floor"][0], r["pastes"]["floor2"][0], lw,
            tr["floor"][2]["line_writes"], tr["floor2"][2]["line_writes"], kib, tr[d][2]["keyboard_reads"]))
print()
print("peak resident memory: door %s MiB (largest over the line kinds, the default speaker), nattercfg %.2f MiB" %
      ("%.2f" % (max(r["hwm"] for r in results.values()) / 1024), cfg_hwm / 1024))
print("  door by line kind: " + ", ".join("%s %.2f" % (k, r["hwm"] / 1024) for k, r in results.items()))
first = next(iter(results.values()))["libraries"]
print("  door's resident KiB by mapping (%s): " % next(iter(results)) +
      ", ".join("%s %d" % kv for kv in sorted(first.items(), key=lambda kv: -kv[1]) if kv[1] >= 8))
if os.environ.get("COMPARE_KEEP"):
    print("work directory kept:", work)
else:
    shutil.rmtree(work, ignore_errors=True)
