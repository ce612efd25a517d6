"""The README's Quick start and scripting recipe, run exactly as the README gives them."""

import random
import re
import unittest
from pathlib import Path

from harness.finder import hit_line
from harness.programs import BIN, run
from harness.workdir import ProgramTest

README = Path(__file__).resolve().parents[2] / "README.md"

# The database of the README's example sessions.
EXAMPLE = (b"5260181590830166131860913" b"9099603082462819482199351"
           b"8190937865797543231948757" b"4911862527601895559797114")


def section(title):
    text = README.read_text()
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end != -1 else len(text)]


def scripting_section():
    text = README.read_text()
    start = text.index("\n## Scripting\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end != -1 else len(text)]


def fenced_blocks(section):
    """(language, text) of every fenced block, in order."""
    return re.findall(r"^```(\w*)\n(.*?)^```$", section, re.M | re.S)


def plain_hits(database, query):
    """The hit lines of a plain search, as the recipe should give them."""
    hits = []
    for start in range(len(database) - len(query) + 1):
        found = database[start:start + len(query)]
        if all(q == ord("?") or q == d for q, d in zip(query.encode(), found)):
            hits.append(hit_line(found, start + 1, row=True))
    return hits


def count_line(hits):
    if not hits:
        return "No digit sequences found"
    if len(hits) == 1:
        return "1 digit sequence found"
    return f"{len(hits)} digit sequences found"


def database_with_hits(spots, seed):
    """Random digits without a 9, and 9x9 at each spot (x not 9): the hits of 9?9."""
    rng = random.Random(seed)
    data = bytearray(rng.choices(b"012345678", k=max(spots, default=0) + 3 + 5000))
    for spot in spots:
        data[spot:spot + 3] = b"9" + bytes([rng.choice(b"012345678")]) + b"9"
    return bytes(data)


class QuickStartTest(ProgramTest):
    def test_example_gives_what_the_readme_shows(self):
        # The table typed in as the README says, then each command of the session with the
        # lines it shows (the stream's CR LF read as LF; 100 digits draw no dots).
        blocks = fenced_blocks(section("Quick start"))
        table = next(text for language, text in blocks if language == "")
        session = next(text for language, text in blocks if language == "console")
        typed = run(["sh", "-c", "sed 's/$/\\r/' > digits.txt"], self.dir.path,
                    stdin=table.encode())
        self.assertEqual(typed.status, 0, typed.err)
        self.assertEqual(self.dir.read("digits.txt"), table.replace("\n", "\r\n").encode())
        commands = [chunk.split("\n", 1) for chunk in ("\n" + session).split("\n$ ")[1:]]
        self.assertEqual([c[0] for c in commands],
                         ["Dgpack", "Dgfinder '9?9'", "Dgfinder --plain '9?9'"])
        for command, shown in commands:
            with self.subTest(command):
                result = run(["sh", "-c", command + " < /dev/zero"], self.dir.path,
                             env={"PATH": f"{BIN}:/usr/bin:/bin"})
                self.assertEqual(result.status, 0, result.err)
                self.assertEqual(result.out.replace(b"\r\n", b"\n").decode(),
                                 shown.rstrip("\n") + "\n")


class ScriptingRecipeTest(ProgramTest):
    def setUp(self):
        super().setUp()
        self.section = scripting_section()
        blocks = fenced_blocks(self.section)
        self.recipe = next(text for language, text in blocks if language == "sh")
        self.query = re.search(r"Dgfinder '([0-9?]+)'", self.recipe).group(1)
        self.example_hits = next(text for language, text in blocks if language == "")

    def run_recipe(self, database):
        self.dir.write("digits.dat", database)
        result = run(["sh", "-c", self.recipe], self.dir.path,
                     env={"PATH": f"{BIN}:/usr/bin:/bin"})
        self.assertEqual(result.status, 0, result.err.decode(errors="replace"))
        return (self.dir.read("hits.txt").decode(), self.dir.read("count.txt").decode(),
                self.dir.read("found.txt"))

    def test_example_gives_the_lines_the_readme_shows(self):
        hits, count, _ = self.run_recipe(EXAMPLE)
        self.assertEqual(hits, self.example_hits)
        self.assertIn(f"`{count.strip()}`", self.section)

    def test_hits_and_count_as_plain_lines(self):
        rng = random.Random(7)
        spot, spots = 10, []
        while len(spots) < 60:
            spots.append(spot)
            # Near and far: overlapping hits (9x9x9), neighbours, and gaps of many dots.
            spot += rng.choice([2, 3, 4, rng.randrange(5, 1024), rng.randrange(1024, 40000)])
        cases = [("no hit", []), ("one hit", [5000]), ("many hits", spots)]
        for name, spots in cases:
            with self.subTest(name):
                self.fresh_dir()
                database = database_with_hits(spots, seed=len(spots))
                hits, count, found = self.run_recipe(database)
                expected = plain_hits(database, self.query)
                self.assertEqual(hits.splitlines(), expected)
                self.assertEqual(count, count_line(expected) + "\n")
                if name == "many hits":
                    # The fixture shows the fault the recipe undoes: a hit line cut in two.
                    self.assertRegex(found, rb"[0-9]\r\n is at position|position\r\n ")


if __name__ == "__main__":
    unittest.main()
