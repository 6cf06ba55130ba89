#!/usr/bin/python3
"""The Python tools as a user meets them, natively (no Wine): the simulator's names and its refusal of
COM names that Wine rewrites, kavu-terminal between a terminal and a program, and scripts/demo's
checks before it builds anything and its choice of a COM name that the page offers.

    tools_test.py [unittest options]
"""

import fcntl
import importlib.machinery
import importlib.util
import io
import os
import pty
import re
import select
import shutil
import signal
import socket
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


class simulator_send(unittest.TestCase):
    """The control's send takes the bytes as --send does, spaces included, and its gap."""

    def test_the_words_give_the_bytes_and_the_gap(self):
        sim = load_tool("kavu-receiver-sim")
        cases = [
            ("20DF01FE", "20DF01FE", 0.0),
            ("20 DF 01 FE", "20DF01FE", 0.0),
            ("20:DF:01:FE", "20DF01FE", 0.0),
            # The form without spaces: the second of two words is the gap (what the tests' client sends).
            ("20DF01FE 30", "20DF01FE", 30.0),
            ("20 30", "20", 30.0),
            ("20 DF", "20DF", 0.0),
            ("20 DF 01 FE 5", "20DF01FE", 5.0),
            ("20 DF 01 FE 120", "20DF01FE", 120.0),
            ("20 DF 01 10", "20DF0110", 0.0),
            ("20 DF 01 FE gap=30", "20DF01FE", 30.0),
        ]
        for words, data, gap in cases:
            with self.subTest(words):
                self.assertEqual(sim.send_words(words.split()), (bytes.fromhex(data), gap))
        for bad in ("2 DF", "ZZ", "20 gap=-1"):
            with self.subTest(bad):
                with self.assertRaises(ValueError):
                    sim.send_words(bad.split())


