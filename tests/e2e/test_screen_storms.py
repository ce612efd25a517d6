"""What the screen shows is the truth under any size changes, however fast: every hit line,
count line and summary whole, exactly once, in order, with the right digits and position.

The whole scrollback is read with the terminal's wrapped rows joined, blanks taken out, and
compared with the hit lines computed from the database (harness.storms). Each storm case runs
several times: a fault that shows once in ten runs is still caught. Storms behind slow links
are in test_slow_link_storms, at the prompt in test_prompt_storms."""

import random
import time
import unittest

from harness.data import many_digits, numbered
from harness.fifo import Fifo
from harness.storms import RUNS, ScanUnderChanges, assertShown, joined_scrollback, wait_ended
from harness.tmux import TerminalTest


class StormTest(ScanUnderChanges):
    def test_storm_of_ordinary_sizes(self):
        sizes = [(w, h) for w in (40, 60, 80, 100, 132, 200, 300) for h in (12, 25, 40, 100)]
        for run in range(RUNS):
            with self.subTest(run=run):
                self.fresh_terminal()
                self.scan_under(many_digits(400_000, run), "1", self.storm(sizes), run)

    def test_storm_through_tiny_sizes(self):
        sizes = [(1, 1), (1, 3), (2, 2), (5, 1), (10, 3), (17, 4), (25, 6), (40, 12)]
        for run in range(RUNS):
            with self.subTest(run=run):
                self.fresh_terminal()
                self.scan_under(many_digits(60_000, run), "1", self.storm(sizes), run)

    def test_two_changes_50_ms_apart(self):
        def changes(term, rng):
            term.cmd("resize-window", "-x", "100", "-y", "30")
            time.sleep(0.05)
            term.cmd("resize-window", "-x", "40", "-y", "25")
            time.sleep(0.5)
        query = "1" + "?" * 17  # 42-column hit lines
        for run in range(RUNS):
            with self.subTest(run=run):
                self.fresh_terminal()
                self.scan_under(many_digits(300_000, run), query, changes, run)

    def test_split_window(self):
        def changes(term, rng):
            term.cmd("split-window", "-d", "-h")  # this pane: 40 columns, and stays current
            time.sleep(0.5)
            term.cmd("kill-pane", "-a")
        for run in range(RUNS // 2 or 1):
            with self.subTest(run=run):
                self.fresh_terminal()
                self.scan_under(many_digits(300_000, run), "1", changes, run)


class ConverterStormTest(TerminalTest):
    def test_storm_during_dgpack(self):
        sizes = [(1, 1), (10, 3), (17, 2), (40, 12), (80, 25), (200, 60)]
        digits = many_digits(400_000, 3)
        source = numbered(digits)
        pieces = 40
        share = len(source) // pieces + 1
        for run in range(RUNS // 2 or 1):
            with self.subTest(run=run):
                self.fresh_terminal()
                # From a named pipe a piece at a time: the converter writes its dots
                # through the whole storm.
                if (self.dir / "digits.txt").exists():
                    (self.dir / "digits.txt").unlink()
                fifo = Fifo(self.dir / "digits.txt")
                self.addCleanup(fifo.close)
                self.term.cmd("clear-history")
                self.clear()
                self.term.type("Dgpack")
                self.term.wait_for(r"^Converting digits\.txt")
                rng = random.Random(run)
                for piece in range(pieces):
                    fifo.feed(source[piece * share:(piece + 1) * share])
                    width, height = rng.choice(sizes)
                    self.term.cmd("resize-window", "-x", str(width), "-y", str(height))
                    time.sleep(0.02)
                fifo.close()
                self.term.resize(80, 25)
                wait_ended(self.term)
                assertShown(self, joined_scrollback(self.term), "Dgpackv10a",
                            ["Convertingdigitstxttodigitsdat:", "Conversioncomplete",
                             f"Converted{len(digits)}digits"])
                self.assertEqual(self.dir.read("digits.dat"), digits)
                (self.dir / "digits.txt").unlink()

if __name__ == "__main__":
    unittest.main()
