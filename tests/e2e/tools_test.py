#!/usr/bin/python3
"""The Python tools as a user meets them, natively (no Wine): the simulator's names and its refusal of
COM names that Wine rewrites, kavu-terminal between a terminal and a program, and scripts/demo's
checks before it builds anything and its choice of a COM name that the page offers.

    tools_test.py [unittest options]
"""

import importlib.machinery
import importlib.util
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
TOOLS = os.path.join(ROOT, "tools")
SIMULATOR = os.path.join(TOOLS, "kavu-receiver-sim")
TERMINAL = os.path.join(TOOLS, "kavu-terminal")
DEMO = os.path.join(ROOT, "scripts", "demo")
TIMEOUT_S = 20


def load_tool(name):
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"), os.path.join(TOOLS, name))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def fake_prefix(folder, ports):
    """A Wine prefix as far as the tools look at it: dosdevices/ and a system.reg with these Ports."""
    os.makedirs(os.path.join(folder, "dosdevices"))
    lines = ["WINE REGISTRY Version 2", "", "[Software\\\\Wine\\\\Ports] 1797929338", "#time=1dd91f14878e5e2"]
    lines += [f'"{name}"="{path}"' for name, path in ports.items()]
    lines += ["", "[Software\\\\Wine\\\\Other] 1797929338", '"COM9"="/not/a/port/setting"', ""]
    with open(os.path.join(folder, "system.reg"), "w") as f:
        f.write("\n".join(lines))
    return os.path.join(folder, "dosdevices")


class in_terminal:
    """Runs a command on a pseudo-terminal, as from a user's shell."""

    def __init__(self, command, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            if env:
                os.environ.update(env)
            os.execvp(command[0], command)
        self.output = b""

    def read_until(self, text, timeout=TIMEOUT_S):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.output and time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    break
                if not data:
                    break
                self.output += data
        return text.encode() in self.output

    def type(self, text):
        os.write(self.fd, text.encode())

    def wait(self, timeout=TIMEOUT_S):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.read_until("\0", 0.1)  # keep the terminal drained
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)
        return None

    def text(self):
        return self.output.decode(errors="replace")


class simulator_names(unittest.TestCase):
    def setUp(self):
        self.sim = load_tool("kavu-receiver-sim")

    def test_the_buttons_are_the_shared_names_and_old_spellings_still_name_them(self):
        self.assertEqual(self.sim.BUTTONS, ["play", "pause", "stop", "next", "previous", "random", "backward",
                                            "forward", "volume-up", "volume-down", "mute"])
        for given, meant in [("seek_backward", "backward"), ("seek-forward", "forward"), ("volume_up", "volume-up"),
                             ("VolUp", "volume-up"), ("voldown", "volume-down"), ("back", "backward"),
                             ("next_random", "random"), ("Play", "play"), ("rewind", None), ("", None)]:
            with self.subTest(given=given):
                self.assertEqual(self.sim.button_name(given), meant)

    def test_a_codes_file_takes_the_names_and_an_unknown_one_is_refused_with_the_list(self):
        with tempfile.TemporaryDirectory() as folder:
            good = os.path.join(folder, "good.codes")
            with open(good, "w") as f:
                f.write("volume_up 01 02  # an old spelling\nbackward 0A0B\n")
            codes = self.sim.load_codes(good)
            self.assertEqual(codes["volume-up"], bytes([1, 2]))
            self.assertEqual(codes["backward"], bytes([10, 11]))
            self.assertEqual(codes["play"], self.sim.DEFAULT_CODES["play"])
            bad = os.path.join(folder, "bad.codes")
            with open(bad, "w") as f:
                f.write("rewind 01\n")
            with self.assertRaises(ValueError) as caught:
                self.sim.load_codes(bad)
            self.assertIn("unknown button 'rewind' (known: play, pause, stop", str(caught.exception))


