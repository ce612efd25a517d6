"""Dgpack on a terminal and the signals: the break keys change nothing, SIGTERM gives
the terminal back. digits.txt is a named pipe, so the conversion waits for the test."""

import os
import signal
import unittest

from harness.data import numbered
from harness.fifo import Fifo
from harness.tmux import TerminalTest


class SignalTest(TerminalTest):
    def setUp(self):
        super().setUp()
        self.source = Fifo(self.dir / "digits.txt")
        self.addCleanup(self.source.close)
        self.clear()

    def start(self, command):
        self.source.feed(numbered(b"1" * 3000))
        self.term.type(command)
        self.term.wait_for(r"^Converting digits\.txt to digits\.dat:$")

    def test_break_keys_change_nothing(self):
        self.start("Dgpack; echo status=$?")
        for key in ("C-c", "C-\\"):
            self.term.keys(key)
        self.term.settle()
        self.assertNotIn("^", self.term.screen())  # typed keys are not echoed
        self.source.feed(numbered(b"2" * 3000))
        self.source.close()
        rows = self.term.wait_rows(lambda r: r[6].startswith("status="), "the exit status")
        self.assertEqual(rows[1:8], [
            "Dgpack v1.0a",
            "Converting digits.txt to digits.dat:",
            "Conversion complete.",
            "Converted 6000 digits.",
            "Returning to system.",
            "status=0",
            "$",
        ])
        self.assertEqual(self.dir.read("digits.dat"), b"1" * 3000 + b"2" * 3000)

    def test_sigterm_gives_terminal_back(self):
        self.start("sh -c 'echo $$ >pid; exec Dgpack'; echo status=$?")
        pid = int((self.dir / "pid").read_text())
        os.kill(pid, signal.SIGTERM)
        rows = self.term.wait_rows(lambda r: any(x.startswith("status=") for x in r),
                                   "the exit status")
        at = next(i for i, x in enumerate(rows) if x.startswith("status="))
        self.assertEqual(rows[at:at + 2], ["status=143", "$"])  # ended by the signal itself
        # The shell's message on a fresh row, not after the dots.
        self.assertEqual([x for x in rows[3:at] if "Terminated" in x and x != "Terminated"], [])
        self.assertEqual(self.term.cursor(), (3, at + 2, True))
        self.assertTerminalGivenBack()

    def test_stop_and_continue(self):
        # Ctrl+Z gives the terminal back to the shell; fg takes it over again
        # and the output goes on below what the shell wrote meanwhile.
        self.start("Dgpack")
        self.term.keys("C-z")
        self.term.wait_for(r"Stopped")
        self.term.type("echo between")
        self.term.wait_for(r"^between$")
        self.term.type("fg")
        self.term.wait_for(r"^\$ fg$")
        self.source.feed(numbered(b"2" * 3000))
        self.source.close()
        rows = self.term.wait_rows(lambda r: any(x == "Returning to system." for x in r),
                                   "the end of the conversion")
        at = rows.index("Conversion complete.")
        self.assertLess(rows.index("between"), at)
        self.assertEqual(rows[at:at + 3],
                         ["Conversion complete.", "Converted 6000 digits.", "Returning to system."])
        self.assertTerminalGivenBack()


if __name__ == "__main__":
    unittest.main()
