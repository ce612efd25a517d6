"""The programs in an xterm (under Xvfb) whose window changes size while they write: the
resize request comes through the terminal, as a program asks for it, and the screen is
read back through xterm's own media copy of every page, scrolled-out rows first."""

import os
import random
import time
import unittest

from harness.data import many_digits, numbered
from harness.fifo import Fifo
from harness.workdir import ProgramTest
from harness.xterm import Xterm, missing

# Runs of each case whose timing differs from run to run.
RUNS = int(os.environ.get("DG_STORM_RUNS", "10"))


def wait_size(test, term, size):
    deadline = time.monotonic() + 10
    while term.size() != size:
        test.assertLess(time.monotonic(), deadline, f"the xterm is not {size} yet")
        time.sleep(0.01)


class XtermTest(ProgramTest):
    def setUp(self):
        super().setUp()
        if lacking := missing():
            self.skipTest(f"not installed: {', '.join(lacking)}")


class DotsInAResizedXtermTest(XtermTest):
    """Dgpack's row of dots while the xterm's window goes through 40 to 200 columns and 10
    to 60 rows: every row from the title on is checked, at most one row of dots left."""

    SIZES = [(w, h) for w in (40, 41, 57, 79, 80, 81, 100, 132, 160, 200) for h in (10, 25, 60)]

    def convert_in_xterm(self, seed):
        digits = many_digits(200_000, seed)
        source = numbered(digits)
        pieces = 40
        settled = 10
        share = len(source) // pieces + 1
        fifo = Fifo(self.dir.path / "digits.txt")
        self.addCleanup(fifo.close)
        # From the window's bottom row, as in a shell used for a while.
        term = Xterm(self.dir.path, "seq 1 40; Dgpack")
        self.addCleanup(term.kill)
        rng = random.Random(seed)
        for piece in range(pieces):
            fifo.feed(source[piece * share:(piece + 1) * share])
            fifo.wait_taken()
            if piece < pieces - settled:
                term.resize(*rng.choice(self.SIZES))
            elif piece == pieces - settled:
                term.resize(80, 25)
                wait_size(self, term, (80, 25))
            time.sleep(rng.uniform(0.01, 0.05) if piece < pieces - settled else 0.06)
        fifo.close()
        deadline = time.monotonic() + 20
        while not (self.dir.path / "digits.dat").exists() or \
                self.dir.read("digits.dat") != digits:
            self.assertLess(time.monotonic(), deadline, "digits.dat not written")
            time.sleep(0.05)
        time.sleep(0.3)  # the closing lines and the shell's prompt
        return term.history(), len(digits)

    def assertRowsTrue(self, rows, count):
        while rows and not rows[-1]:
            rows.pop()
        self.assertEqual(rows[:40], [str(n) for n in range(1, 41)], "the shell's rows")
        head = ["Dgpack v1.0a", "Converting digits.txt to digits.dat:"]
        self.assertEqual(rows[40:42], head, "the title rows written over")
        end = rows.index("Conversion complete.", 42)
        between = rows[42:end]
        self.assertLessEqual(len(between), 1, f"rows of dots left behind: {between}")
        self.assertTrue(all(set(row) <= {"."} for row in between), between)
        self.assertEqual(rows[end:], ["Conversion complete.", f"Converted {count} digits.",
                                      "Returning to system.", "$"])

    def test_storm_through_40_to_200_columns(self):
        for run in range(RUNS):
            with self.subTest(run=run):
                for name in ("digits.txt", "digits.dat"):
                    (self.dir.path / name).unlink(missing_ok=True)
                self.assertRowsTrue(*self.convert_in_xterm(400 + run))


if __name__ == "__main__":
    unittest.main()