class simulator_link(unittest.TestCase):
    """A --link onto a COM name that Wine points elsewhere at its next start is refused."""

    def run_sim(self, link):
        return subprocess.run([sys.executable, SIMULATOR, "--link", link, "--init", "", "--send", "00", "--once"],
                              capture_output=True, text=True, timeout=TIMEOUT_S)

    def test_names_that_wine_rewrites_are_refused_with_the_reason_and_a_name_that_works(self):
        with tempfile.TemporaryDirectory() as folder:
            prefix = os.path.join(folder, "prefix")
            dosdevices = fake_prefix(prefix, {"COM5": f"{prefix}/port-in-use", "COM3": "/dev/ttyUSB0"})
            os.symlink("/dev/ttyS0", os.path.join(dosdevices, "com1"))
            cases = [
                ("com5", f"COM5 is set in this Wine prefix's registry (HKLM\\Software\\Wine\\Ports: COM5 = "
                         f"{prefix}/port-in-use), so Wine points com5 back there at its next start; the project's "
                         f"test prefix keeps COM1 to COM10 away from the machine's serial devices on purpose"),
                ("COM3", "COM3 is set in this Wine prefix's registry (HKLM\\Software\\Wine\\Ports: COM3 = /dev/ttyUSB0)"),
                ("com1", "Wine gives COM1 to the machine's serial device /dev/ttyS0 at each start"),
            ]
            for name, reason in cases:
                with self.subTest(name=name):
                    done = self.run_sim(os.path.join(dosdevices, name))
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertIn(reason, done.stderr)
                    self.assertIn(f"e.g. --link {dosdevices}/com20", done.stderr)
                    self.assertIn("scripts/demo --try", done.stderr)
            # The link Wine made for the device is left alone.
            self.assertEqual(os.readlink(os.path.join(dosdevices, "com1")), "/dev/ttyS0")

    def test_a_name_wine_leaves_alone_is_linked_and_removed_again_at_exit(self):
        with tempfile.TemporaryDirectory() as folder:
            dosdevices = fake_prefix(os.path.join(folder, "prefix"), {"COM5": "/somewhere"})
            for name in ("com20", "com9"):
                with self.subTest(name=name):
                    done = self.run_sim(os.path.join(dosdevices, name))
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertFalse(os.path.lexists(os.path.join(dosdevices, name)))


class terminal(unittest.TestCase):
    """kavu-terminal between a terminal and a program; a small Python program stands in for Wine's."""

    PROGRAM = textwrap.dedent("""
        import signal, sys
        def interrupted(*_):
            print("program: interrupted", flush=True)
            sys.exit(3)
        signal.signal(signal.SIGINT, interrupted)
        print("program: ready", flush=True)
        if sys.argv[1:] == ["quit"]:
            sys.exit(7)
        for line in sys.stdin:
            print("program: got " + repr(line), flush=True)
        print("program: end of input", flush=True)
        if sys.argv[1:] == ["stay"]:
            signal.pause()
        sys.exit(5)
    """)

    def start(self, *options, stay=False, quit=False):
        return in_terminal([sys.executable, TERMINAL, *options, "--", sys.executable, "-c", self.PROGRAM] +
                           (["stay"] if stay else []) + (["quit"] if quit else []))

    def test_typed_lines_reach_the_program_through_a_pipe_and_its_lines_come_back(self):
        run = self.start("--commands", "--prompt", "try> ")
        self.assertTrue(run.read_until("program: ready"), run.text())
        run.type("status\r")
        self.assertTrue(run.read_until("program: got 'status\\n'"), run.text())
        run.type("\x04")  # Ctrl+D: the end of its input
        self.assertTrue(run.read_until("program: end of input"), run.text())
        self.assertEqual(run.wait(), 5, run.text())
        self.assertIn("try> ", run.text())

    def test_ctrl_c_reaches_the_program_as_an_interrupt_and_its_status_is_kept(self):
        for options in (["--commands"], []):
            with self.subTest(options=options):
                run = self.start(*options, stay=True)
                self.assertTrue(run.read_until("program: ready"), run.text())
                run.type("\x03")
                self.assertTrue(run.read_until("program: interrupted"), run.text())
                self.assertEqual(run.wait(), 3, run.text())

    def test_a_program_that_ends_by_itself_ends_the_prompt_with_its_status(self):
        run = self.start("--commands", quit=True)
        self.assertTrue(run.read_until("program: ready"), run.text())
        self.assertEqual(run.wait(timeout=10), 7, run.text())

    def test_without_commands_the_program_reads_nothing_from_the_terminal(self):
        run = self.start()
        self.assertTrue(run.read_until("program: ready"), run.text())
        self.assertTrue(run.read_until("program: end of input"), run.text())
        self.assertEqual(run.wait(), 5, run.text())
        self.assertNotIn("program: got", run.text())

    def test_without_a_terminal_it_runs_the_program_on_the_streams_it_was_given(self):
        done = subprocess.run([sys.executable, TERMINAL, "--commands", "--", sys.executable, "-c", self.PROGRAM],
                              input="one\ntwo\n", capture_output=True, text=True, timeout=TIMEOUT_S)
        self.assertEqual(done.returncode, 5)
        self.assertEqual(done.stdout, "program: ready\nprogram: got 'one\\n'\nprogram: got 'two\\n'\n"
                                      "program: end of input\n")


