"""Dgfinder on an 80 x 25 terminal: the line editor at the prompt, colours, the break,
hit lines, the kept bottom row, and the keys during a scan."""

import re
import unittest

from harness.data import random_digits
from harness.finder import HIT_LABEL, USAGE, FinderTerminalTest, hit_line

DB = b"4512163792008224657572452110664285199118392902828905901969807538217802351952"
PROMPT_ROW = "Enter digit sequence? "
YELLOW, WHITE, GREY = "93", "97", "37"


def searched(screen):
    """(hits, last position) from the summary on the screen."""
    count = re.search(r"^(?:(No)|(\d+)) digit sequences? found\.$", screen, re.M)
    last = re.search(r"^Searched (\d+) digits\.$", screen, re.M)
    return 0 if count[1] else int(count[2]), int(last[1])


class PromptTest(FinderTerminalTest):
    def setUp(self):
        super().setUp()
        self.database(DB)

    def start_prompt(self):
        self.wait_shell()
        self.clear()
        self.term.type("Dgfinder")
        self.term.wait_for(r"^Enter digit sequence\?$")

    def test_editing_keys(self):
        # Each step: literal text, or a list of key names; "=text" waits for the line to read so.
        cases = [
            ("backspace", ["123", ["BSpace"], "4"], "124"),
            ("left then overwrite", ["123", ["Left", "Left"], "9"], "193"),
            ("left then backspace", ["123", ["Left", "BSpace"]], "13"),
            ("home then overwrite", ["123", ["Home"], "9"], "923"),
            ("insert mode", ["123", ["Home", "IC"], "9"], "9123"),
            ("insert in the middle", ["123", ["Home", "Right", "IC"], "99"], "19923"),
            ("delete", ["123", ["Home", "DC"]], "23"),
            ("end", ["123", ["Home", "End"], "4"], "1234"),
            ("erase to the end", ["1234", ["Home", "Right", "C-End"]], "1"),
            ("escape", ["123", "=123", ["Escape"], "=", "45"], "45"),
            ("up refused", ["12", ["Up"], "3"], "123"),
        ]
        for name, steps, query in cases:
            with self.subTest(name):
                self.start_prompt()
                for step in steps:
                    if isinstance(step, list):
                        self.term.keys(*step)
                    elif step.startswith("="):
                        self.term.wait_for("^" + re.escape((PROMPT_ROW + step[1:]).rstrip()) + "$")
                    else:
                        self.term.keys("-l", step)
                self.term.keys("Enter")
                screen = self.term.wait_for(r"^Returning to system\.$")
                rows = screen.split("\n")
                at = rows.index("Dgfinder v1.1a") + 1
                self.assertEqual(rows[at], PROMPT_ROW + query)
                self.assertEqual(rows[at + 2], "Searching for: " + query)

    def test_line_typed_ahead(self):
        # One send: the line is in the terminal's input before the program asks for
        # its start position, and must still be taken as typed.
        self.wait_shell()
        self.clear()
        self.term.keys("Dgfinder", "Enter", "45", "Enter")
        rows = self.term.wait_for(r"^Returning to system\.$").split("\n")
        at = rows.index("Dgfinder v1.1a")  # below the terminal's own echo of what was typed
        self.assertEqual(rows[at:at + 4], ["Dgfinder v1.1a", PROMPT_ROW + "45",
                                     f"Searching {len(DB)} digits.", "Searching for: 45"])

    def test_cursor_follows_the_typing(self):
        self.start_prompt()
        self.term.keys("-l", "123")
        self.term.wait_for(r"^Enter digit sequence\? 123$")
        column, _, visible = self.term.cursor()
        self.assertEqual((column, visible), (len(PROMPT_ROW) + 4, True))

    def test_redo_from_start(self):
        self.start_prompt()
        self.term.type("12,34")
        self.term.wait_for(r"^Redo from start\n\?$")
        self.term.type("56")
        rows = self.term.wait_for(r"^Returning to system\.$").split("\n")
        at = rows.index(PROMPT_ROW + "12,34")
        self.assertEqual(rows[at:at + 5],
                         [PROMPT_ROW + "12,34", "", "Redo from start", "? 56",
                          f"Searching {len(DB)} digits."])
        self.assertEqual(rows[at + 5], "Searching for: 56")

    def test_break_at_the_prompt(self):
        for key in ("C-c", "C-\\"):  # Ctrl+C, and Ctrl+\ for Ctrl+Break
            with self.subTest(key):
                self.start_prompt()
                self.term.keys("-l", "12")
                self.term.wait_for(r"^Enter digit sequence\? 12$")
                self.term.keys(key)
                rows = self.term.wait_rows(lambda r: "$" in r[4:], "the shell after the break")
                self.assertEqual(rows[1:5], ["Dgfinder v1.1a", PROMPT_ROW + "12*Break*",
                                             "Hit any key to return to system", "$"])
                self.assertEqual(self.status(), 0)


