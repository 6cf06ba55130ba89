#!/usr/bin/python3
"""bench.py: latency, idle cost, burst throughput, port-open time, footprint and a soak of foo_kavu.dll
under Wine, each beside two bare Win32 programs measured in the same run: the WaitCommEvent baseline
and the event-driven floor. Started by bench/run, which builds what it needs first; see bench/README.md.

    bench.py --wine-run BUILD/wine-run --dll BUILD/component/foo_kavu.dll --bin BUILD/bench [options]
    bench.py ... --soak      # the long soak alone

It plays the receiver itself: it holds the master side of a pseudo-terminal, maps a free COM name of
the prefix onto the slave side, answers the init string "IR" with "OK" and writes the seek-forward
code. The three Windows programs (bench_baseline.exe, bench_floor.exe and bench_host.exe, which loads
the DLL the way the player does) write one byte back on the line whenever a code fires, so every time
here is taken on this side with CLOCK_MONOTONIC and no clock of Wine's is needed. The latency is taken
in blocks, each of which runs the three in turn. The prefix's wineserver is started by this script in
the foreground and stopped at the end; nothing is left running.

Nothing here asserts a time: the figures are printed for a reader. Only a lost byte or code, a missed
command, a program that fails to answer, or a soak after which the host holds more than before
(beyond the noise measured before it) makes the exit status non-zero.
"""

import argparse
import ctypes
import fcntl
import os
import platform
import queue
import random
import re
import select
import signal
import statistics
import subprocess
import sys
import termios
import threading
import time
import tty

CODE = bytes([0x20, 0xDF, 0x08, 0xF7])  # seek forward, as bench_host.exe stores it and the baseline matches it
ANSWER = 0x06
FIRST_COM, LAST_COM = 20, 250
PR_SET_PDEATHSIG = 1
REPLY_TIMEOUT_S = 30
ANSWER_TIMEOUT_S = 1.0      # a press whose answer takes longer counts as missed
BURST_TIMEOUT_S = 10.0
STUCK_WATCH_S = 3.0         # how long to watch the listener when a burst left bytes queued
LINE_RATE = 115200 / 10     # bytes per second on a 115200-baud 8N1 line
UNPLUGGED_TARGET = "/nonexistent/kavu-bench-unplugged"  # where the COM name points while unplugged

