"""The screen route against a search written here, as the stream route is tested: random
databases of 1 to 100,000 digits (some holding the query, some of few kinds of digit),
queries of 1 to 255 characters with "?" anywhere, windows of 30 to 200 columns by 5 to 60
rows, the query given on the command line or typed at the prompt, and the scan's workers
none, one or a few. Each run ends within the time-out, and the whole scrollback (wrapped
rows joined, blanks and dots taken out) holds exactly the title, the header, the hit
lines, the count line, the searched line and the closing line.

DG_SCREEN_CASES sets the number of cases (CASES unless set), DG_SCREEN_SEED the first
seed: case n is made from seed + n alone, so a failure names the case to run again
(DG_SCREEN_SEED=<its seed> DG_SCREEN_CASES=1).
"""

import math
import os
import random
import re
import time
import unittest

from harness.programs import TIMEOUT, WORKER_COUNTS
from harness.tmux import TerminalTest

# The cases of every run of the suite: each takes about a quarter of a second.
CASES = int(os.environ.get("DG_SCREEN_CASES", "120"))
FIRST_SEED = int(os.environ.get("DG_SCREEN_SEED", "2300"))

# Query lengths around the places where the hit lines, the pacing of the scan or the line
# input change: the digits of a 64-bit count of positions, one and two 80-column rows, the
# longest typed line.
LENGTHS = (1, 2, 3, 5, 8, 16, 17, 18, 19, 20, 32, 63, 64, 65, 79, 80, 81, 128, 200, 254, 255)
# The hit lines of a case are kept to about this many bytes (the database is cut short
# where they would be more), so that a dense case costs no more than a sparse one.
LINE_BYTES = 40_000


def plain_hits(db, query, budget):
    """(position, digits) of the places of db where query occurs, "?" standing for any
    digit, tried position by position; they stop where their lines pass `budget` bytes."""
    fixed = [(i, ord(c)) for i, c in enumerate(query) if c != "?"]
    length = len(query)
    hits = []
    used = 0
    for p in range(len(db) - length + 1):
        if all(db[p + i] == c for i, c in fixed):
            hits.append((p + 1, db[p:p + length].decode()))
            used += length + 17 + len(str(p + 1))
            if used > budget:
                break
    return hits, used > budget


class Case:
    """One run: its database, query, window, where the query comes from, the workers."""

    def __init__(self, seed):
        rng = random.Random(seed)
        self.seed = seed
        length = rng.choice(LENGTHS) if rng.random() < 0.7 else rng.randint(1, 255)
        # Few kinds of digit make near misses and long runs of hits.
        kinds = rng.choice(("0123456789",) * 4 + ("01", "1", "12", "909"))
        holes = rng.choice((0.0, 0.0, 0.05, 0.2, 0.5, 0.9, 1.0))
        self.query = "".join("?" if rng.random() < holes else rng.choice(kinds)
                             for _ in range(length))
        # Mostly room for the query, sometimes less: small databases as often as large.
        smallest = 1 if rng.random() < 0.3 else length
        size = int(10 ** rng.uniform(math.log10(smallest), 5))
        db = bytearray(ord(rng.choice(kinds)) for _ in range(size))
        if length <= size and rng.random() < 0.7:
            places = [1, size - length + 1] + [rng.randint(1, size - length + 1)
                                               for _ in range(rng.randint(0, 4))]
            for p in rng.sample(places, rng.randint(1, len(places))):
                db[p - 1:p - 1 + length] = "".join(
                    rng.choice("0123456789") if c == "?" else c for c in self.query).encode()
        self.db = bytes(db)
        self.hits, cut = plain_hits(self.db, self.query, LINE_BYTES)
        if cut:
            # The database ends with the last hit kept, at the last position one can be;
            # the hits before are those of what is left.
            self.db = self.db[:self.hits[-1][0] + length - 1]
        self.width = rng.randint(30, 200)
        self.height = rng.randint(5, 60)
        self.prompt = rng.random() < 0.4
        self.workers = WORKER_COUNTS[seed % len(WORKER_COUNTS)]

    def __str__(self):
        where = "typed at the prompt" if self.prompt else "on the command line"
        return (f"seed {self.seed}: query {self.query!r} ({len(self.query)}) {where}, "
                f"{len(self.db)} digits, {len(self.hits)} hits, window {self.width} x "
                f"{self.height}, {self.workers} workers")

    def expected(self):
        """What the scrollback holds from the title on, blanks and dots taken out."""
        parts = ["Dgfinder v1.1a"]
        if self.prompt:
            parts.append("Enter digit sequence? " + self.query)
        parts += [f"Searching {len(self.db)} digits.", "Searching for: " + self.query,
                  "Press <esc> to quit."]
        parts += [f"{digits} is at position {p} " for p, digits in self.hits]
        count = len(self.hits)
        parts.append("No digit sequences found." if count == 0 else
                     "1 digit sequence found." if count == 1 else
                     f"{count} digit sequences found.")
        parts += [f"Searched {len(self.db)} digits.", "Returning to system."]
        return squeezed("".join(parts))


def squeezed(text):
    """text without blanks, line breaks and dots."""
    return re.sub(r"[\s.]+", "", text)


class ScreenDifferentialTest(TerminalTest):
    def test_screen_agrees_with_the_plain_search(self):
        for seed in range(FIRST_SEED, FIRST_SEED + CASES):
            case = Case(seed)
            with self.subTest(str(case)):
                try:
                    self.run_case(case)
                except BaseException:
                    # A program that did not end holds the terminal: the next case gets
                    # a new one.
                    self.term.kill()
                    self.fresh_terminal()
                    raise

    def run_case(self, case):
        term = self.term
        self.dir.write("digits.dat", case.db)
        term.resize(case.width, case.height)
        # Cleared first: clearing the screen may move its rows into the history.
        self.clear()
        term.cmd("clear-history")
        command = f"DG_TEST_WORKERS={case.workers} Dgfinder"
        if case.prompt:
            term.type(command)
            self.wait_squeezed("Enterdigitsequence?")
            term.type(case.query)
        else:
            term.type(f"{command} '{case.query}'")
        self.wait_squeezed("Returningtosystem")
        term.wait_rows(lambda rows: [r for r in rows if r][-1:] == ["$"], "the shell's prompt")
        shown = squeezed(term.cmd("capture-pane", "-p", "-J", "-S", "-", "-E", "-"))
        expected = case.expected()
        at = shown.find("Dgfinderv11a")
        self.assertGreaterEqual(at, 0, "no title in the scrollback")
        shown = shown[at:]
        if shown != expected + "$":
            cut = next((i for i in range(len(expected))
                        if i >= len(shown) or shown[i] != expected[i]), len(expected))
            self.fail(f"from {cut} of {len(expected)}: shown {shown[max(0, cut - 80):cut + 80]!r},"
                      f" expected {expected[max(0, cut - 80):cut + 80]!r}")

    def wait_squeezed(self, text):
        """Until `text` is on the screen, however the rows broke it."""
        deadline = time.monotonic() + TIMEOUT
        while text not in squeezed(self.term.cmd("capture-pane", "-p")):
            if time.monotonic() > deadline:
                raise AssertionError(f"{text!r} not on the screen:\n{self.term.screen()}")
            time.sleep(0.02)


if __name__ == "__main__":
    unittest.main()
