"""The storms' common parts: the scrollback read with the terminal's wrapped rows joined
(a line on its way may be wrapped by the terminal, never cut), blanks taken out, and compared
with the lines computed from the database; ScanUnderChanges, the dense scan the changes meet;
RUNS, how many times each storm case runs."""

import os
import random
import re
import threading
import time

from harness.fifo import Fifo
from harness.tmux import TerminalTest

LINK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "slowlink.py")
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