CTTY_HELPER = (
    "import fcntl, os, sys, termios\n"
    "fd = int(sys.argv[1])\n"
    "fcntl.ioctl(fd, termios.TIOCSCTTY, 0)\n"
    "os.close(fd)\n"
    "sys.stdout.write('ready\\n'); sys.stdout.flush()\n"
    "sys.stdin.read()\n"
)


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def windows_path(path):
    """The path as the prefix's Windows programs see it (Wine maps the root to Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def now_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0


# --- the line -----------------------------------------------------------------------------------------

class Line:
    """The pseudo-terminal: master here, slave behind a COM name of the prefix.

    wineserver opens the slave without O_NOCTTY; a helper process makes the slave the controlling
    terminal of its own session first, so wineserver never adopts it (and is never hung up by it).
    The line can be unplugged (the name then points nowhere and the terminal is hung up, as when a
    USB adapter goes) and plugged back (a new terminal behind the same name)."""

    def __init__(self, dosdevices):
        self.master = self.slave = self.helper = None
        self._plug()
        self.link = None
        for number in range(FIRST_COM, LAST_COM + 1):
            path = os.path.join(dosdevices, f"com{number}")
            try:
                os.symlink(self.slave_name, path)
            except FileExistsError:
                continue
            self.link, self.com = path, f"COM{number}"
            break
        if not self.link:
            self._unplug()
            raise OSError(f"no free COM name in {dosdevices}")

    def _plug(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        tty.setraw(self.master)
        self.helper = subprocess.Popen([sys.executable, "-c", CTTY_HELPER, str(self.slave)],
                                       pass_fds=[self.slave], start_new_session=True,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, preexec_fn=None)
        if self.helper.stdout.readline().strip() != b"ready":
            raise OSError("the controlling-terminal helper failed")
        self.slave_name = os.ttyname(self.slave)
        self.poller = select.poll()
        self.poller.register(self.master, select.POLLIN)

    def _unplug(self):
        """Hangs the terminal up; returns the bytes that were still on it, not yet read by Wine."""
        left = self.queued()
        os.close(self.master)  # hangs the slave up; the helper, its session leader, gets SIGHUP
        os.close(self.slave)
        self.master = self.slave = None
        self.helper.stdin.close()
        try:
            self.helper.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.helper.kill()
            self.helper.wait()
        self.helper.stdout.close()
        self.helper = None
        return left

    def _point_link(self, target):
        temporary = f"{self.link}.{os.getpid()}.tmp"
        if os.path.lexists(temporary):
            os.unlink(temporary)
        os.symlink(target, temporary)
        os.replace(temporary, self.link)  # the name is never missing nor half made

    def unplug(self):
        """The device goes: its name fails to open from now on. Returns the bytes left on the line."""
        self._point_link(UNPLUGGED_TARGET)
        return self._unplug()

    def replug(self):
        self._plug()
        self._point_link(self.slave_name)

    def plugged(self):
        return self.master is not None

    def queued(self):
        """Bytes written here that Wine has not read from the slave yet."""
        if self.slave is None:
            return 0
        count = bytearray(4)
        fcntl.ioctl(self.slave, termios.FIONREAD, count)
        return int.from_bytes(count, sys.byteorder)

    def close(self):
        if self.link:
            try:
                os.unlink(self.link)
            except FileNotFoundError:
                pass
        if self.master is not None:
            self._unplug()

    def write(self, data):
        view = memoryview(data)
        while view:
            n = os.write(self.master, view)
            view = view[n:]

    def read(self, timeout_s):
        """Whatever arrives within the time-out (returns as soon as something does); b"" if nothing."""
        if not self.poller.poll(timeout_s * 1000.0):
            return b""
        return os.read(self.master, 65536)

    def flush_input(self):
        termios.tcflush(self.slave, termios.TCIFLUSH)

    def drain(self, quiet_s=0.05):
        """Reads until the line stays quiet for quiet_s; answers an init string with "OK"."""
        got = bytearray()
        while True:
            chunk = self.read(quiet_s)
            if not chunk:
                break
            got += chunk
        if b"IR" in got:
            self.write(b"OK")
        return bytes(got)

    def wait_answers(self, count, timeout_s):
        """Waits for count answer bytes; returns (time of the last one or None, other bytes seen)."""
        deadline = time.monotonic() + timeout_s
        seen, other = 0, bytearray()
        while seen < count:
            left = deadline - time.monotonic()
            if left <= 0:
                return None, bytes(other)
            chunk = self.read(left)
            t = now_ms()
            for b in chunk:
                if b == ANSWER:
                    seen += 1
                else:
                    other.append(b)
            if seen >= count:
                return t, bytes(other)
        return None, bytes(other)


# --- the Windows programs -----------------------------------------------------------------------------

class Program:
    """One bench program under Wine, driven by command lines on its standard input."""

    def __init__(self, name, argv, log):
        self.name = name
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                                     preexec_fn=die_with_parent)
        self.pid = self.proc.pid  # wine-run execs wine, which becomes the Windows process
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("ready")

    def _read(self):
        for raw in iter(self.proc.stdout.readline, b""):
            self.lines.put(raw.decode(errors="replace").rstrip("\r\n"))
        self.lines.put(None)

    def expect(self, prefix, timeout_s=REPLY_TIMEOUT_S):
        deadline = time.monotonic() + timeout_s
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise RuntimeError(f"{self.name}: no '{prefix}' within {timeout_s} s") from None
            if line is None:
                raise RuntimeError(f"{self.name}: ended (status {self.proc.wait()}) while waiting for '{prefix}'")
            if line.startswith("error"):
                raise RuntimeError(f"{self.name}: {line}")
            if line.startswith(prefix):
                return line

    def command(self, text, reply):
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()
        return fields(self.expect(reply))

    def console(self):
        self.proc.stdin.write(b"console\n")
        self.proc.stdin.flush()
        out = []
        while True:
            line = self.expect("")
            if line == "end":
                return out
            if line.startswith("console "):
                out.append(line[len("console "):])

    def quit(self):
        try:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.flush()
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            return self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()


def fields(line):
    out = {}
    for item in line.split()[1:]:
        key, sep, value = item.partition("=")
        if sep:
            try:
                out[key] = float(value) if "." in value else int(value)
            except ValueError:
                out[key] = value
    return out


# --- /proc --------------------------------------------------------------------------------------------

def read_text(path):
    with open(path) as f:
        return f.read()


def task_sample(path):
    """CPU time (ns, from schedstat; ticks from stat as a cross-check) and context switches of a task."""
    stat = read_text(f"{path}/stat")
    rest = stat[stat.rindex(")") + 2:].split()
    ticks = int(rest[11]) + int(rest[12])
    try:
        ns = int(read_text(f"{path}/schedstat").split()[0])
    except (OSError, ValueError, IndexError):
        ns = ticks * 1e9 / os.sysconf("SC_CLK_TCK")
    status = read_text(f"{path}/status")
    vol = int(re.search(r"^voluntary_ctxt_switches:\s*(\d+)", status, re.M).group(1))
    invol = int(re.search(r"^nonvoluntary_ctxt_switches:\s*(\d+)", status, re.M).group(1))
    comm = read_text(f"{path}/comm").strip()
    return {"ns": ns, "ticks": ticks, "vol": vol, "invol": invol, "comm": comm}


def process_ticks(pid):
    """utime + stime of the whole process, threads that have ended included."""
    stat = read_text(f"/proc/{pid}/stat")
    rest = stat[stat.rindex(")") + 2:].split()
    return int(rest[11]) + int(rest[12])


def threads_sample(pid):
    out = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            out[int(tid)] = task_sample(f"{base}/{tid}")
        except (OSError, AttributeError, ValueError):
            pass  # the thread ended while being read
    return out


def delta(after, before):
    return {k: after[k] - before[k] for k in ("ns", "ticks", "vol", "invol")}


# --- figures ------------------------------------------------------------------------------------------

def percentile(values, p):
    ordered = sorted(values)
    rank = max(1, int(-(-p * len(ordered) // 100)))  # nearest rank
    return ordered[min(rank, len(ordered)) - 1]


def ratio(a, b):
    """a / b, or "n/a" where b is 0 or either is missing (NaN: a program with no press answered)."""
    return f"{a / b:.2f}x" if b and a == a and b == b else "n/a"


class Report:
    def __init__(self):
        self.lines = []
        self.failures = []
        self.started = time.monotonic()

    def phase(self, log, text):
        log.write(f"[{time.monotonic() - self.started:6.1f} s] {text}\n")
        log.flush()

    def out(self, text=""):
        print(text, flush=True)
        self.lines.append(text)

    def fail(self, text):
        self.failures.append(text)
        self.out(f"  !! {text}")


# --- the phases ---------------------------------------------------------------------------------------

def listener_thread(program, before):
    """The listener: the first task that the port open created. Tasks started during the open carry
    the name that the main thread wore meanwhile, "port-open"; Wine's serial code later starts a thread
    of its own for each pending WaitCommEvent, and that one inherits the name from the listener."""
    after = threads_sample(program.pid)
    new = sorted(t for t, s in after.items() if t not in before and s["comm"] == "port-open")
    return new[0] if new else None


def role(tid, sample, listener):
    if tid == listener:
        return "listener"
    if sample["comm"] == "port-open":
        return "Wine's WaitCommEvent poll (listener's)"
    return {"main": "main (message loop)", "stdin": "command reader"}.get(sample["comm"], f"Wine ({sample['comm']})")


def measure_idle(program, listener, wineserver_pid, seconds):
    before = threads_sample(program.pid)
    server_before = task_sample(f"/proc/{wineserver_pid}")
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    after = threads_sample(program.pid)
    server_after = task_sample(f"/proc/{wineserver_pid}")
    per_thread = []
    for tid in sorted(after):
        if tid in before:
            per_thread.append((tid, after[tid]["comm"], role(tid, after[tid], listener), delta(after[tid], before[tid])))
    total = {k: sum(d[k] for _, _, _, d in per_thread) for k in ("ns", "ticks", "vol", "invol")}
    return {"wall": wall, "threads": per_thread, "total": total, "server": delta(server_after, server_before)}


def measure_latency(line, program, presses):
    program.command("answer every", "ok")
    program.command("stats", "stats")
    rtts, missed, stray = [], 0, bytearray()
    for _ in range(presses):
        line.write(CODE)
        t0 = now_ms()
        t1, other = line.wait_answers(1, ANSWER_TIMEOUT_S)
        stray += other
        if t1 is None:
            missed += 1
            line.drain()
        else:
            rtts.append(t1 - t0)
        # A random pause, so that the presses fall at every phase of Wine's 1 ms serial poll.
        time.sleep(random.uniform(0.002, 0.005))
    stats = program.command("stats", "stats")
    return {"rtts": rtts, "missed": missed, "stray": bytes(stray), "stats": stats}


def measure_burst(line, program, codes, listener):
    program.command("answer never", "ok")
    program.command("stats", "stats")
    program.command(f"answer at {codes}", "ok")
    data = CODE * codes
    threads_before = threads_sample(program.pid)
    t0 = now_ms()
    line.write(data)  # as fast as the pty takes it; blocks while the reader lags behind
    t_written = now_ms()
    t_done, other = line.wait_answers(1, BURST_TIMEOUT_S)
    time.sleep(0.2)
    threads_after = threads_sample(program.pid)
    t_end = now_ms()
    stats = program.command("stats", "stats")
    program.command("answer never", "ok")
    listener_delta = None
    if listener in threads_before and listener in threads_after:
        listener_delta = delta(threads_after[listener], threads_before[listener])
    stuck = None
    if stats["queued"] > 0 and listener in threads_after:
        # Bytes left waiting: what the listener does meanwhile, with nothing arriving.
        a, pa = threads_sample(program.pid), process_ticks(program.pid)
        time.sleep(STUCK_WATCH_S)
        b, pb = threads_sample(program.pid), process_ticks(program.pid)
        if listener in a and listener in b:
            stuck = {"listener": delta(b[listener], a[listener]), "process_ticks": pb - pa, "seconds": STUCK_WATCH_S}
    return {"stuck": stuck, "bytes": len(data), "t0": t0, "t_written": t_written, "t_done": t_done, "stats": stats,
            "stray": other, "listener": listener_delta, "window_ms": t_end - t0}


def measure_opens(line, program, cycles):
    opens, closes = [], []
    for _ in range(cycles):
        closes.append(program.command("close", "closed")["ms"])
        line.drain()
        opens.append(program.command("open", "opened"))
        line.drain()
    return opens, closes


def clock_check(program, rounds=20):
    """Wine's QueryPerformanceCounter against CLOCK_MONOTONIC: each round brackets one reading."""
    best = None
    for _ in range(rounds):
        a = now_ms()
        reply = program.command("now", "now")
        b = now_ms()
        width = b - a
        offset = reply["ms"] - (a + b) / 2
        if best is None or width < best[0]:
            best = (width, offset)
    return best