class simulator_line(unittest.TestCase):
    """What a port's UART takes from a receiver whose line settings differ from its own."""

    def setUp(self):
        self.sim = load_tool("kavu-receiver-sim")
        self.F = self.sim.Framing

    def test_at_the_same_settings_every_byte_arrives_as_sent(self):
        every = bytes(range(256))
        for framing in (self.F(), self.F(1200, 5, "mark", 2.0), self.F(115200, 7, "even")):
            with self.subTest(framing=repr(framing)):
                self.assertEqual(self.sim.read_line(every, framing, framing), every)

    def test_other_settings_give_what_a_uart_samples(self):
        # Worked out by hand, with the reader sampling each bit in its middle from a falling edge on.
        cases = [
            # 00 at 9600 baud is low for 0.94 ms; a 1200-baud reader has sampled only its start bit by
            # then, and every data bit after it is high.
            ("00 at 9600 read at 1200", "00", self.F(9600), self.F(1200), "FF"),
            # 55 at 2400 read at 4800: each sent bit lasts two read bits. The first character read is
            # 0 1 1 0 0 1 1 0 (LSB first) = 66; the next start is the fall at the sent bit 6, which
            # gives 0 1 1 0 0 then the stop and the idle line's ones = E6.
            ("55 at 2400 read at 4800", "55", self.F(2400), self.F(4800), "66E6"),
            # Fewer data bits: the reader takes the five low bits (00) and its stop at the sender's bit
            # 5 (1); the sender's bit 6 (0) then falls like a start bit, and the sender's bit 7, its
            # stop and the idle line give 0 1 1 1 1 = 1E.
            ("20 read with 5 data bits", "20", self.F(9600), self.F(9600, 5), "001E"),
            # More data bits: the sender's stop bit and the idle line fill the reader's top bits, and
            # the reader's parity and stop fall on the idle line.
            ("41 read with 8 data bits and even parity after 7 bits", "41", self.F(9600, 7), self.F(9600, 8, "even"), "C1"),
        ]
        for what, sent, sender, reader, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.sim.read_line(bytes.fromhex(sent), sender, reader).hex().upper(), expected)

    def test_a_code_at_another_baud_rate_is_never_the_code(self):
        code = self.sim.DEFAULT_CODES["play"]
        for baud in (1200, 2400, 4800, 19200, 38400, 115200):
            with self.subTest(baud=baud):
                self.assertNotEqual(self.sim.read_line(code, self.F(9600), self.F(baud)), code)

    def test_the_parity_is_read_from_the_bits_that_a_pseudo_terminal_keeps(self):
        parodd, cmspar = self.sim.termios.PARODD, self.sim.CMSPAR
        cases = [(0, None, "none"), (parodd, None, "odd"), (cmspar | parodd, None, "mark"), (cmspar, None, "space"),
                 # PARENB is lost on a pty: only the shim's record tells even parity from none.
                 (0, True, "even"), (0, False, "none"), (parodd, True, "odd")]
        for cflag, parenb, parity in cases:
            with self.subTest(cflag=cflag, parenb=parenb):
                self.assertEqual(self.sim.parity_of(cflag, parenb), parity)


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


    def test_a_link_that_cannot_be_made_is_refused_in_words_and_nothing_is_made(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "a-folder"))
            with open(os.path.join(folder, "a-file"), "w") as f:
                f.write("kept\n")
            cases = [
                (["--link", f"{folder}/missing/com20"], f"the folder {folder}/missing does not exist; give a link in a folder "
                                                         f"that does"),
                (["--link", f"{folder}/a-folder"], f"{folder}/a-folder is a folder, not a link; give a name that does not "
                                                    f"exist yet, or a symbolic link"),
                (["--link", f"{folder}/a-file"], f"{folder}/a-file is a file, not a link"),
                (["--control", "70000"], "--control 70000: a TCP port is 1 to 65535, or 0 for a free one"),
                (["--gap", "-5", "--send", "00"], "--gap -5: a gap is 0 ms or more"),
                (["--codes", f"{folder}/a-folder"], f"--codes {folder}/a-folder: Is a directory; give a file of "
                                                    f"'NAME HEX' lines"),
                (["--send", "2G"], "--send 2G: not hex bytes, e.g. --send 20DF01FE"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    done = subprocess.run([sys.executable, SIMULATOR, *args], capture_output=True, text=True,
                                          timeout=TIMEOUT_S, stdin=subprocess.DEVNULL)
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertIn(message, done.stderr)
                    self.assertNotIn("Traceback", done.stderr)
            self.assertEqual(sorted(os.listdir(folder)), ["a-file", "a-folder"])
            self.assertEqual(os.listdir(os.path.join(folder, "a-folder")), [])

    def test_a_second_simulator_on_a_link_is_refused_and_the_first_keeps_it(self):
        with tempfile.TemporaryDirectory() as folder:
            link = os.path.join(folder, "com20")
            first = subprocess.Popen([sys.executable, SIMULATOR, "--link", link, "--control", "0"],
                                     stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
            try:
                self.assertTrue(first.stdout.readline().startswith("control "))
                held = os.readlink(link)
                second = subprocess.run([sys.executable, SIMULATOR, "--link", link, "--ok"], capture_output=True,
                                        text=True, timeout=TIMEOUT_S, stdin=subprocess.DEVNULL)
                self.assertEqual(second.returncode, 2, second.stderr)
                self.assertIn(f"--link {link} is held by another kavu-receiver-sim (pid {first.pid}); two on one link "
                              f"would take it from each other. End that one first, or give another name, e.g. --link "
                              f"{folder}/com21", second.stderr)
                self.assertEqual(os.readlink(link), held)
            finally:
                first.terminate()
                first.wait(TIMEOUT_S)
                first.stdout.close()
            self.assertFalse(os.path.lexists(link), "the first removes the link it made")
            # Once it has ended, the link is free again.
            again = subprocess.run([sys.executable, SIMULATOR, "--link", link, "--init", "", "--send", "00", "--once"],
                                   capture_output=True, text=True, timeout=TIMEOUT_S)
            self.assertEqual(again.returncode, 0, again.stderr)

    def test_a_link_made_before_points_back_where_it_pointed_when_the_simulator_ends(self):
        with tempfile.TemporaryDirectory() as folder:
            for before in ("/nonexistent/kavu-with-sim-placeholder", "/dev/null"):
                with self.subTest(before=before):
                    link = os.path.join(folder, "com20")
                    os.symlink(before, link)
                    done = subprocess.run([sys.executable, SIMULATOR, "--link", link, "--init", "", "--send", "00",
                                           "--once"], capture_output=True, text=True, timeout=TIMEOUT_S)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    # Said without --verbose too: the user needs the name to point a program at it.
                    self.assertRegex(done.stdout, rf"^pseudo-terminal /dev/pts/\d+, linked as {re.escape(link)}\n")
                    self.assertEqual(os.readlink(link), before)
                    os.unlink(link)


class simulator_move(unittest.TestCase):
    """The line moved to another COM name, as a USB adapter that Windows numbers anew."""

    def start(self, link):
        sim = subprocess.Popen([sys.executable, SIMULATOR, "--link", link, "--control", "0"],
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.addCleanup(sim.stdout.close)
        self.addCleanup(lambda: sim.poll() is None and (sim.kill(), sim.wait()))
        first = sim.stdout.readline().split()
        self.assertEqual(first[0], "control", first)
        host, port = first[1].rsplit(":", 1)
        control = socket.create_connection((host, int(port)), timeout=TIMEOUT_S)
        self.addCleanup(control.close)
        replies = control.makefile("r")
        self.addCleanup(replies.close)

        def command(text):
            control.sendall((text + "\n").encode())
            return replies.readline().strip()
        return sim, command

    def quit(self, sim, command):
        self.assertEqual(command("quit"), "ok")
        self.assertEqual(sim.wait(TIMEOUT_S), 0)

    def test_the_line_comes_back_under_the_new_name_only_and_its_bytes_arrive_there(self):
        with tempfile.TemporaryDirectory() as folder:
            dosdevices = fake_prefix(os.path.join(folder, "prefix"), {"COM5": "/dev/ttyUSB0"})
            old, new = os.path.join(dosdevices, "com20"), os.path.join(dosdevices, "com21")
            sim, command = self.start(old)
            reply = command("move COM21").split()
            self.assertEqual(reply[:2], ["ok", "COM21"], reply)
            self.assertEqual(os.readlink(new), reply[2])
            self.assertFalse(os.path.lexists(old), "the name the simulator made is gone")
            slave = os.open(reply[2], os.O_RDWR | os.O_NOCTTY)
            try:
                self.assertTrue(command("send 4142").startswith("ok 2 "))
                received = b""
                deadline = time.monotonic() + TIMEOUT_S
                while len(received) < 2 and time.monotonic() < deadline:
                    if select.select([slave], [], [], 0.5)[0]:
                        received += os.read(slave, 16)
                self.assertEqual(received, b"AB")
            finally:
                os.close(slave)
            # Refused, and nothing changed.
            for refused, reason in [("move COM21", "COM21 exists already"), ("move COM0", "no COM name"),
                                    ("move LPT1", "no COM name"), ("move COM256", "no COM name"),
                                    ("move COM5", "set in this Wine prefix's registry"),
                                    ("move COM7 COM8", "usage: move [COMn]")]:
                with self.subTest(command=refused):
                    answer = command(refused)
                    self.assertTrue(answer.startswith("error ") and reason in answer, answer)
            self.assertEqual(os.readlink(new), reply[2])
            # Without a name: the first free one.
            again = command("move").split()
            self.assertEqual(again[:2], ["ok", "COM20"], again)
            self.assertFalse(os.path.lexists(new))
            self.assertTrue(command("status").startswith("ok plugged=1 "))
            self.quit(sim, command)
            self.assertEqual(os.listdir(dosdevices), [])

    def test_a_name_made_before_the_simulator_points_nowhere_after_a_move_and_back_at_exit(self):
        with tempfile.TemporaryDirectory() as folder:
            old, new = os.path.join(folder, "com30"), os.path.join(folder, "com31")
            os.symlink("/nonexistent/kavu-with-sim-placeholder", old)
            sim, command = self.start(old)
            reply = command("move com31").split()
            self.assertEqual(reply[:2], ["ok", "COM31"], reply)
            self.assertFalse(os.path.exists(old), "the old name still reaches a device")
            self.assertTrue(os.path.islink(old), "a claimed name is kept")
            self.quit(sim, command)
            self.assertEqual(os.readlink(old), "/nonexistent/kavu-with-sim-placeholder")
            self.assertFalse(os.path.lexists(new))


class terminal(unittest.TestCase):
    """kavu-terminal between a terminal and a program; a small Python program stands in for Wine's."""

    PROGRAM = textwrap.dedent("""
        import signal, sys
        def interrupted(*_):
            print("program: interrupted", flush=True)
            sys.exit(3)
        signal.signal(signal.SIGINT, interrupted)
        import os
        print("program: ready, prompt " + os.environ.get("KAVU_PROMPT", "none"), flush=True)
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
        # Ctrl+D: the end of its input. One typed while readline turns the terminal from line mode to
        # its own (between two prompts) is dropped by the terminal's line discipline, as it would be
        # for a person typing ahead; pressed again until it is taken, as a person would.
        ended = False
        for _ in range(TIMEOUT_S * 2):
            run.type("\x04")
            if run.read_until("program: end of input", 0.5):
                ended = True
                break
        self.assertTrue(ended, run.text())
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

    def test_a_kill_or_a_hangup_reaches_the_program_as_an_interrupt_and_its_status_is_kept(self):
        # The program is in a session of its own: only kavu-terminal gets these, and hands them on.
        for signum in (signal.SIGTERM, signal.SIGHUP):
            for options in (["--commands"], []):
                with self.subTest(signal=signum.name, options=options):
                    run = self.start(*options, stay=True)
                    self.assertTrue(run.read_until("program: ready"), run.text())
                    os.kill(run.pid, signum)
                    self.assertTrue(run.read_until("program: interrupted"), run.text())
                    self.assertEqual(run.wait(), 3, run.text())

    def test_a_program_that_ends_by_itself_ends_the_prompt_with_its_status(self):
        run = self.start("--commands", quit=True)
        self.assertTrue(run.read_until("program: ready"), run.text())
        self.assertEqual(run.wait(timeout=10), 7, run.text())

    def test_the_program_is_told_when_its_input_is_the_prompt(self):
        # kavu-host given only changes of its file makes them and ends when a person is at the prompt.
        for options, told in ((["--commands"], "1"), ([], "none")):
            with self.subTest(options=options):
                run = self.start(*options, quit=True)
                self.assertTrue(run.read_until(f"program: ready, prompt {told}"), run.text())
                self.assertEqual(run.wait(timeout=10), 7, run.text())
        done = subprocess.run([sys.executable, TERMINAL, "--commands", "--", sys.executable, "-c", self.PROGRAM],
                              input="", capture_output=True, text=True, timeout=TIMEOUT_S)
        self.assertIn("program: ready, prompt none", done.stdout, "through a pipe no one is at a prompt")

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
        self.assertEqual(done.stdout, "program: ready, prompt none\nprogram: got 'one\\n'\nprogram: got 'two\\n'\n"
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
            # An empty device is no device: never the demonstration with the simulator instead.
            (["--device", ""], 2, '--device needs a device, e.g. --device /dev/ttyUSB0, not ""', {}),
            (["--device", "", "--monitor"], 2, '--device needs a device', {}),
            (["--try", "--device", ""], 2, '--device needs a device', {}),
        ]
        for args, status, message, env in cases:
            with self.subTest(args=args):
                done = self.run_demo(*args, env=env)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertNotIn("demo: building", done.stdout)

    def test_a_display_that_does_not_open_is_named_before_anything_is_built(self):
        master, slave = os.openpty()  # --try wants a terminal
        try:
            done = subprocess.run([DEMO, "--try"], capture_output=True, text=True, timeout=TIMEOUT_S, stdin=slave,
                                  env=dict(os.environ, DISPLAY=":97"))
        finally:
            os.close(master)
            os.close(slave)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("scripts/demo: the X display :97 cannot be opened", done.stderr)
        self.assertNotIn("demo: building", done.stdout)

    def test_scripts_test_takes_its_options_in_any_order(self):
        for args in (["-R", "nothing", "--arch", "sparc"], ["--arch=sparc", "-R", "nothing"]):
            with self.subTest(args=args):
                done = subprocess.run([os.path.join(ROOT, "scripts", "test"), *args], capture_output=True, text=True,
                                      timeout=TIMEOUT_S)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn("test: unknown architecture 'sparc' (x86 or x64)", done.stderr)
                self.assertNotIn("build:", done.stdout)

    def test_arguments_for_kavu_monitor_are_checked_before_anything_is_built(self):
        master, slave = os.openpty()  # a device that passes the device's checks
        device = os.ttyname(slave)
        try:
            cases = [
                (["--bogus"], 'unknown option "--bogus"'),
                (["stray"], 'unknown option "stray"'),
                (["--baud"], "--baud needs a value"),
                (["--baud", "fast"], '--baud needs a number from 1 to 2147483647, not "fast"'),
                (["--databits", "9"], '--databits needs a number from 5 to 8, not "9"'),
                (["--gap", "0"], '--gap needs a number from 1 to 86400000, not "0"'),
                (["--parity", "weird"], "--parity takes none (code 0), odd (code 1), even (code 2), mark (code 3), "
                                        'space (code 4), not "weird"'),
                (["--stopbits", "3"], '--stopbits takes 1 (code 0), 1.5 (code 1), 2 (code 2), not "3"'),
                (["--config", "--baud", "9600"], '--config needs a value, but "--baud" is an option; give the value '
                                                 "right after it"),
                (["--port", "COM3"], "--port is given by scripts/demo: it is the COM name of --device"),
            ]
            for arch in ("x86", "x64"):
                for monitor_args, message in cases:
                    with self.subTest(arch=arch, args=monitor_args):
                        done = self.run_demo("--device", device, "--arch", arch, "--monitor", "--", *monitor_args)
                        self.assertEqual(done.returncode, 2, done.stderr)
                        self.assertIn(f"scripts/demo: the arguments after -- go to kavu-monitor, which refuses them: "
                                      f"{message} (build/kavu-monitor --help lists its options)", done.stderr)
                        self.assertNotIn("demo: building", done.stdout)
        finally:
            os.close(master)
            os.close(slave)

    def test_arguments_that_kavu_monitor_takes_pass_the_check(self):
        demo = load_tool("kavu-demo")
        for args in (["--baud", "19200", "--parity", "Even", "--stopbits", "1.5", "--handshake", "Xon / Xoff"],
                     ["--no-dtr", "--rts", "--init", "", "--codelength", "2", "--startupdelay", "0", "--gap", "20"],
                     ["--config", "kavu-host.cfg", "--duration", "5000", "--handshake", "2", "--parity", "0"], []):
            with self.subTest(args=args):
                self.assertIsNone(demo.monitor_arguments_problem(args))

    def test_a_second_run_of_a_mode_says_which_one_runs_and_stops_before_it_builds(self):
        master, slave = os.openpty()
        device = os.ttyname(slave)
        build = os.path.join(ROOT, "build")
        os.makedirs(build, exist_ok=True)
        cases = [
            ("try", ["--try"], "another scripts/demo --try is running (pid 4242): it holds the Wine prefix "
                               "build/wineprefix-try, the simulated receiver's COM name and the settings"),
            ("device", ["--device", device], "another scripts/demo --device is running (pid 4242) in the Wine prefix "
                                             "build/wineprefix-desktop"),
            ("device", ["--device", device, "--monitor"], "another scripts/demo --device is running (pid 4242)"),
            ("demonstration", [], "another scripts/demo is running the demonstration (pid 4242) in build"),
        ]
        try:
            for mode, args, message in cases:
                with self.subTest(args=args):
                    lock = os.path.join(build, f".demo-{mode}.lock")
                    # As a running scripts/demo holds it: locked, with its pid inside.
                    with open(lock, "a+") as held:
                        fcntl.flock(held, fcntl.LOCK_EX)
                        held.truncate(0)
                        held.write("4242\n")
                        held.flush()
                        run = in_terminal([DEMO, *args], env={"DISPLAY": ":97"})
                        status = run.wait()
                    self.assertEqual(status, 1, run.text())
                    self.assertIn(message, " ".join(run.text().split()))
                    self.assertNotIn("demo: building", run.text())
        finally:
            os.close(master)
            os.close(slave)

    def test_without_a_display_the_modes_that_show_the_page_say_so(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        done = subprocess.run([DEMO, "--try"], capture_output=True, text=True, timeout=TIMEOUT_S, env=env)
        self.assertEqual(done.returncode, 1)
        self.assertIn("--try shows the preferences page, which needs an X display (DISPLAY is not set)", done.stderr)

    def test_its_usage_names_scripts_demo_and_only_the_options_a_user_gives(self):
        done = self.run_demo("--help")
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.startswith("usage: scripts/demo [--arch x86|x64] [--log FILE] [--try | --device DEVICE "
                                               "[--monitor"),
                        done.stdout)
        for mode in ("scripts/demo --try", "scripts/demo --device /dev/ttyUSB0 --monitor", "--arch x64", "--log FILE"):
            self.assertIn(mode, done.stdout)
        for internal in ("--build", "--package", "--check-arguments", "kavu-demo"):
            self.assertNotIn(internal, done.stdout)


class demo_try_words(unittest.TestCase):
    """What scripts/demo --try says of the stored settings and of each key."""

    def setUp(self):
        self.demo = load_tool("kavu-demo")

    def test_a_key_says_whether_a_command_holds_its_code(self):
        code = lambda text: bytes.fromhex(text)  # noqa: E731
        cases = [
            ("nothing learned", "volume-up", {}, False,
             "remote: volume-up (20 DF 09 F6): no command holds this code yet, so nothing happens; to learn it, press "
             "the page's Volume up learn button, then up here"),
            ("while learning the code is the one being learned", "volume-up", {}, True, "remote: volume-up (20 DF 09 F6)"),
            ("its own command holds it", "play", {"play": code("20DF01FE")}, False, "remote: play (20 DF 01 FE)"),
            ("another command holds it", "stop", {"mute": code("20DF03FC")}, False,
             "remote: stop (20 DF 03 FC), the code learned for mute, so it gives mute"),
            # At code length 2 every default code begins 20 DF: the first in the comparison order wins.
            ("a shorter code length", "pause", {"pause": code("20DF"), "stop": code("20DF")}, False,
             "remote: pause (20 DF 02 FD), the code learned for stop, so it gives stop"),
            ("another key's code only", "next", {"play": code("20DF01FE")}, False,
             "remote: next (20 DF 04 FB): no command holds this code yet, so nothing happens; to learn it, press the "
             "page's Next learn button, then n here"),
        ]
        for name, key, learned, learning, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.demo.remote_line(key, learned, learning), expected)

    def test_a_key_whose_code_a_binding_holds_names_the_bindings_command(self):
        lines = ["kavu-host: bindings now, in the order the component compares them:",
                 "  bind 20 DF 02 FD -> menu.play-or-pause (Playback / Play or pause)",
                 "  bind 20 DF 09 F6 -> menu.volume-up (Playback / Volume up), repeats while held",
                 "  bind 20 DF 05 FA -> stop (one of the eleven)",
                 "  bind 20 DF 08 F7 -> {0D2E4D1B-07A5-4E2B-B1D3-2B0E3C4A5F60}",
                 "  code.play = 20 DF 01 FE"]
        bindings = self.demo.bindings_of(lines)
        self.assertEqual(list(bindings.values()), ["Playback / Play or pause", "Playback / Volume up", "stop",
                                                   "{0D2E4D1B-07A5-4E2B-B1D3-2B0E3C4A5F60}"])
        code = lambda text: bytes.fromhex(text)  # noqa: E731
        cases = [
            ("a binding holds it", "pause", {}, "remote: pause (20 DF 02 FD), bound on the Buttons page to Playback / "
                                                "Play or pause"),
            ("a binding of one of the eleven", "previous", {}, "remote: previous (20 DF 05 FA), bound on the Buttons "
                                                               "page to stop"),
            # The eleven are compared first: their code wins over a binding's.
            ("one of the eleven holds it too", "pause", {"mute": code("20DF02FD")},
             "remote: pause (20 DF 02 FD), the code learned for mute, so it gives mute"),
            ("no binding holds it", "next", {}, "remote: next (20 DF 04 FB): no command holds this code yet"),
        ]
        for name, key, learned, expected in cases:
            with self.subTest(name):
                self.assertTrue(self.demo.remote_line(key, learned, False, bindings).startswith(expected),
                                self.demo.remote_line(key, learned, False, bindings))

    def test_the_log_takes_the_finished_lines_and_not_the_prompt_they_covered(self):
        shown = io.StringIO()
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "demo.log")
            with open(path, "a", encoding="utf-8") as log:
                copy = self.demo.LogCopy(shown, log)
                copy.write("demo: the page is open\n")
                copy.write("kavu-host> sett")
                copy.write("\r\x1b[Kfoo_kavu: play command received\n")
                copy.write("kavu-host> settings")
                copy.write("\n")
            with open(path, encoding="utf-8") as f:
                self.assertEqual(f.read(), "demo: the page is open\nfoo_kavu: play command received\nkavu-host> settings\n")
        self.assertIn("\x1b[K", shown.getvalue(), "the terminal still gets what redraws the prompt")

    def test_a_key_is_not_sent_while_the_page_listens_on_another_port(self):
        cases = [
            ("the simulator's port", "COM2", None),
            ("in other letters and with the device prefix", "\\\\.\\com2", None),
            ("not known (no answer in time)", None, None),
            ("another port", "COM1", "remote: play not sent: the page listens on COM1; the simulator is on COM2 "
                                     "(untick Enabled, choose COM2 in the COM port list, tick Enabled again)"),
            ("an empty port", "", 'remote: play not sent: the page listens on ""; the simulator is on COM2'),
        ]
        for name, page_port, expected in cases:
            with self.subTest(name):
                line = self.demo.page_port_line("play", page_port, "COM2")
                if expected is None:
                    self.assertIsNone(line)
                else:
                    self.assertTrue(line.startswith(expected), line)

    def test_replug_takes_a_free_com_name_only(self):
        link = "/prefix/kavu-receiver-sim"
        registry = {"COM1": "/prefix/port-in-use", "COM3": link, "COM12": "/dev/ttyUSB0"}
        cases = [
            (["COM9"], "COM9", None),
            (["com12x"], None, 'replug: "com12x" is no COM name from COM1 to COM255 (replug COM9)'),
            (["com7"], "COM7", None),
            (["COM255"], "COM255", None),
            (["COM256"], None, 'replug: "COM256" is no COM name from COM1 to COM255 (replug COM9)'),
            (["COM09"], None, 'replug: "COM09" is no COM name from COM1 to COM255 (replug COM9)'),
            (["LPT1"], None, 'replug: "LPT1" is no COM name from COM1 to COM255 (replug COM9)'),
            (["com3"], None, "replug: the receiver is on COM3 already"),
            (["COM1"], None, "replug: COM1 is set to /prefix/port-in-use in the prefix's registry "
                             "(HKLM\\Software\\Wine\\Ports); choose another COM name"),
            (["COM12"], None, "replug: COM12 is set to /dev/ttyUSB0 in the prefix's registry "
                              "(HKLM\\Software\\Wine\\Ports); choose another COM name"),
            ([], None, "replug takes one COM name: replug COM9"),
            (["COM8", "COM9"], None, "replug takes one COM name: replug COM9"),
        ]
        for words, target, why in cases:
            with self.subTest(words=words):
                self.assertEqual(self.demo.replug_target(words, "COM3", registry, link), (target, why))

    def test_the_page_state_is_read_from_kavu_hosts_settings_lines(self):
        lines = ["kavu-host: settings now:", "  enabled = true", '  baudrate = 9600 (default)',
                 '  port = "\\\\.\\COM20"', "  code.play = 00 00 00 00 (not learned)"]
        self.assertEqual(self.demo.page_state_of(lines), (True, "\\\\.\\COM20"))
        self.assertEqual(self.demo.page_state_of(["  enabled = false (default)", '  port = "COM1" (default)']),
                         (False, "COM1"))
        # kavu-host shows a name as typed; only a quote in it is marked.
        self.assertEqual(self.demo.page_state_of(['  port = "CO\\"M1"']), (None, 'CO"M1'))

    def test_the_stored_settings_are_read_from_the_config_file(self):
        def record(guid, payload):
            return guid + len(payload).to_bytes(4, "little") + payload

        table = bytearray(88)
        table[0:4] = bytes.fromhex("20DF01FE")
        table[8 * 8:8 * 8 + 4] = bytes.fromhex("20DF09F6")
        table[2 * 8 + 4] = 0x77  # beyond the code length: no code
        cases = [
            ("no file", None, False, {}),
            ("enabled and two codes", record(self.demo.ENABLED_GUID, b"\x01") + record(self.demo.CODES_GUID, bytes(table)),
             True, {"play": bytes.fromhex("20DF01FE"), "volume-up": bytes.fromhex("20DF09F6")}),
            ("code length 2", record(self.demo.CODELENGTH_GUID, (2).to_bytes(4, "little")) +
             record(self.demo.CODES_GUID, bytes(table)), False, {"play": bytes.fromhex("20DF"), "volume-up": bytes.fromhex("20DF")}),
            ("a record cut short", record(self.demo.ENABLED_GUID, b"\x01") + record(self.demo.CODES_GUID, bytes(table))[:50],
             True, {}),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, data, enabled, codes in cases:
                with self.subTest(name):
                    path = os.path.join(folder, "kavu-host.cfg")
                    if data is None:
                        path = os.path.join(folder, "missing.cfg")
                    else:
                        with open(path, "wb") as f:
                            f.write(data)
                    records = self.demo.stored_records(path)
                    self.assertEqual(self.demo.enabled_in(records), enabled)
                    self.assertEqual(self.demo.learned_codes(records), codes)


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


class built_tree(unittest.TestCase):
    """The tools with the tree's Windows programs under Wine; CTest gives the tree in KAVU_TREE."""

    def setUp(self):
        self.tree = os.environ.get("KAVU_TREE")
        if not self.tree:
            self.skipTest("needs a built tree: KAVU_TREE=build (CTest sets it)")
        self.wine_run = os.path.join(self.tree, "wine-run")

    def wine(self, *args, cwd=None):
        return subprocess.run([self.wine_run, *args], capture_output=True, text=True, timeout=60, cwd=cwd,
                              stdin=subprocess.DEVNULL)


class demo_monitor_options_agree(built_tree):
    """scripts/demo's check of the arguments for kavu-monitor refuses what kavu-monitor refuses."""

    def test_the_options_are_kavu_monitors(self):
        demo = load_tool("kavu-demo")
        shown = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", self.wine("kavu-monitor.exe", "--help").stdout))
        known = (demo.MONITOR_FLAGS | demo.MONITOR_TEXTS | set(demo.MONITOR_NUMBERS) | set(demo.MONITOR_WORDS) |
                 {"--port"}) - {"-h", "/?"}
        self.assertEqual(shown, known)

    def test_both_refuse_the_same_values(self):
        demo = load_tool("kavu-demo")
        cases = [["--baud", "fast"], ["--baud", "0"], ["--baud", "19200"], ["--databits", "4"], ["--databits", "5"],
                 ["--parity", "Even"], ["--parity", "5"], ["--parity", "weird"], ["--stopbits", "1.5"],
                 ["--stopbits", "0"], ["--stopbits", "3"], ["--handshake", "Xon / Xoff"], ["--handshake", "rtscts"],
                 ["--codelength", "9"], ["--codelength", "8"], ["--startupdelay", "10001"], ["--startupdelay", "-1"],
                 ["--gap", "0"], ["--duration", "+5"], ["--init", "--dtr"], ["--init", ""], ["--bogus"], ["--no-rts"]]
        for args in cases:
            with self.subTest(args=args):
                refused = demo.monitor_arguments_problem(args) is not None
                # A port that does not exist: whatever the monitor takes, it then fails to open it (1).
                done = self.wine("kavu-monitor.exe", "--port", "COM249", "--duration", "1", *args)
                self.assertEqual(done.returncode == 2, refused, done.stdout + done.stderr)


class launcher_display(built_tree):
    """build/kavu-host --prefs with a display shows the preferences there: the project's prefix has Wine's
    null graphics driver, so the launcher runs them in a prefix of its own with the normal one."""

    SCRIPT = textwrap.dedent("""
        "$1" --config "$2" --buttons --quit-after 30000 </dev/null >"$3" 2>&1 &
        host=$!
        i=0
        while [ $i -lt 100 ] && ! grep -q "kavu-host: preferences open" "$3"; do sleep 0.5; i=$((i + 1)); done
        xwininfo -root -tree
        kill $host
        wait $host
    """)

    def test_the_preferences_show_on_the_display_and_reach_the_project_prefixs_com_names(self):
        if not (shutil.which("xvfb-run") and shutil.which("xwininfo")):
            self.skipTest("needs xvfb-run and xwininfo (packages xvfb, x11-utils)")
        display_prefix = os.path.join(self.tree, "wineprefix-display")
        with tempfile.TemporaryDirectory() as folder:
            output = os.path.join(folder, "host.out")
            try:
                shown = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "sh", "-c", self.SCRIPT, "sh",
                                        os.path.join(self.tree, "kavu-host"), os.path.join(folder, "kavu-host.cfg"),
                                        output], capture_output=True, text=True, timeout=240, stdin=subprocess.DEVNULL)
                with open(output) as f:
                    host = f.read()
            finally:
                subprocess.run([self.wine_run, "--exec", "env", f"WINEPREFIX={display_prefix}", "wineserver", "-k"],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertIn("kavu-host: preferences open", host)
        self.assertIn("kavu-host: the preferences show on ", host)
        self.assertRegex(shown.stdout, r'"kavu-host \((32|64)-bit\): Preferences - Buttons": \("kavu-host.exe"',
                         "no window of kavu-host on the display\n" + shown.stdout + host)
        link = os.path.join(display_prefix, "dosdevices", "com20")
        self.assertEqual(os.readlink(link), os.path.join(self.tree, "wineprefix", "dosdevices", "com20"))


class wine_run(built_tree):
    """build/wine-run takes the project's programs by name, and says which names it takes."""

    def test_cases(self):
        cases = [
            (["kavu-host.exe", "--help"], 0, "usage: kavu-host", ""),
            (["kavu-monitor", "--help"], 0, "usage: kavu-monitor", ""),
            (["kavu-hots.exe"], 2, "", "wine-run: no program kavu-hots.exe here nor in "),
            (["/nonexistent/kavu-host.exe"], 2, "", "wine-run: /nonexistent/kavu-host.exe does not exist"),
            (["cmd", "/c", "exit", "3"], 3, "", ""),  # Wine's own programs as before
        ]
        with tempfile.TemporaryDirectory() as folder:
            for args, status, out, err in cases:
                with self.subTest(args=args):
                    done = self.wine(*args, cwd=folder)
                    self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                    self.assertIn(out, done.stdout)
                    self.assertIn(err, done.stderr)
                    self.assertNotIn("ShellExecuteEx failed", done.stderr)
            self.assertIn("the project's programs are kavu-host.exe and kavu-monitor.exe",
                          " ".join(self.wine("kavu-hots.exe", cwd=folder).stderr.split()))
            self.assertEqual(os.listdir(folder), [])


class demo_replug(built_tree):
    """scripts/demo --try's replug under Wine, with a real simulator and device record, in the prefix of
    the device node tests (KAVU_DEVICE_NODES_RUN), taking its turn there as those tests do."""

    def test_the_record_comes_back_with_the_same_id_under_the_new_name_and_only_that_name_reaches_the_line(self):
        run = os.environ["KAVU_DEVICE_NODES_RUN"]
        demo = load_tool("kavu-demo")
        if os.environ["KAVU_ARCH"] == "x64":
            demo.use_64_bit_wine()
        prefix = subprocess.check_output([run, "--exec", "sh", "-c", 'echo "$WINEPREFIX"'], text=True).strip()
        lock = open(os.path.join(prefix, ".device-nodes.lock"), "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        env = demo.wine_environment(prefix)
        demo.start_wine_server(env)
        self.addCleanup(demo.stop_wine_server, env)
        devnode = os.path.join(self.tree, "component", "kavu-devnode.exe")
        dosdevices = os.path.join(prefix, "dosdevices")
        sim_link = os.path.join(prefix, "kavu-receiver-sim-replug-test")
        sim = demo.Simulator(sim_link, "kavu-demo-replug-test")
        self.addCleanup(sim.control.close)
        self.addCleanup(sim.replies.close)
        self.addCleanup(sim.stop)
        self.addCleanup(demo.device_node, env, devnode, "remove", demo.SIM_INSTANCE_ID)
        for com in ("COM23", "COM29"):
            self.addCleanup(demo.set_com_mapping, env, com, None)
            self.addCleanup(lambda path: os.path.lexists(path) and os.unlink(path), os.path.join(dosdevices, com.lower()))
        demo.set_com_mapping(env, "COM23", sim_link)
        demo.point_link(os.path.join(dosdevices, "com23"), sim_link)
        self.assertIsNone(demo.add_sim_node(env, devnode, "COM23"))

        self.assertIsNone(demo.replug_receiver(prefix, env, devnode, sim, sim_link, "COM23", "COM29"))

        listed = subprocess.run([demo.WINE, devnode, "list"], env=env, capture_output=True, text=True, timeout=TIMEOUT_S)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        nodes = [line.rstrip("\r").split("\t") for line in listed.stdout.splitlines() if line.strip()]
        self.assertIn(["COM29", demo.SIM_INSTANCE_ID, "USB-SERIAL CH340 (COM29)", ";".join(demo.SIM_HARDWARE_IDS)],
                      nodes)
        self.assertEqual([n for n in nodes if n[1] == demo.SIM_INSTANCE_ID and n[0] != "COM29"], [])
        self.assertEqual(os.readlink(os.path.join(dosdevices, "com29")), sim_link)
        self.assertFalse(os.path.lexists(os.path.join(dosdevices, "com23")))
        mapped = subprocess.run([demo.WINE, "reg", "query", "HKLM\\Software\\Wine\\Ports"], env=env,
                                capture_output=True, text=True, timeout=TIMEOUT_S).stdout
        self.assertRegex(mapped, r"COM29\s+REG_SZ\s+" + re.escape(sim_link))
        self.assertNotIn("COM23", mapped)
        # A new line, plugged in, behind the new name.
        status = sim.command("status")
        self.assertIn("plugged=1", status)
        slave = os.path.realpath(os.path.join(dosdevices, "com29"))
        self.assertIn(f"slave={slave}", status)
        self.assertTrue(slave.startswith("/dev/pts/") and os.path.exists(slave), slave)


class demo_interrupt(built_tree):
    """Every way the headless demonstration can end (Ctrl+C, a kill, a hangup, the terminal closing)
    ends it in words, with what it started stopped and its link removed."""

    def setUp(self):
        super().setUp()
        arch = os.environ.get("KAVU_ARCH", "x86")
        self.build = os.path.dirname(self.tree) if arch == "x64" else self.tree
        self.arch = arch
        self.config = os.path.join(self.tree, "demo", "kavu-host.cfg")
        self.dosdevices = os.path.join(self.tree, "wineprefix", "dosdevices")
        self.command = [sys.executable, os.path.join(TOOLS, "kavu-demo"), "--build", self.build, "--arch", arch]

    def assert_nothing_left(self, com, text):
        self.assertFalse(os.path.lexists(os.path.join(self.dosdevices, com.lower())), f"the link of {com} is left\n{text}")
        link = os.path.join(self.dosdevices, com.lower()).encode()
        deadline = time.monotonic() + 10
        while True:
            hosts = [pid for pid in self.pids() if self.config.encode() in self.cmdline(pid)]
            sims = [pid for pid in self.pids() if b"kavu-receiver-sim" in self.cmdline(pid) and link in self.cmdline(pid)]
            if not hosts and not sims or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(hosts, [], f"kavu-host is left running\n{text}")
        self.assertEqual(sims, [], f"the simulator is left running\n{text}")

    def test_each_way_it_ends_says_so_exits_with_its_status_and_leaves_nothing_running(self):
        ways = [
            ("ctrl-c", lambda run: run.type("\x03"), 130, "demo: interrupted"),
            ("sigterm", lambda run: os.kill(run.pid, signal.SIGTERM), 143, "demo: ended by SIGTERM"),
            ("sighup", lambda run: os.kill(run.pid, signal.SIGHUP), 129, "demo: ended by SIGHUP"),
        ]
        for name, end, status, last in ways:
            with self.subTest(name):
                run = in_terminal(self.command)
                self.assertTrue(run.read_until("demo: ticking Enabled", timeout=120), run.text())
                end(run)
                self.assertEqual(run.wait(timeout=60), status, run.text())
                text = run.text()
                self.assertIn(last, text.strip().splitlines()[-1])
                self.assertNotIn("Traceback", text)
                self.assert_nothing_left(re.search(r"the simulated receiver is on (COM\d+)", text).group(1), text)

    def test_a_closed_terminal_ends_it_and_leaves_nothing_running(self):
        run = in_terminal(self.command)
        self.assertTrue(run.read_until("demo: ticking Enabled", timeout=120), run.text())
        text = run.text()
        os.close(run.fd)  # the terminal's window closes: the kernel hangs the session up
        deadline = time.monotonic() + 60
        status = None
        while time.monotonic() < deadline:
            pid, code = os.waitpid(run.pid, os.WNOHANG)
            if pid:
                status = os.waitstatus_to_exitcode(code)
                break
            time.sleep(0.1)
        if status is None:
            os.kill(run.pid, signal.SIGKILL)
            os.waitpid(run.pid, 0)
        self.assertEqual(status, 129, text)
        self.assert_nothing_left(re.search(r"the simulated receiver is on (COM\d+)", text).group(1), text)

    def test_a_run_killed_outright_leaves_no_process_holding_its_output_pipe(self):
        # SIGKILL gives the run no time to stop anything: what it started must not hold its output
        # (the persistent Wine server above all), or `scripts/demo | tee log` never ends. The run
        # starts the prefix's Wine server itself only when none runs.
        self.wine_server("-k")
        self.wine_server("-w")
        demo = subprocess.Popen(self.command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)
        try:
            output = self.read_pipe(demo.stdout, b"demo: ticking Enabled", 120)
            self.assertIn(b"demo: ticking Enabled", output, output.decode(errors="replace"))
            demo.kill()
            demo.wait(timeout=60)
            output += self.read_pipe(demo.stdout, None, 15)
            text = output.decode(errors="replace")
            self.assertTrue(self.pipe_ended, "the output pipe is still held after the run was killed\n" + text)
            # Its COM name is left behind; the next run removes it, so that the name is free again (this
            # test runs alone: the next run takes the first free name, which is that one).
            com = re.search(r"the simulated receiver is on (COM\d+)", text).group(1)
            self.assertTrue(os.path.islink(os.path.join(self.dosdevices, com.lower())), text)
            # The killed run's Wine server and services are found and ended before the next run starts.
            run = in_terminal(self.command)
            self.assertTrue(run.read_until("demo: ticking Enabled", timeout=120), run.text())
            run.type("\x03")
            self.assertEqual(run.wait(timeout=60), 130, run.text())
            self.assertRegex(run.text(), r"demo: Wine of an earlier run was still running in \S+: .*wineserver\S* \(pid \d+\).*"
                                         r"although that run is gone; it is ended first")
            self.assertLess(run.text().index("it is ended first"), run.text().index("demo: starting Wine"), run.text())
            self.assertEqual(re.search(r"the simulated receiver is on (COM\d+)", run.text()).group(1), com, run.text())
            self.assertFalse(os.path.lexists(os.path.join(self.dosdevices, com.lower())), run.text())
        finally:
            demo.stdout.close()
            # What a killed run leaves on purpose: the persistent server (no longer holding anything).
            self.wine_server("-k")

    def wine_server(self, option):
        subprocess.run([self.wine_run, "--exec", "wineserver", option], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def read_pipe(self, pipe, until, timeout):
        """What comes from the pipe until the text (or its end, with until None) or the timeout;
        self.pipe_ended tells whether it ended."""
        output = b""
        self.pipe_ended = False
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and (until is None or until not in output):
            ready, _, _ = select.select([pipe], [], [], 0.5)
            if ready:
                chunk = os.read(pipe.fileno(), 4096)
                if not chunk:
                    self.pipe_ended = True
                    break
                output += chunk
        return output

    def test_a_simulator_left_by_an_earlier_run_is_ended_and_the_user_told(self):
        marker = os.path.join(os.path.realpath(self.tree), ".demo-demonstration.lock")
        link = os.path.join(self.dosdevices, "com249")
        stale = subprocess.Popen([sys.executable, SIMULATOR, "--link", link], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, env=dict(os.environ, KAVU_DEMO_RUN=marker),
                                 start_new_session=True)
        try:
            deadline = time.monotonic() + TIMEOUT_S
            while not os.path.islink(link) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(os.path.islink(link), "the earlier run's simulator did not start")
            run = in_terminal(self.command)
            self.assertTrue(run.read_until("demo: ticking Enabled", timeout=120), run.text())
            run.type("\x03")
            self.assertEqual(run.wait(timeout=60), 130, run.text())
            self.assertIn(f"a simulated receiver of an earlier run was still running (pid {stale.pid})", run.text())
            self.assertEqual(stale.wait(timeout=10), 0, "the earlier run's simulator was not ended")
            self.assertFalse(os.path.lexists(link), "the earlier run's link is left")
        finally:
            if stale.poll() is None:
                stale.kill()
                stale.wait()

    @staticmethod
    def pids():
        return [pid for pid in os.listdir("/proc") if pid.isdigit()]

    @staticmethod
    def cmdline(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return f.read()
        except OSError:
            return b""


if __name__ == "__main__":
    unittest.main()
