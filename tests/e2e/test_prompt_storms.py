"""The prompt through size changes: storms while a line is typed, keys right after quick
changes, a wrapped or tall typed line with edits between the changes. The prompt is drawn
again where the terminal left the line, once; the query searched and every row of the
scrollback right."""

import random
import sys
import time
import unittest

from harness.data import many_digits
from harness.finder import key_typed
from harness.storms import LINK, RUNS, assertShown, expected_hits, joined_scrollback, wait_ended
from harness.tmux import TerminalTest


class PromptStormTest(TerminalTest):
    def test_storm_at_the_prompt(self):
        db = many_digits(5000, 7)
        sizes = [(1, 1), (3, 2), (10, 3), (17, 5), (30, 8), (80, 25), (120, 40)]
        # Straight in the pane, and behind a 25 KiB/s link that hands on pieces of 1 to 8
        # bytes, there with the second key typed during the storm.
        links = {"pane": "", "link": f"{sys.executable} {LINK} --pieces 25600 "}
        for run in range(RUNS // 2 or 1):
            for where, link in links.items():
                with self.subTest(run=run, where=where):
                    self.prompt_through_storm(db, sizes, run, link)

    def prompt_through_storm(self, db, sizes, run, link):
        self.fresh_terminal()
        self.dir.write("digits.dat", db)
        self.term.cmd("clear-history")
        self.clear()
        self.term.type(link + "Dgfinder")
        self.term.wait_for(r"^Enter digit sequence\? *$")
        before = "1" if link else "12"
        self.term.keys("-l", before)
        self.term.wait_for(r"sequence\? " + before)
        rng = random.Random(run)
        for change in range(40):
            width, height = rng.choice(sizes)
            self.term.cmd("resize-window", "-x", str(width), "-y", str(height))
            if change == 20 and link:
                self.term.keys("-l", "2")
            time.sleep(0.02)
        self.term.resize(80, 25)
        self.term.keys("-l", "3")
        self.term.keys("Enter")
        wait_ended(self.term)
        lines = joined_scrollback(self.term)
        self.assertEqual(sum(line.count("Enterdigit") for line in lines), 1,
                         "a stale copy of the prompt")
        hits = expected_hits(db, "123")
        assertShown(self, lines, "Dgfinderv11a",
                    ["Enterdigitsequence?123", f"Searching{len(db)}digits",
                     "Searchingfor:123", "Press<esc>toquit"]
                    + [f"{d}isatposition{p}" for d, p in hits]
                    + [f"{len(hits)}digitsequencesfound", f"Searched{len(db)}digits"])


class KeysDuringSizeChangesTest(TerminalTest):
    def test_keys_right_after_two_quick_changes(self):
        # 30 columns and back 70 ms later, the keys 10 ms after that, while the pty still
        # tells 30 columns: drawn for 30, the line went up a row at each key, over the
        # title and the shell's row, a part of it left on the header's row.
        db = many_digits(5000, 7)
        for run in range(RUNS // 2 or 1):
            with self.subTest(run=run):
                self.fresh_terminal()
                self.dir.write("digits.dat", db)
                self.clear()
                self.term.type("Dgfinder")
                self.term.wait_for(r"^Enter digit sequence\? *$")
                rng = random.Random(run)
                query = "".join(rng.choice("0123456789") for _ in range(20))
                self.term.cmd("resize-window", "-x", "30", "-y", "25")
                time.sleep(0.07)
                self.term.cmd("resize-window", "-x", "80", "-y", "25")
                time.sleep(0.01)
                self.term.keys("-l", query)
                time.sleep(0.5)
                self.term.keys("Enter")
                wait_ended(self.term)
                self.assertIn("$ Dgfinder", self.term.history(), "the shell's row written over")
                hits = expected_hits(db, query)
                count = ("Nodigitsequencesfound" if not hits else "1digitsequencefound"
                         if len(hits) == 1 else f"{len(hits)}digitsequencesfound")
                assertShown(self, joined_scrollback(self.term), "Dgfinderv11a",
                            ["Enterdigitsequence?" + query, f"Searching{len(db)}digits",
                             "Searchingfor:" + query, "Press<esc>toquit"]
                            + [f"{d}isatposition{p}" for d, p in hits]
                            + [count, f"Searched{len(db)}digits"])


class WrappedLineThroughSizeChangesTest(TerminalTest):
    """A typed line of many rows through size changes with edits between: the prompt drawn
    again where the rewrapped line stands, each time; the query searched and every row of
    the scrollback right (one prompt, the shell's row as it was)."""

    # (start at the window's top, the digits typed first or where "type" stands, the size
    # changes and the keys between them); the digits are overwritten from where the cursor
    # goes.
    CASES = [
        (True, 150, [(30, 10), "Home", "2", (80, 25), "3"]),
        (False, 150, [(30, 10), "Home", "2", (80, 25), "3"]),
        (True, 150, [(40, 12), "Home", "4", (100, 30), "End", "5", (80, 25), "6"]),
        (True, 150, [(17, 25), "Home", "7", (80, 25), "Left", "8"]),
        # The line fills its row: the typing cursor stands on a row of its own.
        (True, 58, [(40, 25), "5", (80, 25), "6"]),
        # Taller than the window: the rows that leave its top and come back for Home leave
        # no copy in the scrollback, whether typed there or moved there by the size change
        # (the terminal keeps those: the edits go on the rows in view).
        (True, 255, [(40, 5), "type", "Home", "2", "End", "Left", "9"]),
        (False, 255, [(20, 3), "type", "Home", "4", "End"]),
        (True, 255, [(80, 2), "type", "Home", "6", "Right", "7", "End"]),
        (True, 255, [(40, 5), "Home", "End", "Left", "9"]),
        (False, 255, [(20, 3), "Home", "End", "Left", "Left", "4"]),
        (True, 255, [(80, 2), "Home", "End", "Left", "6"]),
        # A view onto a tall line through a size change: drawn again as a view, the rows
        # above it kept.
        (True, 255, [(40, 5), "type", (80, 25)]),
        (True, 255, [(40, 5), "type", (60, 5), "Home", "1", "End"]),
    ]

    def edited(self, db, run, top, digits, steps):
        """Types the digits and takes the steps, then Enter; returns the joined scrollback
        and the query the steps made."""
        self.fresh_terminal()
        self.dir.write("digits.dat", db)
        if top:
            self.clear()
        else:
            self.term.type("seq 1 40")
            self.term.wait_rows(lambda r: r[-2:] == ["40", "$"], "the prompt at the bottom")
        self.term.type("Dgfinder")
        self.term.wait_for(r"^Enter digit sequence\? *$")
        rng = random.Random(run)
        line = [rng.choice("0123456789") for _ in range(digits)]
        if "type" not in steps:
            steps = ["type"] + steps
        cursor = len(line)
        for step in steps:
            if step == "type":
                self.term.keys("-l", "".join(line))
                self.term.wait_for("".join(line[-8:]))
                continue
            if isinstance(step, tuple):
                self.term.resize(*step)
            elif step in ("Home", "End", "Left", "Right"):
                self.term.keys(step)
                cursor = {"Home": 0, "End": len(line), "Left": cursor - 1,
                          "Right": cursor + 1}[step]
            else:
                self.term.keys("-l", step)
                cursor = key_typed(line, cursor, step)
            time.sleep(0.3)
        self.term.keys("Enter")
        wait_ended(self.term)
        rows = self.term.history()
        self.assertIn("$ Dgfinder", rows, "the shell's row written over")
        return joined_scrollback(self.term), "".join(line)

    def assertLineThenHeader(self, lines, start, query, db):
        assertShown(self, lines, start,
                    ["Enterdigitsequence?" + query, f"Searching{len(db)}digits",
                     "Searchingfor:" + query, "Press<esc>toquit",
                     "Nodigitsequencesfound", f"Searched{len(db)}digits"])

    def test_edits_between_size_changes(self):
        db = many_digits(5000, 7)
        for run in range(RUNS // 2 or 1):
            for top, digits, steps in self.CASES:
                with self.subTest(run=run, top=top, digits=digits, steps=steps):
                    lines, query = self.edited(db, run, top, digits, steps)
                    self.assertEqual(sum(x.count("Enterdigit") for x in lines), 1,
                                     "a stale copy of the prompt")
                    self.assertLineThenHeader(lines, "Dgfinderv11a", query, db)

    def test_edit_in_rows_the_terminal_keeps(self):
        # The size change moved the line's first rows into the terminal's scrollback, where
        # they stay as they were: after an edit there the line follows them whole, once.
        db = many_digits(5000, 7)
        for top, steps in [(True, [(40, 5), "Home", "2", "End"]),
                           (False, [(80, 2), "Home", "Right", "3", "End"])]:
            with self.subTest(top=top, steps=steps):
                lines, query = self.edited(db, 0, top, 255, steps)
                text = "".join(lines)
                first, last = text.find("Enterdigit"), text.rfind("Enterdigit")
                kept = text[first:last]
                rng = random.Random(0)
                typed = "".join(rng.choice("0123456789") for _ in range(255))
                self.assertTrue(kept.startswith("Enterdigitsequence?") and
                                typed.startswith(kept[len("Enterdigitsequence?"):]) and
                                len(kept) < 200, f"not the kept rows alone: {kept!r}")
                self.assertLineThenHeader([text[last:]], "", query, db)

if __name__ == "__main__":
    unittest.main()
