#!/usr/bin/python3
"""The test runners' rule for a run that never started (tests/wine_program.py), with shell scripts
standing in for Wine: a silent failure is run once more, anything else stands."""

import io
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from wine_program import Program  # noqa: E402


class RunUntilStarted(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.count = os.path.join(self.dir.name, "runs")

    def tearDown(self):
        self.dir.cleanup()

    def run_script(self, body, program=None):
        """Runs BODY in sh with $RUN set to the number of this run (1, 2, ...); returns the status, the
        standard output forwarded and the runner's messages."""
        script = f'n=$(cat "{self.count}" 2>/dev/null || echo 0); RUN=$((n + 1)); echo $RUN > "{self.count}"\n{body}'
        out = io.BytesIO()
        err = io.StringIO()
        with mock.patch.object(sys, "stdout", mock.Mock(buffer=out)), mock.patch.object(sys, "stderr", err):
            status = (program or Program("runner")).run(["sh", "-c", script])
        return status, out.getvalue().decode(), err.getvalue()

    def runs(self):
        with open(self.count) as f:
            return int(f.read())

    def test_cases(self):
        cases = [
            # body, expected status, runs, forwarded output, whether the runner says it starts again
            ("exit 0", 0, 1, "", False),
            ("echo passed; exit 0", 0, 1, "passed\n", False),
            ("echo '[ FAILED ] one'; exit 1", 1, 1, "[ FAILED ] one\n", False),
            ('printf crashed; kill -SEGV $$', -11, 1, "crashed", False),
            ("echo only on stderr >&2; exit 1", 1, 2, "", True),
            ('[ $RUN = 1 ] && exit 1; echo second run passed', 0, 2, "second run passed\n", True),
            ('[ $RUN = 1 ] && kill -KILL $$; echo second run passed', 0, 2, "second run passed\n", True),
            ('[ $RUN = 1 ] && exit 1; exit 3', 3, 2, "", True),
        ]
        for body, status, runs, output, again in cases:
            with self.subTest(body=body):
                if os.path.exists(self.count):
                    os.unlink(self.count)
                got_status, got_output, messages = self.run_script(body)
                self.assertEqual(status, got_status)
                self.assertEqual(runs, self.runs())
                self.assertEqual(output, got_output)
                self.assertEqual(again, "before it printed anything, so its test never ran" in messages, messages)
                # A run that printed and failed says how it ended: a crash as it ends shows as such.
                said = {1: "ended with status 1", -11: "ended with killed by signal 11"}.get(status) if output else None
                if said:
                    self.assertIn(said, messages)

    def test_output_is_forwarded_whole_when_a_child_keeps_the_pipe(self):
        # The program ends at once; a child it leaves behind holds the pipe for seconds.
        status, output, _ = self.run_script("(sleep 5 2>/dev/null &) ; echo last line; exit 1")
        self.assertEqual(1, status)
        self.assertEqual("last line\n", output)
        self.assertEqual(1, self.runs())

    def test_a_program_still_there_long_after_its_summary_is_described_and_ended(self):
        # Bound 1 s, any process watched. The summary may come in two writes.
        cases = [
            # body, expected status, whether it is ended as stuck
            ("printf '[  PASS'; sleep 0.3; printf 'ED  ] 1 test.\\n'; exec sleep 30", -9, True),
            ("echo '[  FAILED  ] 2 tests, listed below:'; exec sleep 30", -9, True),
            ("echo '[  PASSED  ] 1 test.'; sleep 0.5; exit 0", 0, False),  # ends within the bound
            ("echo '[ RUN      ] a.b'; sleep 2.5; exit 0", 0, False),  # no summary: the test may take long
        ]
        for body, expected_status, stuck in cases:
            with self.subTest(body=body):
                program = Program("runner", ends_after_summary_s=1, watched=lambda pid: True)
                status, _, messages = self.run_script(body, program)
                self.assertEqual(expected_status, status)
                self.assertEqual(stuck, "has not ended; its threads:" in messages, messages)
                if stuck:
                    self.assertRegex(messages, r"thread \d+ sleep: state S")

    def test_a_runner_of_ours_in_between_is_not_the_one_ended(self):
        # The watched process is the one running Wine's loader; a shell between is left to the inner runner.
        program = Program("runner", ends_after_summary_s=1)
        status, _, messages = self.run_script("echo '[  PASSED  ] 1 test.'; sleep 2.5; exit 0", program)
        self.assertEqual(0, status)
        self.assertNotIn("has not ended", messages)


if __name__ == "__main__":
    unittest.main()