class ColourTest(FinderTerminalTest):
    def setUp(self):
        super().setUp()
        self.database(DB)
        self.clear()

    def assertRowColour(self, row, fg, text):
        cells = self.term.cells()[row - 1]
        shown = "".join(c.char for c in cells).rstrip()
        self.assertEqual(shown, text)
        for cell in cells[:len(text)]:
            self.assertEqual((cell.fg, cell.bg), (fg, "40"), f"row {row}: {text!r}")

    def test_usage_colours(self):
        self.term.type("Dgfinder /?")
        self.term.wait_for(r"^Returning to system\.$")
        self.assertRowColour(2, WHITE, "Dgfinder v1.1a")
        self.assertRowColour(3, WHITE, USAGE[0].decode())
        for row, line in enumerate(USAGE[1:], 4):
            self.assertRowColour(row, YELLOW, line.decode())
        self.assertRowColour(10, GREY, "Returning to system.")

    def test_typed_line_in_white_then_the_usage(self):
        self.term.type("Dgfinder")
        self.term.wait_for(r"^Enter digit sequence\?$")
        self.term.type("12a")
        self.term.wait_for(r"^Returning to system\.$")
        self.assertRowColour(3, WHITE, PROMPT_ROW + "12a")
        self.assertRowColour(4, WHITE, USAGE[0].decode())
        self.assertRowColour(5, YELLOW, USAGE[1].decode())

    def test_hit_lines_in_yellow_from_column_1(self):
        db = b"0" * 3000 + b"5" + b"0" * 2000 + b"5"
        self.database(db)
        self.term.type("Dgfinder 5")
        self.term.wait_for(r"^Returning to system\.$")
        self.assertRowColour(2, WHITE, "Dgfinder v1.1a")
        expected = ["Searching 5002 digits.", "Searching for: 5", "Press <esc> to quit.",
                    hit_line("5", 3001, row=True), hit_line("5", 5002, row=True),
                    "2 digit sequences found.", "Searched 5002 digits."]
        for row, line in enumerate(expected, 3):
            self.assertRowColour(row, YELLOW, line)
        self.assertRowColour(10, GREY, "Returning to system.")


class BottomRowTest(FinderTerminalTest):
    def test_start_on_the_bottom_row(self):
        self.database(DB)
        self.term.type("seq 1 40")
        self.term.wait_rows(lambda r: r[23:] == ["40", "$"], "the prompt on the bottom row")
        self.term.type("Dgfinder /?")
        rows = self.term.wait_rows(lambda r: r[23] == "$", "the shell after the usage text")
        lines = ["Dgfinder v1.1a", *(line.decode() for line in USAGE), "Returning to system."]
        self.assertEqual(rows[13:23], ["$ Dgfinder /?", *lines])
        self.assertEqual(rows[24], "")

    def test_scrolling_leaves_the_bottom_row(self):
        db = b"12" * 30
        self.database(db)
        self.clear()
        self.term.type("printf '\\033[25;1HBOTTOM ROW\\033[1;1H'; Dgfinder 12")
        rows = self.term.wait_rows(lambda r: r[23] == "$", "the shell after the search")
        hits = [hit_line("12", p, row=True) for p in range(1, 60, 2)]
        tail = [*hits, "30 digit sequences found.", "Searched 60 digits.",
                "Returning to system."]
        self.assertEqual(rows[:23], tail[-23:])
        self.assertEqual(rows[24], "BOTTOM ROW")


class ScanKeyTest(FinderTerminalTest):
    def test_escape_ends_a_long_scan(self):
        size = 2_000_000
        self.database(random_digits(size, 3))
        self.term.type("Dgfinder '?'")
        self.term.wait_for(HIT_LABEL.decode())
        self.term.keys("Escape")
        screen = self.term.wait_for(r"^Returning to system\.$")
        hits, last = searched(screen)
        self.assertLess(last, size)
        self.assertEqual(hits, last - 1)
        self.assertEqual(self.status(), 0)

    def test_break_keys_do_not_stop_a_scan(self):
        size = 400_000
        self.database(random_digits(size, 4))
        self.term.type("Dgfinder '?'")
        self.term.wait_for(HIT_LABEL.decode())
        self.term.keys("C-c", "C-\\")
        self.assertEqual(self.term.display("#{pane_current_command}"), "Dgfinder",
                         "the scan ended before the key was sent")
        screen = self.term.wait_for(r"^Returning to system\.$")
        self.assertEqual(searched(screen), (size, size))
        self.assertEqual(self.status(), 0)


if __name__ == "__main__":
    unittest.main()
