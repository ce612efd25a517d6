"""The programs in an xterm (under Xvfb) whose window changes size while they run: the
resize request comes through the terminal, as a program asks for it, and the screen is
read back through xterm's own media copy of every page, scrolled-out rows first."""

import os
import random
import re
import time
import unittest

from harness.data import many_digits, numbered
from harness.fifo import Fifo
from harness.finder import key_typed
from harness.workdir import ProgramTest
from harness.xterm import Xterm, missing
from harness.storms import assertShown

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


class WrappedLineInAResizedXtermTest(XtermTest):
    """A typed line of many digits through size changes of the xterm with edits between: the
    prompt drawn again where the line stands, each time; the query searched and every row
    right (the shell's rows kept, one prompt, no cell of an earlier drawing beside the line
    or the lines after)."""

    # (start at the window's top or its bottom, the digits typed first, the size changes and
    # the keys between them); the digits are overwritten from where the cursor goes.
    SHARED = [
        [(30, 10), "Home", "2", (80, 25), "3"],
        [(17, 25), "Home", "7", (80, 25), "Left", "8"],
    ]
    CASES = [(top, 150, steps) for steps in SHARED for top in (True, False)] + [
        # The cursor answered in the same column at 80 and at 40 columns.
        (True, 150, [(40, 12), "Home", "4", (100, 30), "End", "5", (80, 25), "6"]),
        # The line fills its row: the typing cursor stands on a row of its own.
        (True, 58, [(40, 25), "5", (80, 25), "6"]),
    ]
    KEYS = {"Home": b"\x1b[H", "End": b"\x1b[F", "Left": b"\x1b[D"}

    def test_edits_between_size_changes(self):
        db = many_digits(5000, 7)
        for run in range(RUNS // 2 or 1):
            for top, digits, steps in self.CASES:
                with self.subTest(run=run, top=top, digits=digits, steps=steps):
                    self.dir.write("digits.dat", db)
                    term = Xterm(self.dir.path, "clear; Dgfinder" if top else "seq 1 40; Dgfinder")
                    self.addCleanup(term.kill)
                    self.wait_shown(term, "Enterdigitsequence?")
                    rng = random.Random(run)
                    line = [rng.choice("0123456789") for _ in range(digits)]
                    try:
                        term.type("".join(line).encode())
                    except OSError as error:
                        self.skipTest(f"keys cannot be put into the terminal's input: {error}")
                    self.wait_shown(term, "".join(line))
                    cursor = len(line)
                    for step in steps:
                        if isinstance(step, tuple):
                            term.resize(*step)
                            wait_size(self, term, step)
                        elif step in self.KEYS:
                            term.type(self.KEYS[step])
                            cursor = {"Home": 0, "End": len(line), "Left": cursor - 1}[step]
                        else:
                            term.type(step.encode())
                            cursor = key_typed(line, cursor, step)
                        time.sleep(0.3)
                    term.type(b"\r")
                    rows = self.wait_shown(term, "Returningtosystem.")
                    lines = [re.sub(r"\s+", "", row) for row in rows]
                    if not top:
                        self.assertEqual(lines[:40], [str(n) for n in range(1, 41)],
                                         f"the shell's rows written over: {rows}")
                    self.assertEqual(sum(x.count("Enterdigit") for x in lines), 1,
                                     f"a stale copy of the prompt: {rows}")
                    query = "".join(line)
                    assertShown(self, lines, "Dgfinderv11a",
                                ["Enterdigitsequence?" + query, f"Searching{len(db)}digits",
                                 "Searchingfor:" + query, "Press<esc>toquit",
                                 "Nodigitsequencesfound", f"Searched{len(db)}digits"])
                    term.kill()

    def wait_shown(self, term, text):
        """Until the history, its rows run together without blanks, holds text; returns it."""
        deadline = time.monotonic() + 20
        while True:
            rows = term.history()
            if text in "".join(re.sub(r"\s+", "", row) for row in rows):
                return rows
            self.assertLess(time.monotonic(), deadline, f"{text} not shown: {rows}")


if __name__ == "__main__":
    unittest.main()