# --- main ---------------------------------------------------------------------------------------------

def machine():
    cpu = "unknown"
    for text in read_text("/proc/cpuinfo").splitlines():
        if text.startswith("model name"):
            cpu = text.split(":", 1)[1].strip()
            break
    return cpu


PROGRAMS = ("baseline", "floor", "component")
LABELS = {"baseline": "baseline (bare Win32)", "floor": "floor (event-driven)", "component": "component (foo_kavu.dll)"}


def program_argv(wine_run, bin_dir, name, com, dll=None):
    exe = {"baseline": "bench_baseline.exe", "floor": "bench_floor.exe", "component": "bench_host.exe"}[name]
    argv = [wine_run, os.path.join(bin_dir, exe)]
    if name == "component":
        argv += ["--dll", windows_path(dll)]
    return argv + ["--port", com]


def latency_block(line, name, argv, presses, log):
    """One program's presses in one block: started, port opened, pressed, closed and ended."""
    program = Program(name, argv, log)
    try:
        line.drain()
        program.command("open", "opened")
        line.drain(0.3)
        time.sleep(0.5)
        result = measure_latency(line, program, presses)
        program.command("close", "closed")
    finally:
        status = program.quit()
    line.drain()
    result["status"] = status
    return result


def block_figures(result):
    """(p50, p99) of one block, or None for a block in which no press was answered."""
    rtts = result["rtts"]
    return (percentile(rtts, 50), percentile(rtts, 99)) if rtts else None


def block_ratios(blocks_a, blocks_b):
    """Block by block, (p50, p99) of a over b; None for a block that either has no figures of."""
    out = []
    for a, b in zip(blocks_a, blocks_b):
        fa, fb = block_figures(a), block_figures(b)
        out.append((fa[0] / fb[0], fa[1] / fb[1]) if fa and fb and fb[0] > 0 and fb[1] > 0 else None)
    return out


def median_ratio(ratios):
    """Median over the blocks that have a ratio, p50 and p99 apart; None where none has."""
    have = [r for r in ratios if r]
    if not have:
        return None
    return statistics.median(r[0] for r in have), statistics.median(r[1] for r in have)


def measure_latency_blocks(line, exes, names, blocks, presses, log, report):
    """Every block runs each program in turn on the same line and wineserver."""
    out = {name: [] for name in names}
    for block in range(blocks):
        order = list(names)
        # The bound run and the component's take turns at going first of the two, block by block.
        if block % 2 == 1 and "bound" in order and "component" in order:
            i, j = order.index("component"), order.index("bound")
            order[i], order[j] = order[j], order[i]
        for name in order:
            report.phase(log, f"latency block {block}: {name}")
            result = latency_block(line, name, exes[name], presses, log)
            if result["status"] != 0:
                report.fail(f"{name} ended with status {result['status']} in latency block {block}")
            out[name].append(result)
    return out


