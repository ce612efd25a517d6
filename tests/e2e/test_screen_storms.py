"""What the screen shows is the truth under any size changes, however fast: every hit line,
count line and summary whole, exactly once, in order, with the right digits and position.

The whole scrollback is read with the terminal's wrapped rows joined (a line on its way
may be wrapped by the terminal, never cut), blanks taken out, and compared with the hit
lines computed from the database. Each storm case runs several times: a fault that shows
once in ten runs is still caught."""

import os
import random
import re
import sys
import threading
import time
import unittest

from harness.data import many_digits, numbered
from harness.fifo import Fifo
from harness.finder import key_typed
from harness.tmux import TerminalTest

LINK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness", "slowlink.py")
# Runs of each storm case: a fault seen in one run of ten passes all of them
# once in about 3 runs of the suite (0.9 ** 10); the suite runs three times in CI.
RUNS = int(os.environ.get("DG_STORM_RUNS", "10"))

def joined_scrollback(term):
    """Every row the pane has shown, wrapped rows joined, blanks taken out."""
    text = term.cmd("capture-pane", "-p", "-J", "-S", "-", "-E", "-")
    return [re.sub(r"\s+", "", line) for line in text.split("\n")]


def expected_hits(db, query):
    pattern = re.compile(b"(?=(" + query.encode().replace(b"?", b"[0-9]") + b"))")
    return [(m.group(1).decode(), m.start() + 1) for m in pattern.finditer(db)]


def on_screen(term):
    """The screen's rows run together without blanks."""
    return "".join(re.sub(r"\s+", "", line) for line in term.cmd("capture-pane", "-p").split("\n"))


def wait_ended(term, timeout=120):
    """Until the closing line is on the screen, however the rows wrapped it."""
    deadline = time.monotonic() + timeout
    while "Returningtosystem." not in on_screen(term):
        if time.monotonic() > deadline:
            raise AssertionError("the program did not end:\n" + term.screen())
        time.sleep(0.05)


def assertShown(test, lines, start, expected):
    """The rows from the one holding `start` on, run together without blanks and dots (the
    program's own fit rule and wrapping at a small width put an item on a row of its own),
    hold exactly `expected`, then the closing line."""
    text = "".join(lines).replace(".", "")
    expected = "".join(expected).replace(".", "") + "Returningtosystem"
    at = text.find(start)
    test.assertGreaterEqual(at, 0, f"{start} not in the scrollback")
    shown = text[at + len(start):at + len(start) + len(expected)]
    if shown != expected:
        cut = next(i for i in range(len(expected)) if i >= len(shown) or shown[i] != expected[i])
        test.fail(f"from {cut} of {len(expected)}: shown {shown[max(0, cut - 60):cut + 60]!r}, "
                  f"expected {expected[max(0, cut - 60):cut + 60]!r}")
    test.assertEqual(text.count("Returningtosystem"), 1)


class ScanUnderChanges(TerminalTest):
    """Dgfinder's dense scans (one hit line in about ten positions) while the window changes."""

    def scan_under(self, db, query, changes, seed, spread=1.5, command="Dgfinder '{query}' <keys"):
        """Starts the scan, runs `changes(term, rng)` once its first hit line is on the
        screen, then checks the whole scrollback. The scan's keys (one a position) come
        from a named pipe over `spread` seconds, so that it writes through every change
        however fast the terminal takes its lines. `command` runs it (or the control)."""
        self.dir.write("digits.dat", db)
        if (self.dir / "keys").exists():
            (self.dir / "keys").unlink()
        keys = Fifo(self.dir / "keys")
        self.addCleanup(keys.close)
        pieces = 60
        share = len(db) // pieces + 1
        # Up to the first hit at least: the changes wait for its line.
        hits = expected_hits(db, query)
        keys.feed(bytes(max(share, hits[0][1] if hits else 0)))
        self.term.cmd("clear-history")
        self.clear()
        self.term.type(command.format(query=query))
        self.term.wait_for(r"is at posi")
        done = threading.Event()

        def feed():
            for _ in range(pieces - 1):
                if done.wait(spread / pieces):
                    break
                keys.feed(bytes(share))
        feeder = threading.Thread(target=feed)
        feeder.start()
        try:
            changes(self.term, random.Random(seed))
            # Every change came while the scan was writing.
            self.assertNotIn("Returningtosystem.", on_screen(self.term),
                             "the scan ended before the last change")
        finally:
            done.set()
            feeder.join()
        keys.feed(bytes(max(0, len(db) - keys.fed)))
        keys.close()
        self.term.resize(80, 25)
        wait_ended(self.term)
        self.assertScrollback(db, query)

    def assertScrollback(self, db, query):
        hits = expected_hits(db, query)
        count = "1digitsequencefound" if len(hits) == 1 else f"{len(hits)}digitsequencesfound"
        assertShown(self, joined_scrollback(self.term), "Press<esc>toquit",
                    [f"{d}isatposition{p}" for d, p in hits]
                    + [count, f"Searched{len(db)}digits"])

    def storm(self, sizes, count=40, within=0.8):
        def changes(term, rng):
            for _ in range(count):
                width, height = rng.choice(sizes)
                term.cmd("resize-window", "-x", str(width), "-y", str(height))
                time.sleep(within / count)
        return changes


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
