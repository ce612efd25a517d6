"""Size storms during a dense scan behind a slow link (harness/slowlink.py between the pane
and the scan's pty), each beside its control: the same lines written plainly through the same
link under the same storm."""

import sys
import unittest

from harness.data import many_digits
from harness.storms import LINK, RUNS, ScanUnderChanges


class StormBehindALinkTest(ScanUnderChanges):
    def test_storm_behind_a_slow_link(self):
        # A program between the pane and the scan's pty forwards 25 KiB/s, in slices of
        # a tick or in pieces of 1 to 8 bytes (a short write reaches the pane in parts);
        # the control writes the same lines through the same link under the same storm.
        sizes = [(w, h) for w in (40, 60, 80, 100, 132) for h in (12, 25, 40)]
        for pieces in ("", "--pieces "):
            link = f"{sys.executable} {LINK} {pieces}"
            commands = {"Dgfinder": link + "25600 sh -c \"Dgfinder '{query}' <keys\"",
                        "control": link + "--control 25600 digits.dat '{query}'"}
            for run in range(RUNS // 2 or 1):
                for who, command in commands.items():
                    with self.subTest(run=run, who=who, pieces=bool(pieces)):
                        self.fresh_terminal()
                        self.scan_under(many_digits(20_000, run), "1", self.storm(sizes), run,
                                        command=command)


class SlowLinkStormTest(ScanUnderChanges):
    """A storm through windows of a few rows behind a link of 2 KiB/s, the scan run to its
    end: every hit line stays in the scrollback, lines the pane showed before the first
    change among them, as the control's do behind the same link under the same storm."""

    SIZES = [(w, h) for w in (24, 40, 60, 80, 100, 132) for h in (3, 12, 25, 40)]
    LINK = f"{sys.executable} {LINK} 2048"

    def storm_behind_the_link(self, command, run):
        self.fresh_terminal()
        self.scan_under(many_digits(4000, run), "1", self.storm(self.SIZES, count=30, within=1.5),
                        run, command=command)

    def test_control(self):
        control = self.LINK.replace(LINK, LINK + " --control") + " digits.dat '{query}'"
        for run in range(RUNS // 2 or 1):
            with self.subTest(run=run):
                self.storm_behind_the_link(control, run)

    def test_dgfinder(self):
        # A block of hit lines went missing in about one run of four before the set-up let
        # the window hold behind a slow link: ten runs show such a fault nearly always.
        for run in range(RUNS):
            with self.subTest(run=run):
                self.storm_behind_the_link(self.LINK + " sh -c \"Dgfinder '{query}' <keys\"", run)

if __name__ == "__main__":
    unittest.main()
