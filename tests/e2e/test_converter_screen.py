"""Dgpack on an 80 x 25 terminal (tmux): rows, colours, the bottom row, the cursor."""

import unittest

from harness.data import numbered
from harness.fifo import Fifo
from harness.programs import BIN, TIMEOUT, run
from harness.tmux import TerminalTest

SAMPLE_DIGITS = 100000
_sample = []


def sample_source():
    """A digit table of 100000 digits: long enough for the dots to come and go."""
    if not _sample:
        made = run([BIN / "dgsample", SAMPLE_DIGITS], "/", timeout=TIMEOUT)
        assert made.status == 0 and made.out, made.err
        _sample.append(made.out)
    return _sample[0]


CONVERTER_ROWS = [
    "Dgpack v1.0a",
    "Converting digits.txt to digits.dat:",
    "Conversion complete.",
    f"Converted {SAMPLE_DIGITS} digits.",
    "Returning to system.",
]

# how the run is started, the expected colour (SGR foreground, background) of each row
COLOURS = [
    ("colours", "", [("97", "40"), ("93", "40"), ("93", "40"), ("93", "40"), ("37", "40")]),
    ("NO_COLOR", "NO_COLOR=1 ", [("default", "default")] * 5),
]


class ScreenTest(TerminalTest):
    def test_rows_and_colours(self):
        for name, prefix, colours in COLOURS:
            with self.subTest(name):
                self.dir.write("digits.txt", sample_source())
                self.clear()
                self.run_and_wait(f"{prefix}Dgpack; echo status=$?", r"^status=")
                rows = self.term.rows()
                # the dots' row is taken by "Conversion complete.", their blanks after it
                self.assertEqual(rows[1:9], [*CONVERTER_ROWS, "status=0", "$", ""])
                cells = self.term.cells()
                for number, (row, colour) in enumerate(zip(CONVERTER_ROWS, colours), 2):
                    for cell in cells[number - 1][:len(row)]:
                        self.assertEqual((cell.fg, cell.bg), colour, f"row {number}: {row}")
                self.assertEqual(self.term.cursor(), (3, 8, True))

    def test_start_on_bottom_row(self):
        # The cursor stands in column 7 of the bottom row when the program starts.
        self.dir.write("digits.txt", sample_source())
        self.term.type("seq 1 40; printf BOTTOM; Dgpack")
        rows = self.term.wait_rows(lambda r: r[23] == "$", "the prompt on row 24")
        self.assertEqual(rows, [
            *(str(n) for n in range(23, 41)),
            "      " + CONVERTER_ROWS[0],
            *CONVERTER_ROWS[1:],
            "$",
            "BOTTOM",  # never written nor scrolled
        ])
        self.assertEqual(self.term.cursor(), (3, 24, True))
        self.assertTerminalGivenBack()

    def test_dots_while_the_source_waits(self):
        source = Fifo(self.dir / "digits.txt")
        self.addCleanup(source.close)
        first = numbered(b"1" * (3 * 1024 + 10))
        source.feed(first)
        self.clear()
        self.term.type("Dgpack")
        rows = self.term.wait_rows(lambda r: r[3] == "...", "three dots")
        self.assertEqual(rows[1:3], CONVERTER_ROWS[:2])
        self.assertEqual(self.term.cursor(), (4, 4, True))
        self.assertEqual(self.dir.read("digits.dat"), b"1" * 3082)  # the file is not behind
        source.feed(numbered(b"2" * 20000))
        source.close()
        rows = self.term.wait_rows(lambda r: r[6] == "$", "the prompt")
        self.assertEqual(rows[3:5], ["Conversion complete.", "Converted 23082 digits."])
        self.assertEqual(self.dir.read("digits.dat"), b"1" * 3082 + b"2" * 20000)


if __name__ == "__main__":
    unittest.main()
