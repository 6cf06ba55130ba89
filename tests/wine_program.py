"""Runs a Windows test program under Wine and tells a start that never came from a test that failed.

Every test program writes to its standard output before it does anything else: GoogleTest its
header, the stand-in player the name of its check. A run that ends with a failure status before a
single byte came out never reached the program's own code, so it tested nothing: under 64-bit Wine
this happened once in CI (status non-zero, no output at all, 0.7 s). Such a run is reported, with its
status, and the program is started once more; its second status stands. A run that printed anything
stands as it is, so a test that fails, crashes or hangs is never run again.

The program's standard output goes through a pipe of ours to our own; its standard error is not
touched.
"""

import os
import select
import subprocess
import sys

# After the program has ended, whatever still holds its output pipe (Wine may hand it to a service it
# starts) is not the program: stop forwarding once the pipe has been quiet this long.
QUIET_AFTER_EXIT_S = 0.2
ATTEMPTS = 2


def describe(status):
    return f"killed by signal {-status}" if status < 0 else f"status {status}"


class Program:
    """One test program, run until it has started; signals reach the run in progress."""

    def __init__(self, who):
        self.who = who  # the wrapper's name, for its messages
        self.process = None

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
        try:
            while open_fds:
                ended = self.process.poll() is not None
                ready, _, _ = select.select(open_fds, [], [], QUIET_AFTER_EXIT_S if ended else 1.0)
                if not ready:
                    if ended:
                        break
                    continue
                for fd in ready:
                    chunk = os.read(fd, 65536)
                    if not chunk:
                        open_fds.remove(fd)
                    elif fd == out_fd:
                        printed = True
                        sys.stdout.buffer.write(chunk)
                        sys.stdout.buffer.flush()
                    else:
                        write_error(chunk)
        finally:
            self.process.stdout.close()
            self.process.stderr.close()
        return printed


def write_error(chunk):
    stream = getattr(sys.stderr, "buffer", None)
    if stream is not None:
        stream.write(chunk)
        stream.flush()
    else:
        sys.stderr.write(chunk.decode(errors="replace"))
        sys.stderr.flush()
