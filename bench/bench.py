#!/usr/bin/python3
"""bench.py: latency, idle cost, burst throughput, port-open time and footprint of foo_kavu.dll under
Wine, each beside a bare Win32 baseline measured in the same run. Started by bench/run, which builds
what it needs first; see bench/README.md.

    bench.py --wine-run BUILD/wine-run --dll BUILD/component/foo_kavu.dll --bin BUILD/bench [options]

It plays the receiver itself: it holds the master side of a pseudo-terminal, maps a free COM name of
the prefix onto the slave side, answers the init string "IR" with "OK" and writes the seek-forward
code. The two Windows programs (bench_baseline.exe and bench_host.exe, which loads the DLL the way the
player does) write one byte back on the line whenever a code fires, so every time here is taken on
this side with CLOCK_MONOTONIC and no clock of Wine's is needed. The prefix's wineserver is started by
this script in the foreground and stopped at the end; nothing is left running.

Nothing here asserts a time: the figures are printed for a reader, and only a lost byte, a missed
command or a program that fails to answer makes the exit status non-zero.
"""

import argparse
import ctypes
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
    terminal of its own session first, so wineserver never adopts it (and is never hung up by it)."""

    def __init__(self, dosdevices):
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
            raise OSError(f"no free COM name in {dosdevices}")
        self.poller = select.poll()
        self.poller.register(self.master, select.POLLIN)

    def close(self):
        if self.link:
            try:
                os.unlink(self.link)
            except FileNotFoundError:
                pass
        os.close(self.master)
        os.close(self.slave)
        self.helper.stdin.close()
        try:
            self.helper.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.helper.kill()
            self.helper.wait()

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
    return f"{a / b:.2f}x" if b else "n/a"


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

        report.phase(log, "prefix idle")
        rest = measure_idle_prefix(server.pid, args.prefix_idle)
        report.out()

        results = {}
        exes = {
            "baseline": [wine_run, os.path.join(args.bin, "bench_baseline.exe"), "--port", line.com],
            "component": [wine_run, os.path.join(args.bin, "bench_host.exe"), "--dll", windows_path(args.dll),
                          "--port", line.com],
        }
        for name in ("baseline", "component"):
            r = {}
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
            report.phase(log, f"{name}: latency")
            r["latency"] = measure_latency(line, program, args.presses)
            line.drain()
            report.phase(log, f"{name}: burst")
            r["burst"] = measure_burst(line, program, args.burst, listener)
            line.flush_input()  # whatever a failed burst left must not reach the next phase
            line.drain()
            if name == "component":
                r["sleep"] = [program.command(f"sleep {r['open']['startup_delay_ms']}", "slept")["ms"]
                              for _ in range(5)]
            if name == "component":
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
            results[name] = r
            line.drain()

        # The baseline again, reading one byte per call as the component does, for the burst only.
        program = Program("baseline-per-byte", exes["baseline"] + ["--per-byte"], log)
        programs.append(program)
        before = threads_sample(program.pid)
        program.command("open", "opened")
        line.drain(0.3)
        results["per_byte_burst"] = measure_burst(line, program, args.burst, listener_thread(program, before))
        program.quit()
        programs.remove(program)

        print_results(report, results, rest, args)
    finally:
        for program in programs:
            program.proc.kill()
            program.proc.wait()
        if line:
            line.close()
        stop_server(wine_run, server)
        log.close()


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


def pct(ns, wall):
    return 100.0 * ns / 1e9 / wall


def print_results(report, results, rest, args):
    base, comp = results["baseline"], results["component"]
    out = report.out

    # 1. Latency
    out(f"1. Latency: last byte of a code written -> answer byte back, round trip on the Linux side, ms "
        f"({args.presses} presses each)")
    out(f"   {'':26}{'p50':>8}{'p99':>8}{'max':>8}{'mean':>8}{'missed':>8}")
    figures = {}
    for name, r in (("baseline (bare Win32)", base), ("component (foo_kavu.dll)", comp)):
        lat = r["latency"]
        if lat["rtts"]:
            f = [percentile(lat["rtts"], 50), percentile(lat["rtts"], 99), max(lat["rtts"]), statistics.fmean(lat["rtts"])]
        else:
            f = [float("nan")] * 4
        figures[name] = f
        out(f"   {name:26}" + "".join(f"{v:8.3f}" for v in f) + f"{lat['missed']:8d}")
        if lat["missed"] or lat["stats"]["calls"] != args.presses:
            report.fail(f"{name}: {lat['missed']} presses unanswered, {lat['stats']['calls']} of "
                        f"{args.presses} commands fired")
        if lat["stats"].get("other", 0):
            report.fail(f"{name}: {lat['stats']['other']} calls other than seek forward +5 s")
        if lat["stray"]:
            report.fail(f"{name}: unexpected bytes on the line: {lat['stray'][:16].hex(' ')}")
    b, c = figures["baseline (bare Win32)"], figures["component (foo_kavu.dll)"]
    out(f"   {'ratio component/baseline':26}" + "".join(f"{ratio(x, y):>8}" for x, y in zip(c, b)))
    out(f"   the component adds {c[0] - b[0]:.3f} ms at p50 and {c[1] - b[1]:.3f} ms at p99 to the floor")
    out(f"   notifications per press: baseline {base['latency']['stats']['notifications'] / args.presses:.2f}, "
        f"component {comp['latency']['stats']['notifications'] / args.presses:.2f}")
    clock = comp.get("clock")
    if clock:
        out(f"   Wine's QueryPerformanceCounter - CLOCK_MONOTONIC = {clock[1]:+.3f} ms (bracket {clock[0]:.3f} ms); "
            f"the round trip needs neither clock of Wine's")
    out()

    # 2. Idle
    out(f"2. Idle: port open, no bytes, {args.idle:.0f} s each; CPU as % of one core, context switches per second")
    for name, r in (("baseline", base), ("component", comp)):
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
    for name, r in (("baseline", base), ("component", comp)):
        lw = [d for tid, _, _, d in r["idle"]["threads"] if tid == r["listener"]]
        if r["listener"] is None:
            report.fail(f"{name}: no listener thread found (no task named port-open)")
        elif lw:
            out(f"   {name} listener wake-ups while idle: {lw[0]['vol'] + lw[0]['invol']} in {r['idle']['wall']:.0f} s")
    bt, ct = base["idle"]["total"], comp["idle"]["total"]
    out(f"   ratio component/baseline: process CPU {ratio(ct['ns'], bt['ns'])}, "
        f"wineserver CPU {ratio(comp['idle']['server']['ns'], base['idle']['server']['ns'])}")
    out()

    # 3. Burst
    out(f"3. Burst: {args.burst} seek-forward codes ({args.burst * len(CODE)} bytes) written to the line at once")
    for name, burst in (("baseline, one read per notification", base["burst"]),
                        ("baseline, one read per byte", results["per_byte_burst"]),
                        ("component", comp["burst"])):
        st = burst["stats"]
        fired = st["calls"]
        missed = args.burst - fired
        consumed = fired * len(CODE)
        lost = burst["bytes"] - consumed - max(st["queued"], 0)
        if burst["t_done"] is not None:
            seconds = (burst["t_done"] - burst["t0"]) / 1000.0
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
        if name == "component" and (missed or lost):
            report.fail(f"burst: {missed} commands missed, {lost} bytes lost, {st['queued']} bytes left in the queue")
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
    if not first.get("ok"):
        report.fail("component: the first start did not print \"opened successfully\"")
    out(f"   close (quit: listener stopped and joined, port closed), median of {len(comp['closes'])}: component "
        f"{statistics.median(comp['closes']):.3f}, baseline {statistics.median(base['closes']):.3f}")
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
    parser.add_argument("--presses", type=int, default=1000)
    parser.add_argument("--idle", type=float, default=30.0, help="seconds of each idle measurement")
    parser.add_argument("--prefix-idle", type=float, default=10.0)
    parser.add_argument("--burst", type=int, default=2500, help="codes in the burst")
    parser.add_argument("--open-cycles", type=int, default=10)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds for the prefix to calm down")
    parser.add_argument("--quick", action="store_true", help="short run for trying the bench itself")
    args = parser.parse_args()
    if args.quick:
        args.presses, args.idle, args.prefix_idle, args.burst, args.open_cycles, args.settle = 100, 3, 2, 500, 3, 1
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