def run(args, report):
    wine_run = args.wine_run
    env_prefix = subprocess.check_output([wine_run, "--exec", "sh", "-c", 'echo "$WINEPREFIX"'], text=True).strip()
    wine_version = subprocess.check_output([wine_run, "--exec", "wine", "--version"], text=True).strip()
    log_path = os.path.join(args.bin, "bench.log")
    log = open(log_path, "w")
    report.out(f"foo_kavu bench, {time.strftime('%Y-%m-%d %H:%M:%S')}")
    report.out(f"machine: {os.cpu_count()} CPUs ({machine()}), kernel {platform.release()}, {wine_version}")
    report.out(f"programs' own output: {log_path}")

    server = start_server(wine_run, log)
    line = None
    programs = []
    try:
        report.phase(log, "prefix start")
        subprocess.run([wine_run, "cmd", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                       timeout=120)
        time.sleep(args.settle)
        line = Line(os.path.join(env_prefix, "dosdevices"))
        report.out(f"line: {line.slave_name} as {line.com}; wineserver pid {server.pid}")
        exes = {name: program_argv(wine_run, args.bin, name, line.com, args.dll) for name in PROGRAMS}
        # The component with the code bound to a main-menu command after eight other bindings.
        exes["bound"] = exes["component"] + ["--bound"]

        if args.soak:
            report.out()
            report.phase(log, "soak")
            soak = run_soak(line, exes["bound"], args, log, report, programs)
            print_soak(report, soak, args)
            return

        report.phase(log, "prefix idle")
        rest = measure_idle_prefix(server.pid, args.prefix_idle)
        report.out()

        results = {name: {} for name in PROGRAMS + ("bound",)}
        latency = measure_latency_blocks(line, exes, PROGRAMS + ("bound",), args.blocks,
                                         max(1, args.presses // args.blocks), log, report)
        for name in PROGRAMS + ("bound",):
            results[name]["blocks"] = latency[name]

        for name in PROGRAMS:
            r = results[name]
            log.write(f"--- {name}\n")
            log.flush()
            report.phase(log, f"{name}: start")
            program = Program(name, exes[name], log)
            programs.append(program)
            line.drain()
            before = threads_sample(program.pid)
            r["open"] = program.command("open", "opened")
            line.drain(0.3)
            listener = listener_thread(program, before)
            r["listener"] = listener
            time.sleep(1.0)
            report.phase(log, f"{name}: idle")
            r["idle"] = measure_idle(program, listener, server.pid, args.idle)
            line.drain()
            report.phase(log, f"{name}: burst")
            r["burst"] = measure_burst(line, program, args.burst, listener)
            line.flush_input()  # whatever a failed burst left must not reach the next phase
            line.drain()
            if name == "component":
                r["sleep"] = [program.command(f"sleep {r['open']['startup_delay_ms']}", "slept")["ms"]
                              for _ in range(5)]
                r["clock"] = clock_check(program)
            report.phase(log, f"{name}: opens")
            r["opens"], r["closes"] = measure_opens(line, program, args.open_cycles)
            r["closes"].append(program.command("close", "closed")["ms"])
            if name == "component":
                r["console"] = program.console()
            status = program.quit()
            programs.remove(program)
            if status != 0:
                report.fail(f"{name} ended with status {status}")
            line.drain()

        # The baseline again, reading one byte per call as the component once did, for the burst only.
        program = Program("baseline-per-byte", exes["baseline"] + ["--per-byte"], log)
        programs.append(program)
        before = threads_sample(program.pid)
        program.command("open", "opened")
        line.drain(0.3)
        results["per_byte_burst"] = measure_burst(line, program, args.burst, listener_thread(program, before))
        program.quit()
        programs.remove(program)
        line.flush_input()
        line.drain()

        soak = None
        if args.soak_codes > 0:
            report.phase(log, "soak")
            soak = run_soak(line, exes["bound"], args, log, report, programs)

        print_results(report, results, rest, args)
        if soak:
            print_soak(report, soak, args)
    finally:
        for program in programs:
            program.proc.kill()
            program.proc.wait()
        if line:
            line.close()
        stop_server(wine_run, server)
        log.close()


# --- the soak -----------------------------------------------------------------------------------------

# A port lost again within 10 s of the component's reopening it is taken for a flaky device, and the
# component then waits longer and longer before it tries again; the soak keeps its unplugs further apart.
SOAK_STABLE_S = 10.5
LOST_TIMEOUT_S = 10.0      # from the unplug to the component's "lost port" line
REOPEN_TIMEOUT_S = 30.0    # from the replug to its "opened successfully" (it probes once a second)
OK_TIMEOUT_S = 5.0
SOAK_CALIBRATION_ROUNDS = 10
UNPLUG_DELAYS_S = (0.0, 0.001, 0.0005, 0.002)  # from the write of a stream to the unplug, in turn
RESOURCES = (("private", "private bytes"), ("heap_in_use", "heap bytes in use (HeapWalk)"), ("handles", "handles"), ("threads", "threads"),
             ("user_objects", "USER objects (GetGuiResources)"), ("gdi_objects", "GDI objects (GetGuiResources)"),
             ("windows", "windows (enumerated)"))


class Soak:
    """The component host under a long stream of codes, with the line unplugged and plugged back and
    Enabled clicked off and on in between. Every stretch of codes is accounted for on its own: the
    host's count of dispatched codes is taken when the stretch is over (for an unplug, once the
    component has said it lost the port, so nothing of the old port can be dispatched any more), and
    any dispatch that shows up later is reported as counted twice."""

    def __init__(self, line, program, report, log):
        self.line, self.program, self.report, self.log = line, program, report, log
        self.stretches = []
        self.samples = []      # (round, resources) after every round
        self.late = 0          # dispatches that came after their stretch was counted
        self.last_reopen = None
        self.unplug_seconds = []
        self.streaming_unplugs = 0

    def events(self):
        return self.program.command("events", "events")

    def wait_event(self, key, above, timeout_s, what):
        deadline = time.monotonic() + timeout_s
        while True:
            e = self.events()
            if e[key] > above:
                return e
            if time.monotonic() > deadline:
                raise RuntimeError(f"soak: {what} within {timeout_s:.0f} s")
            time.sleep(0.02)

    def resources(self):
        return self.program.command("resources", "resources")

    def stats(self):
        st = self.program.command("stats", "stats")
        if st.get("other", 0):
            self.report.fail(f"soak: {st['other']} calls other than seek forward +5 s")
        return st

    def begin(self):
        """Starts a stretch: whatever was dispatched since the last one was counted is reported."""
        st = self.stats()
        if st["calls"]:
            self.late += st["calls"]
            self.report.fail(f"soak: {st['calls']} codes dispatched after their stretch had been counted")

    def record(self, kind, sent, dispatched, left_bytes, line_went):
        lost = sent - dispatched
        if dispatched > sent:
            self.report.fail(f"soak: a stretch ({kind}) dispatched {dispatched} codes of {sent} sent")
        elif lost and not line_went:
            self.report.fail(f"soak: {lost} of {sent} codes lost with the line in place ({kind})")
        self.stretches.append({"kind": kind, "sent": sent, "dispatched": dispatched, "lost": lost,
                               "left_bytes": left_bytes, "line_went": line_went})

    def stream(self, codes, kind="stream"):
        self.begin()
        self.program.command(f"answer at {codes}", "ok")
        self.line.write(CODE * codes)
        _, stray = self.line.wait_answers(1, BURST_TIMEOUT_S)
        st = self.stats()
        self.program.command("answer never", "ok")
        if stray:
            self.report.fail(f"soak: unexpected bytes on the line: {stray[:16].hex(' ')}")
        self.record(kind, codes, st["calls"], self.line.queued(), False)

    def await_ok(self, before):
        """The component wrote its init string on opening: the receiver answers it, and the reply is read."""
        self.line.drain()
        self.wait_event("ok_received", before["ok_received"], OK_TIMEOUT_S, "the component did not read the OK reply")

    def toggle(self):
        before = self.events()
        for state in ("off", "on"):
            reply = self.program.command(f"enabled {state}", "enabled")
            if not reply.get("ok"):
                raise RuntimeError(f"soak: Enabled could not be set {state} on the page")
        after = self.events()
        if after["opened"] != before["opened"] + 1:
            self.report.fail(f"soak: Enabled off and on opened the port {after['opened'] - before['opened']} times")
        self.await_ok(before)

    def unplug(self, codes_streaming):
        """Unplugs the line (while codes of it are still on their way when codes_streaming), waits for
        the component to let go of the port, plugs the line back and waits for the component's reopen."""
        if self.last_reopen is not None:
            wait = SOAK_STABLE_S - (time.monotonic() - self.last_reopen)
            if wait > 0:
                time.sleep(wait)
        before = self.events()
        if codes_streaming:
            self.begin()
            self.line.write(CODE * codes_streaming)
            # The line goes at another point of the stream's way each time, so that its codes are
            # still on the line, in the component's buffer or dispatched by then.
            time.sleep(UNPLUG_DELAYS_S[self.streaming_unplugs % len(UNPLUG_DELAYS_S)])
            self.streaming_unplugs += 1
        t0 = time.monotonic()
        left = self.line.unplug()
        self.wait_event("lost", before["lost"], LOST_TIMEOUT_S, "the component did not report the lost port")
        if codes_streaming:
            st = self.stats()
            self.record("unplug while streaming", codes_streaming, st["calls"], left, True)
        self.line.replug()
        if not self.program.command("answer reopen", "ok").get("reopened"):
            raise RuntimeError("soak: the host could not open its answer handle on the line plugged back")
        self.wait_event("opened", before["opened"], REOPEN_TIMEOUT_S, "the component did not open the port again")
        self.await_ok(before)
        self.last_reopen = time.monotonic()
        self.unplug_seconds.append(self.last_reopen - t0)


def soak_plan(rounds, unplugs, toggles):
    """What each round does before its stream: None, "toggle", "unplug" or "unplug streaming". The
    unplugs are spread evenly, the first one with codes streaming; the toggles fill the gaps."""
    plan = [None] * rounds
    for j in range(unplugs):
        at = min(rounds - 1, (j + 1) * rounds // (unplugs + 1))
        while plan[at] is not None and at + 1 < rounds:
            at += 1
        plan[at] = "unplug streaming" if j % 2 == 0 else "unplug"
    for j in range(toggles):
        at = min(rounds - 1, (2 * j + 1) * rounds // (2 * toggles))
        while plan[at] is not None and at + 1 < rounds:
            at += 1
        if plan[at] is None:
            plan[at] = "toggle"
    return plan


def run_soak(line, argv, args, log, report, programs):
    started = time.monotonic()
    program = Program("soak", argv, log)
    programs.append(program)
    soak = Soak(line, program, report, log)
    result = {"soak": soak, "aborted": None, "warm": [], "calibration": [], "before": None, "after": None}
    try:
        line.drain()
        before = soak.events()
        if not program.command("open", "opened").get("ok"):
            raise RuntimeError("soak: the component did not open the port")
        soak.await_ok(before)
        if not program.command("page open", "page").get("ok"):
            raise RuntimeError("soak: the component's preferences page could not be opened")
        program.command("answer never", "ok")

        # Everything once before counting: the first stretch, toggle, loss and reopen make what Wine
        # and the component keep from then on (the probe's first thread, the console's kept lines).
        report.phase(log, "soak: warm-up")
        soak.stream(args.soak_chunk, "warm-up")
        soak.toggle()
        soak.stream(args.soak_chunk, "warm-up")
        soak.unplug(args.soak_chunk)
        soak.stream(args.soak_chunk, "warm-up")
        result["warm"] = soak.stretches
        soak.stretches = []

        # The allocator's noise: the spread of each count over rounds that do the same work.
        report.phase(log, "soak: calibration")
        for index in range(SOAK_CALIBRATION_ROUNDS):
            if index % 2:
                soak.toggle()
            soak.stream(args.soak_chunk, "calibration")
            result["calibration"].append(soak.resources())
        result["calibration_stretches"] = soak.stretches
        soak.stretches = []

        rounds = -(-args.soak_codes // args.soak_chunk)
        plan = soak_plan(rounds, args.soak_unplugs, args.soak_toggles)
        result["plan"] = plan
        report.phase(log, f"soak: {rounds} rounds")
        result["before"] = soak.resources()
        t0 = time.monotonic()
        for index, action in enumerate(plan):
            if action == "toggle":
                soak.toggle()
            elif action == "unplug":
                soak.unplug(0)
            elif action == "unplug streaming":
                soak.unplug(args.soak_chunk)
            soak.stream(args.soak_chunk)
            soak.samples.append((index, soak.resources()))
        result["seconds"] = time.monotonic() - t0
        time.sleep(0.5)
        result["after"] = soak.resources()
        result["events"] = soak.events()
    except RuntimeError as e:
        result["aborted"] = str(e)
        report.fail(str(e))
    finally:
        if not line.plugged():
            line.replug()
        status = program.quit()
        programs.remove(program)
        if status != 0:
            report.fail(f"soak: the host ended with status {status}")
    result["took"] = time.monotonic() - started
    line.flush_input()
    line.drain()
    return result


def print_soak(report, result, args):
    out = report.out
    soak = result["soak"]
    plan = result.get("plan") or []
    unplugs = sum(1 for a in plan if a and a.startswith("unplug"))
    streaming = sum(1 for a in plan if a == "unplug streaming")
    toggles = sum(1 for a in plan if a == "toggle")
    out(f"6. Soak: the component host, {len(plan)} rounds of {args.soak_chunk} seek-forward codes written at once "
        f"(each bound to a main-menu command after eight other bindings), "
        f"with {unplugs} unplugs of the line ({streaming} while codes were on their way) and {toggles} toggles of "
        f"Enabled (off and on, on the preferences page) between them")
    if result["aborted"]:
        out(f"   aborted: {result['aborted']}")
    warm = result["warm"]
    if warm:
        out(f"   before counting: {len(warm)} stretches, one each of a toggle and an unplug while streaming, "
            f"{sum(s['sent'] for s in warm)} codes sent, {sum(s['dispatched'] for s in warm)} dispatched; then "
            f"{len(result['calibration'])} rounds of calibration")
    stretches = soak.stretches
    if stretches:
        sent = sum(s["sent"] for s in stretches)
        dispatched = sum(s["dispatched"] for s in stretches)
        lost = sum(s["lost"] for s in stretches)
        # Received: taken off the line by the host. Only the bytes that were still on the line when it
        # went never reached the host.
        left = sum(s["left_bytes"] for s in stretches)
        received = sent - left // len(CODE)
        out(f"   codes sent {sent}, received {received}, dispatched {dispatched}, lost {lost}"
            f"{'' if not soak.late else f', dispatched after being counted {soak.late}'}"
            f" ({result.get('seconds', 0):.0f} s)")
        steady = [s for s in stretches if not s["line_went"]]
        out(f"   with the line in place: {sum(s['sent'] for s in steady)} sent, "
            f"{sum(s['dispatched'] for s in steady)} dispatched, {sum(s['lost'] for s in steady)} lost")
        for n, s in enumerate((s for s in stretches if s["line_went"]), 1):
            taken = max(0, s["lost"] - s["left_bytes"] // len(CODE))
            out(f"   unplug {n} while streaming: {s['sent']} codes sent before it, {s['dispatched']} dispatched, "
                f"{s['lost']} lost ({s['left_bytes']} bytes were still on the line when it went; {taken} codes "
                f"had been taken off it by the host)")
        if soak.unplug_seconds:
            out(f"   from the unplug to the port open again: median {statistics.median(soak.unplug_seconds):.2f} s, "
                f"max {max(soak.unplug_seconds):.2f} s")
        if result.get("events"):
            e = result["events"]
            out(f"   the component's console, whole run: {e['openings']} openings, {e['opened']} opened, "
                f"{e['lost']} ports lost, {e['errors']} error lines (the losses' among them)")
    before, after, calibration = result["before"], result["after"], result["calibration"]
    if before and after and calibration:
        out(f"   the host process's resources, before -> after (growth); noise = the largest change from one "
            f"to the next of the {len(calibration)} calibration rounds before:")
        for key, label in RESOURCES:
            values = [c[key] for c in calibration]
            if before[key] < 0 or after[key] < 0 or min(values) < 0:
                out(f"     {label:32} not given by this system")
                continue
            # A round's change, not the spread over all of them: a leak that grows every round must
            # not pass for noise because it grew during the calibration too.
            noise = max((abs(b - a) for a, b in zip(values, values[1:])), default=0)
            source = {"private": "private_from", "handles": "handles_from"}.get(key)
            if source:
                label = f"{label} ({before[source]})"
            growth = after[key] - before[key]
            during = [smp[key] for _, smp in soak.samples] or [after[key]]
            out(f"     {label:32} {before[key]:>10} -> {after[key]:>10} ({growth:+d}); noise {noise}; "
                f"during the soak {min(during)} to {max(during)}")
            if growth > noise:
                report.fail(f"soak: {label} grew by {growth}, beyond the noise of {noise}")
    out()


def start_server(wine_run, log):
    """The prefix's server, in the foreground under this script: its pid is known, and it goes at the end."""
    subprocess.run([wine_run, "--exec", "wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run([wine_run, "--exec", "wineserver", "-w"], stderr=subprocess.DEVNULL)
    return subprocess.Popen([wine_run, "--exec", "wineserver", "-f", "-p"], stdin=subprocess.DEVNULL,
                            stdout=log, stderr=log, preexec_fn=die_with_parent)


def stop_server(wine_run, server):
    subprocess.run([wine_run, "--exec", "wineserver", "-k"], stderr=subprocess.DEVNULL)
    try:
        server.wait(timeout=20)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def finish(report, path):
    """Writes the report to path; the exit status: 1 when anything failed."""
    with open(path, "w") as f:
        f.write("\n".join(report.lines) + "\n")
    if report.failures:
        print("FAILURES:\n  " + "\n  ".join(report.failures), file=sys.stderr)
        return 1
    return 0


def measure_idle_prefix(server_pid, seconds):
    before = task_sample(f"/proc/{server_pid}")
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    return {"wall": wall, "server": delta(task_sample(f"/proc/{server_pid}"), before)}


def rtts_of(result):
    return [t for b in result["blocks"] for t in b["rtts"]]


def pct(ns, wall):
    return 100.0 * ns / 1e9 / wall


def print_bound(report, results, blocks, per_block):
    """The press of a code bound to a main-menu command (after the eleven and eight other bindings)
    against the press of one of the eleven, block by block: the two ran in the same blocks."""
    out = report.out
    bound, comp = results["bound"], results["component"]
    rtts = [t for b in bound["blocks"] for t in b["rtts"]]
    missed = sum(b["missed"] for b in bound["blocks"])
    label = "bound main-menu command"
    if rtts:
        out(f"   {label:26}" + "".join(f"{v:8.3f}" for v in (percentile(rtts, 50), percentile(rtts, 99), max(rtts),
                                                           statistics.fmean(rtts))) + f"{missed:8d}")
    else:
        out(f"   {label:26}      no presses answered")
    for index, b in enumerate(bound["blocks"]):
        if b["missed"] or b["stats"]["calls"] != per_block:
            report.fail(f"{label}: {b['missed']} presses unanswered, {b['stats']['calls']} of "
                        f"{per_block} commands fired in block {index}")
        if b["stats"].get("other", 0):
            report.fail(f"{label}: {b['stats']['other']} calls other than its command in block {index}")
        if b["stray"]:
            report.fail(f"{label}: unexpected bytes on the line in block {index}: {b['stray'][:16].hex(' ')}")
    ratios = block_ratios(bound["blocks"], comp["blocks"])
    cells = " ".join(f"{r[0]:.2f}x" if r else "n/a" for r in ratios)
    out(f"   bound/component p50, block by block: {cells}")
    m = median_ratio(ratios)
    out(f"   ratio bound/component (median over the blocks): p50 {m[0]:.2f}x, p99 {m[1]:.2f}x (the aim: p50 at most 1.10x)"
        if m else "   ratio bound/component: n/a")


def print_results(report, results, rest, args):
    base, floor, comp = results["baseline"], results["floor"], results["component"]
    out = report.out

    # 1. Latency
    blocks = args.blocks
    per_block = max(1, args.presses // blocks)
    presses = per_block * blocks
    out(f"1. Latency: last byte of a code written -> answer byte back, round trip on the Linux side, ms "
        f"({presses} presses each, in {blocks} blocks of {per_block}, the three programs in turn in every block)")
    out(f"   {'':26}{'p50':>8}{'p99':>8}{'max':>8}{'mean':>8}{'missed':>8}")
    figures = {}
    for name in PROGRAMS:
        label = LABELS[name]
        rtts = [t for b in results[name]["blocks"] for t in b["rtts"]]
        missed = sum(b["missed"] for b in results[name]["blocks"])
        if rtts:
            f = [percentile(rtts, 50), percentile(rtts, 99), max(rtts), statistics.fmean(rtts)]
        else:
            f = [float("nan")] * 4
        figures[name] = f
        out(f"   {label:26}" + "".join(f"{v:8.3f}" for v in f) + f"{missed:8d}")
        for index, b in enumerate(results[name]["blocks"]):
            if b["missed"] or b["stats"]["calls"] != per_block:
                report.fail(f"{label}: {b['missed']} presses unanswered, {b['stats']['calls']} of "
                            f"{per_block} commands fired in block {index}")
            if b["stats"].get("other", 0):
                report.fail(f"{label}: {b['stats']['other']} calls other than seek forward +5 s in block {index}")
            if b["stray"]:
                report.fail(f"{label}: unexpected bytes on the line in block {index}: {b['stray'][:16].hex(' ')}")
    b, fl, c = figures["baseline"], figures["floor"], figures["component"]
    out(f"   {'ratio component/baseline':26}" + "".join(f"{ratio(x, y):>8}" for x, y in zip(c, b)))
    if rtts_of(comp) and rtts_of(floor):
        out(f"   the component adds {c[0] - fl[0]:.3f} ms at p50 and {c[1] - fl[1]:.3f} ms at p99 to the floor")
    notes = ", ".join(f"{name} {sum(x['stats']['notifications'] for x in results[name]['blocks']) / presses:.2f}"
                      for name in PROGRAMS)
    out(f"   notifications per press: {notes}")
    out(f"   block by block, p50 / p99:")
    out(f"   {'block':>7}" + "".join(f"{n:>18}" for n in PROGRAMS) + f"{'comp/floor':>16}{'comp/baseline':>16}")
    to_floor = block_ratios(comp["blocks"], floor["blocks"])
    to_base = block_ratios(comp["blocks"], base["blocks"])
    for index in range(blocks):
        cells = []
        for name in PROGRAMS:
            f = block_figures(results[name]["blocks"][index])
            cells.append(f"{f[0]:.3f} / {f[1]:.3f}" if f else "no presses")
        rs = [f"{r[0]:.2f}x {r[1]:.2f}x" if r else "n/a" for r in (to_floor[index], to_base[index])]
        out(f"   {index:>7}" + "".join(f"{cell:>18}" for cell in cells) + "".join(f"{r:>16}" for r in rs))
    have = sum(1 for r in to_floor if r)
    out(f"   medians over the {have} of {blocks} blocks with presses answered by all three:")
    for label, ratios in (("ratio component/floor", to_floor), ("ratio component/baseline", to_base)):
        m = median_ratio(ratios)
        out(f"   {label}: p50 {m[0]:.2f}x, p99 {m[1]:.2f}x" if m else f"   {label}: p50 n/a, p99 n/a")
    print_bound(report, results, blocks, per_block)
    clock = comp.get("clock")
    if clock:
        out(f"   Wine's QueryPerformanceCounter - CLOCK_MONOTONIC = {clock[1]:+.3f} ms (bracket {clock[0]:.3f} ms); "
            f"the round trip needs neither clock of Wine's")
    out()

    # 2. Idle
    out(f"2. Idle: port open, no bytes, {args.idle:.0f} s each; CPU as % of one core, context switches per second")
    for name, r in (("baseline", base), ("floor", floor), ("component", comp)):
        idle = r["idle"]
        wall = idle["wall"]
        t = idle["total"]
        s = idle["server"]
        out(f"   {name}: process {pct(t['ns'], wall):.2f}% ({t['ticks']} ticks), "
            f"{(t['vol'] + t['invol']) / wall:.0f} cs/s; wineserver {pct(s['ns'], wall):.2f}%, "
            f"{(s['vol'] + s['invol']) / wall:.0f} cs/s")
        for tid, comm, what, d in idle["threads"]:
            if d["ns"] == 0 and d["vol"] == 0 and d["invol"] == 0 and what.startswith("Wine"):
                continue
            out(f"      tid {tid:<8} {what:38} cpu {d['ns'] / 1e6:8.1f} ms  voluntary {d['vol']:6d}  "
                f"involuntary {d['invol']:5d}")
    out(f"   prefix alone (no bench program), {rest['wall']:.0f} s: wineserver {pct(rest['server']['ns'], rest['wall']):.2f}%, "
        f"{(rest['server']['vol'] + rest['server']['invol']) / rest['wall']:.1f} cs/s")
    for name, r in (("baseline", base), ("floor", floor), ("component", comp)):
        lw = [d for tid, _, _, d in r["idle"]["threads"] if tid == r["listener"]]
        if r["listener"] is None:
            report.fail(f"{name}: no listener thread found (no task named port-open)")
        elif lw:
            out(f"   {name} listener wake-ups while idle: {lw[0]['vol'] + lw[0]['invol']} in {r['idle']['wall']:.0f} s")
    bt, ct = base["idle"]["total"], comp["idle"]["total"]
    out(f"   ratio component/baseline: process CPU {ratio(ct['ns'], bt['ns'])}, "
        f"wineserver CPU {ratio(comp['idle']['server']['ns'], base['idle']['server']['ns'])}")
    ft = floor["idle"]["total"]
    out(f"   ratio component/floor: process CPU {ratio(ct['ns'], ft['ns'])}, "
        f"wineserver CPU {ratio(comp['idle']['server']['ns'], floor['idle']['server']['ns'])}")
    out()

    # 3. Burst
    out(f"3. Burst: {args.burst} seek-forward codes ({args.burst * len(CODE)} bytes) written to the line at once")
    for name, burst in (("baseline, one read per notification", base["burst"]),
                        ("baseline, one read per byte", results["per_byte_burst"]),
                        ("floor", floor["burst"]),
                        ("component", comp["burst"])):
        st = burst["stats"]
        fired = st["calls"]
        missed = args.burst - fired
        consumed = fired * len(CODE)
        lost = burst["bytes"] - consumed - max(st["queued"], 0)
        if burst["t_done"] is not None:
            seconds = max((burst["t_done"] - burst["t0"]) / 1000.0, 1e-6)
            rate = f"{burst['bytes'] / seconds:9.0f} B/s = {burst['bytes'] / seconds / LINE_RATE:5.1f}x line rate"
        else:
            rate = "   (no answer: not all commands fired)"
        per_byte = st["notifications"] / burst["bytes"]
        out(f"   {name:37} {rate}; commands missed {missed}, bytes lost {lost}, left queued {st['queued']}, "
            f"notifications/byte {per_byte:.4f}")
        if burst["listener"]:
            lw = burst["listener"]
            out(f"   {'':37} listener: {lw['vol'] + lw['invol']} wake-ups, cpu {lw['ns'] / 1e6:.1f} ms in the "
                f"{burst['window_ms'] / 1000:.1f} s window; the write into the pty took {burst['t_written'] - burst['t0']:.1f} ms")
        if burst["stuck"]:
            w = burst["stuck"]
            hz = os.sysconf("SC_CLK_TCK")
            out(f"   {'':37} with {st['queued']} bytes left queued and nothing arriving, over {w['seconds']:.0f} s: "
                f"listener {(w['listener']['vol'] + w['listener']['invol']) / w['seconds']:.0f} wake-ups/s, "
                f"{pct(w['listener']['ns'], w['seconds']):.1f}% CPU; process {100.0 * w['process_ticks'] / hz / w['seconds']:.1f}% CPU")
        if name in ("floor", "component") and (missed or lost):
            report.fail(f"burst ({name}): {missed} commands missed, {lost} bytes lost, {st['queued']} bytes left "
                        f"in the queue")
        if st.get("other", 0):
            report.fail(f"burst ({name}): {st['other']} calls other than seek forward")
    out(f"   line rate at 115200 baud 8N1: {LINE_RATE:.0f} B/s")
    out()

    # 4. open_port
    out("4. Port open: blocking time of the start (enable) path, less the startup delay, ms")
    first = comp["open"]
    delay = first.get("startup_delay_ms", 0)
    slept = statistics.median(comp["sleep"])
    reopen = [s["open_port_ms"] for s in comp["opens"] if s.get("ok")]
    out(f"   Sleep({delay}) of the startup delay takes {slept:.3f} here (median of {len(comp['sleep'])}); "
        f"figures below are less that")
    out(f"   component, first start: on_init {first['ms']:.3f}, \"opening port\" -> \"opened successfully\" "
        f"{first['open_port_ms']:.3f}, less the delay {first['open_port_ms'] - slept:.3f}")
    if reopen:
        out(f"   component, {len(reopen)} re-opens (quit + start): open_port less the delay: median "
            f"{statistics.median(reopen) - slept:.3f}, max {max(reopen) - slept:.3f}")
    bo = [base["open"]["ms"]] + [s["ms"] for s in base["opens"] if s.get("ok")]
    out(f"   baseline (open, line set-up, listener, write \"IR\"; no delay): first {bo[0]:.3f}, "
        f"median of {len(bo) - 1} re-opens {statistics.median(bo[1:]) if len(bo) > 1 else float('nan'):.3f}")
    fo = [floor["open"]["ms"]] + [s["ms"] for s in floor["opens"] if s.get("ok")]
    out(f"   floor (open, line set-up, listener, write \"IR\"; no delay): first {fo[0]:.3f}, "
        f"median of {len(fo) - 1} re-opens {statistics.median(fo[1:]) if len(fo) > 1 else float('nan'):.3f}")
    if not first.get("ok"):
        report.fail("component: the first start did not print \"opened successfully\"")
    out(f"   close (quit: listener stopped and joined, port closed), median of {len(comp['closes'])}: component "
        f"{statistics.median(comp['closes']):.3f}, baseline {statistics.median(base['closes']):.3f}, "
        f"floor {statistics.median(floor['closes']):.3f}")
    out()

    # 5. Footprint
    out("5. Footprint")
    size = os.path.getsize(args.dll)
    out(f"   {os.path.basename(args.dll)}: {size} bytes ({size / 1024:.1f} KiB) on disk")
    try:
        headers = subprocess.check_output([args.objdump, "-h", args.dll], text=True)
        loaded = debug = 0
        for m in re.finditer(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+\S+\n\s+(.*)$",
                             headers, re.M):
            if "DEBUGGING" in m.group(3):
                debug += int(m.group(2), 16)
            elif "ALLOC" in m.group(3):
                loaded += int(m.group(2), 16)
        out(f"   sections loaded into memory {loaded} bytes ({loaded / 1024:.1f} KiB); "
            f"debug sections {debug} bytes ({debug / 1024:.1f} KiB), not loaded")
        stripped = os.path.join(args.bin, "foo_kavu.stripped.dll")
        subprocess.check_call([args.objdump.replace("objdump", "strip"), "-o", stripped, args.dll])
        out(f"   stripped of symbols and debug sections: {os.path.getsize(stripped)} bytes "
            f"({os.path.getsize(stripped) / 1024:.1f} KiB)")
        os.unlink(stripped)
        dump = subprocess.check_output([args.objdump, "-p", args.dll], text=True)
        imports = re.findall(r"DLL Name: (\S+)", dump)
        out(f"   imports: {', '.join(imports)}")
        table = dump.split("[Ordinal/Name Pointer] Table", 1)
        if len(table) == 2:
            names = re.findall(r"^\s+\[\s*\d+\]\s+(\S+)\s*$", table[1].split("\n\n", 1)[0], re.M)
            out(f"   exports: {', '.join(names)}")
    except (OSError, subprocess.CalledProcessError) as e:
        out(f"   objdump failed: {e}")
    out()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--bin", required=True, help="folder of bench_host.exe and bench_baseline.exe")
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--presses", type=int, default=1000, help="presses per program, over all the blocks")
    parser.add_argument("--blocks", type=int, default=5,
                        help="latency blocks; each runs the baseline, the floor and the component in turn")
    parser.add_argument("--idle", type=float, default=30.0, help="seconds of each idle measurement")
    parser.add_argument("--prefix-idle", type=float, default=10.0)
    parser.add_argument("--burst", type=int, default=2500, help="codes in the burst")
    parser.add_argument("--open-cycles", type=int, default=10)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds for the prefix to calm down")
    parser.add_argument("--quick", action="store_true", help="short run for trying the bench itself")
    parser.add_argument("--soak", action="store_true",
                        help="the soak only, a long one: at least 100000 codes, 6 unplugs, 12 toggles of Enabled")
    parser.add_argument("--soak-codes", type=int, help="codes of the soak's rounds (0: no soak in the full run)")
    parser.add_argument("--soak-chunk", type=int, default=1000, help="codes written at once in a round")
    parser.add_argument("--soak-unplugs", type=int)
    parser.add_argument("--soak-toggles", type=int)
    args = parser.parse_args()
    if args.quick:
        args.presses, args.idle, args.prefix_idle, args.burst, args.open_cycles, args.settle = 100, 3, 2, 500, 3, 1
        args.blocks = 2
    # The full run's soak is a short one; --soak alone is the long one.
    soak_defaults = (100000, 6, 12) if args.soak else (4000, 1, 2) if args.quick else (20000, 2, 4)
    for name, value in zip(("soak_codes", "soak_unplugs", "soak_toggles"), soak_defaults):
        if getattr(args, name) is None:
            setattr(args, name, value)
    if min(args.blocks, args.presses, args.burst, args.soak_chunk) < 1 or args.soak_codes < 0 \
            or args.soak_unplugs < 0 or args.soak_toggles < 0 or args.open_cycles < 0:
        parser.error("--blocks, --presses, --burst and --soak-chunk must be at least 1; the other counts at least 0")
    if args.soak and args.soak_codes == 0:
        parser.error("--soak needs --soak-codes above 0")
    args.dll = os.path.abspath(args.dll)
    report = Report()
    started = time.monotonic()
    try:
        run(args, report)
    except RuntimeError as e:
        report.fail(str(e))
    report.out(f"bench run took {time.monotonic() - started:.0f} s")
    return finish(report, os.path.join(args.bin, "report.txt"))


if __name__ == "__main__":
    sys.exit(main())
