"""Escape on a slow terminal: the count line follows the key promptly even when the
terminal takes the output at 25 KiB/s, behind a dense scan's hit lines: a query of one
digit, and queries of many over data where they are far denser than their digits say,
the scan searching on its own thread or on workers."""

import fcntl
import os
import pty
import struct
import subprocess
import termios
import time
import unittest

from harness.finder import HIT_LABEL
from harness.programs import TIMEOUT, base_environment, program, workers
from harness.workdir import ProgramTest

RATES = (25 * 1024, 10 * 1024, 5 * 1024, 2 * 1024)  # bytes a second the terminal reads
# The count line should come within a second of Escape; asserted a little looser,
# so that a loaded machine does not fail the run.
BOUND = 1.5


def controlling(slave):
    def setup():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    return setup


class SlowTerminal:
    """The master side of a pseudo-terminal of 80 x 25 that reads at `rate` and answers
    the cursor questions: the far corner with the size, any other with row 1."""

    def __init__(self, master, rate):
        self.master = master
        self.rate = rate
        self.seen = b""
        self.asked = 0

    def read_for(self, seconds, until=None):
        end = time.monotonic() + seconds
        chunk = self.rate // 50
        while time.monotonic() < end:
            started = time.monotonic()
            try:
                got = os.read(self.master, chunk)
            except OSError:
                return False
            self.seen += got
            while self.seen.count(b"\x1b[6n") > self.asked:
                self.answer()
            if until is not None and until in self.seen[-4096:]:
                return True
            time.sleep(max(0.0, 0.02 - (time.monotonic() - started)))
        return False

    def answer(self):
        # The answer for the question numbered self.asked.
        at = -1
        for _ in range(self.asked + 1):
            at = self.seen.find(b"\x1b[6n", at + 1)
        before = self.seen[:at]
        corner = before.rfind(b"\x1b[9999;9999H") > before.rfind(b"\x1b[6n")
        os.write(self.master, b"\x1b[25;80R" if corner else b"\x1b[1;1R")
        self.asked += 1


# The query, and the scan's workers (None: as the cores allow).
CASES = [("1", None), ("1" * 8, 0), ("1" * 18, 3), ("1" * 40, 0), ("1" * 19 + "?" * 50, 1)]


class SlowTerminalTest(ProgramTest):
    def test_escape_on_a_terminal_read_at_25_kib_a_second(self):
        self.dir.write("digits.dat", b"1" * 2_000_000)
        for query, count in CASES:
            with self.subTest(query=query, workers=count):
                self.escape_behind(query, {} if count is None else workers(count), RATES[0])

    def test_escape_on_slower_terminals(self):
        self.dir.write("digits.dat", b"1" * 2_000_000)
        for rate in RATES[1:]:
            with self.subTest(rate=rate):
                self.escape_behind("1", {}, rate)

    def escape_behind(self, query, env, rate):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        child = subprocess.Popen([program("Dgfinder"), query], cwd=self.dir.path, stdin=slave,
                                 stdout=slave, stderr=subprocess.DEVNULL,
                                 env=base_environment({"TERM": "screen", **env}),
                                 preexec_fn=controlling(slave))
        os.close(slave)
        try:
            terminal = SlowTerminal(master, rate)
            self.assertTrue(terminal.read_for(TIMEOUT, until=HIT_LABEL),
                            "no hit line")
            terminal.read_for(1.0)
            os.write(master, b"\x1b")
            pressed = time.monotonic()
            self.assertTrue(terminal.read_for(TIMEOUT, until=b"digit sequences found"),
                            "no count line")
            latency = time.monotonic() - pressed
            self.assertEqual(child.wait(TIMEOUT), 0)
        finally:
            child.kill()
            child.wait()
        if os.environ.get("DG_SHOW_FIGURES"):
            print(f"{query} at {rate} B/s: count line {latency:.2f} s after Escape")
        self.assertLess(latency, BOUND, f"the count line came {latency:.1f} s after Escape")


if __name__ == "__main__":
    unittest.main()
