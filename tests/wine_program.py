"""Runs a Windows test program under Wine and tells a start that never came from a test that failed.

Every test program writes to its standard output before it does anything else: GoogleTest its
header, the stand-in player the name of its check. A run that ends with a failure status before a
single byte came out never reached the program's own code, so it tested nothing: under 64-bit Wine
this happened once in CI (status non-zero, no output at all, 0.7 s). Such a run is reported, with its
status, and the program is started once more; its second status stands. A run that printed anything
stands as it is, so a test that fails, crashes or hangs is never run again.

The program's standard output goes through a pipe of ours to our own; its standard error is not
touched.

A GoogleTest program that has printed its summary ("[  PASSED  ] 3 tests.") ends within seconds. One
that is still there a minute later will not end: a few x64 runs under load passed and then waited
until CTest's 300 s were up, with nothing to tell where. The runner then prints the state of each of
its threads (and their stacks, where gdb is installed), ends it and reports it as failed.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

# After the program has ended, whatever still holds its output pipe (Wine may hand it to a service it
# starts) is not the program: stop forwarding once the pipe has been quiet this long.
QUIET_AFTER_EXIT_S = 0.2
ATTEMPTS = 2
# How long a program may take to end after its summary line.
ENDS_AFTER_SUMMARY_S = 60
SUMMARY_LINE = re.compile(rb"^\[  (PASSED|FAILED)  \] \d+ tests?\b", re.MULTILINE)


def describe(status):
    return f"killed by signal {-status}" if status < 0 else f"status {status}"


def is_wine_process(pid):
    """Whether the process runs a Windows program (Wine's loader), not a runner of ours in between."""
    try:
        return "wine" in os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return False


def read_proc(path):
    try:
        with open(path, errors="replace") as f:
            return f.read().strip()
    except OSError:
        return "?"


def describe_threads(pid):
    """The state of every thread of the process: name, state, where it waits in the kernel and the
    system call it is in; then its stacks, if gdb is at hand."""
    lines = [f"process {pid}: {read_proc(f'/proc/{pid}/cmdline').replace(chr(0), ' ').strip()}"]
    try:
        tasks = sorted(os.listdir(f"/proc/{pid}/task"), key=int)
    except OSError:
        tasks = []
    for tid in tasks:
        base = f"/proc/{pid}/task/{tid}"
        stat = read_proc(f"{base}/stat")
        state = stat[stat.rfind(")") + 2:].split(" ", 1)[0] if ")" in stat else "?"
        lines.append(f"  thread {tid} {read_proc(f'{base}/comm')}: state {state}, waits in "
                     f"{read_proc(f'{base}/wchan') or '-'}, system call {read_proc(f'{base}/syscall')}")
    gdb = shutil.which("gdb")
    if gdb:
        try:
            stacks = subprocess.run([gdb, "-p", str(pid), "-batch", "-ex", "thread apply all bt 30"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    timeout=60).stdout.decode(errors="replace")
            lines += ["  " + line for line in stacks.splitlines() if line.startswith(("#", "Thread "))]
        except subprocess.TimeoutExpired:
            lines.append("  (gdb took over 60 s)")
    return "\n".join(lines)


class Program:
    """One test program, run until it has started; signals reach the run in progress."""

    def __init__(self, who, ends_after_summary_s=ENDS_AFTER_SUMMARY_S, watched=is_wine_process):
        self.who = who  # the wrapper's name, for its messages
        self.process = None
        self.ends_after_summary_s = ends_after_summary_s
        # Which process to watch after its summary: the one that runs the program, so that a runner
        # of ours between CTest and the program does not report the same program again.
        self.watched = watched

    def send_signal(self, signum):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signum)

    def run(self, command, env=None, preexec_fn=None):
        """Runs [WINE_RUN, PROGRAM, ARGS...]; returns the status as Popen gives it (negative for a signal)."""
        for attempt in range(1, ATTEMPTS + 1):
            # Both streams through pipes of the runner's own: a Wine service or child that the program
            # started and that outlives it then holds no pipe of CTest's, which would count the test
            # as running until that process ends.
            self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            preexec_fn=preexec_fn)
            printed = self._forward()
            status = self.process.wait()
            if status == 0:
                return status
            if printed:
                # GoogleTest says which tests failed; the status says how the process ended, which tells
                # a crash as it ends (a signal, an exception's code) from a failed test (1).
                print(f"{self.who}: {os.path.basename(command[1])} ended with {describe(status)}", file=sys.stderr,
                      flush=True)
                return status
            if attempt < ATTEMPTS:
                print(f"{self.who}: {os.path.basename(command[1])} ended "
                      f"({describe(status)}) before it printed anything, so its test never ran; "
                      "starting it once more", file=sys.stderr, flush=True)
        return status

    def _forward(self):
        """Forwards the program's output and error output until it has ended and both are quiet; only
        its standard output counts as printed (Wine says why it could not start a program on stderr)."""
        out_fd = self.process.stdout.fileno()
        err_fd = self.process.stderr.fileno()
        open_fds = [out_fd, err_fd]
        printed = False
        line_start = b""  # the output's last line so far, where a summary may begin
        summary_at = None
        try:
            while open_fds:
                ended = self.process.poll() is not None
                ready, _, _ = select.select(open_fds, [], [], QUIET_AFTER_EXIT_S if ended else 1.0)
                if not ready:
                    if ended:
                        break
                    if summary_at is not None and time.monotonic() - summary_at > self.ends_after_summary_s:
                        self._end_the_stuck()
                        summary_at = None
                    continue
                for fd in ready:
                    chunk = os.read(fd, 65536)
                    if not chunk:
                        open_fds.remove(fd)
                    elif fd == out_fd:
                        printed = True
                        sys.stdout.buffer.write(chunk)
                        sys.stdout.buffer.flush()
                        text = line_start + chunk
                        if summary_at is None and SUMMARY_LINE.search(text):
                            summary_at = time.monotonic()
                        line_start = text[text.rfind(b"\n") + 1:][-256:]
                    else:
                        write_error(chunk)
        finally:
            self.process.stdout.close()
            self.process.stderr.close()
        return printed

    def _end_the_stuck(self):
        """The program printed its summary long ago and is still there: say what its threads are
        doing, then end it."""
        pid = self.process.pid
        if not self.watched(pid):
            return
        name = os.path.basename(self.process.args[1]) if len(self.process.args) > 1 else str(pid)
        print(f"{self.who}: {name} printed its summary {self.ends_after_summary_s} s ago and has not ended; "
              f"its threads:\n{describe_threads(pid)}", file=sys.stderr, flush=True)
        self.process.send_signal(signal.SIGKILL)


def write_error(chunk):
    stream = getattr(sys.stderr, "buffer", None)
    if stream is not None:
        stream.write(chunk)
        stream.flush()
    else:
        sys.stderr.write(chunk.decode(errors="replace"))
        sys.stderr.flush()