class demo_arguments(unittest.TestCase):
    """scripts/demo checks what it is given before installing or building anything."""

    def run_demo(self, *args, env=None):
        return subprocess.run([DEMO, *args], capture_output=True, text=True, timeout=TIMEOUT_S, stdin=subprocess.DEVNULL,
                              env=dict(os.environ, **(env or {})))

    def test_a_wrong_call_fails_at_once_with_its_reason_and_nothing_is_built(self):
        display = {"DISPLAY": ":97"}
        cases = [
            (["--bogus"], 2, "scripts/demo: error: unrecognized arguments: --bogus", {}),
            (["--monitor"], 2, "scripts/demo: error: --monitor needs --device", {}),
            (["--try", "--device", "/dev/null"], 2, "--try runs the simulated receiver; --device a real one", {}),
            (["--", "--baud", "9600"], 2, "arguments after -- are for kavu-monitor", {}),
            (["--device", "/nonexistent/ttyUSB9"], 1, "scripts/demo: /nonexistent/ttyUSB9 does not exist.", display),
            (["--device", "/dev/null"], 1, "scripts/demo: /dev/null is not a serial device (it has no line settings).",
             display),
            (["--device", ROOT], 1, "is not a serial device (not a character device)", display),
            (["--try"], 1, "--try reads the remote's buttons as keys: run it in a terminal.", display),
        ]
        for args, status, message, env in cases:
            with self.subTest(args=args):
                done = self.run_demo(*args, env=env)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertNotIn("demo: building", done.stdout)

    def test_without_a_display_the_modes_that_show_the_page_say_so(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        done = subprocess.run([DEMO, "--try"], capture_output=True, text=True, timeout=TIMEOUT_S, env=env)
        self.assertEqual(done.returncode, 1)
        self.assertIn("--try shows the preferences page, which needs an X display (DISPLAY is not set)", done.stderr)

    def test_its_usage_names_scripts_demo_and_only_the_options_a_user_gives(self):
        done = self.run_demo("--help")
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.startswith("usage: scripts/demo [--arch x86|x64] [--try | --device DEVICE [--monitor"),
                        done.stdout)
        for mode in ("scripts/demo --try", "scripts/demo --device /dev/ttyUSB0 --monitor", "--arch x64"):
            self.assertIn(mode, done.stdout)
        for internal in ("--build", "--package", "--check-arguments", "kavu-demo"):
            self.assertNotIn(internal, done.stdout)


class demo_page_port(unittest.TestCase):
    """The COM name that scripts/demo gives a device (or the simulator): one the page's list offers."""

    def setUp(self):
        self.choose = load_tool("kavu-demo").choose_page_port

    def test_cases(self):
        gone = lambda path: False  # noqa: E731 - every path named here is gone
        cases = [
            ("nothing mapped yet: the first name", {}, {}, ("COM1", "the first of COM1 to COM10 that was free", True)),
            ("names the machine's devices and the registry hold are passed over",
             {"COM2": "/dev/ttyUSB3"}, {"COM1": "/dev/ttyS0", "COM2": "/dev/ttyUSB3", "COM3": "/dev/ttyS1"},
             ("COM4", "the first of COM1 to COM10 that was free", True)),
            ("the name given in an earlier run is kept", {"COM6": "/dev/ttyUSB0"}, {"COM6": "/dev/ttyUSB0"},
             ("COM6", "as in earlier runs", False)),
            ("a device that Wine maps itself keeps Wine's name", {}, {"COM1": "/dev/ttyS0", "COM2": "/dev/ttyUSB0"},
             ("COM2", "Wine maps it there itself", False)),
            ("the name of a pseudo-terminal that is gone is free again",
             {"COM1": "/dev/pts/7", "COM2": "/dev/ttyUSB3"}, {"COM1": "/dev/pts/7", "COM2": "/dev/ttyUSB3"},
             ("COM1", "the first of COM1 to COM10 that was free", True)),
            ("all ten taken", {f"COM{n}": f"/dev/ttyUSB{n}" for n in range(1, 11)}, {}, (None, None, False)),
        ]
        for name, registry, links, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.choose(registry, links, "/dev/ttyUSB0", exists=gone), expected)

    def test_a_pseudo_terminal_still_open_keeps_its_name(self):
        registry = {"COM1": "/dev/pts/7"}
        self.assertEqual(self.choose(registry, {"COM1": "/dev/pts/7"}, "/dev/ttyUSB0", exists=lambda p: True),
                         ("COM2", "the first of COM1 to COM10 that was free", True))


if __name__ == "__main__":
    unittest.main()
