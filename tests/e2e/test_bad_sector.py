"""A bad sector: one byte of digits.dat or digits.txt that no read covering it can read, made
by the fault seam (DG_FAULT=pread:EIO:@byte fails read and pread alike). Everything before it
counts as reads of one byte at a time would count it: the scan shows every hit and ticks every
position up to the first whose comparison reaches the byte, on the stream, the screen and
--plain, however the scan is spread; the converter writes the digits of every line before it,
reading ahead on worker threads or not. The byte is put at the boundaries of the chunks,
windows and reads."""

import re

from harness.data import random_digits
from harness.finder import FinderTest, header, hit_at, title
from harness.programs import WORKER_COUNTS, program, workers
from harness.stream import Dots, failed_conversion, report
from harness.terminal import run_on_terminal
from harness.workdir import ProgramTest

# Dgfinder's test setting "workers:chunk bytes", and the boundaries of its chunks or windows
# that fall inside DB. None: the program's own plan (1 MiB windows, 256 KiB worker blocks).
PLANS = [("0:4096", 4096), ("1:64", 64), ("2:1000", 1000), ("6:257", 257), (None, 256 << 10)]
DB = random_digits(300_000, 29)
QUERIES = [b"1?3", b"77", b"?9?9?"]
FAULT = "pread:EIO:@%d"


def bad_bytes(boundary, length):
    """Offsets of the bad byte around three boundaries: the query's window reaching across
    the boundary, the last byte before it, the first after it."""
    offsets = set()
    for k in (1, 2, 7):
        edge = k * boundary
        if edge + 1 < len(DB):
            offsets.update({edge - length + 1, edge - 1, edge, edge + 1})
    return sorted(o for o in offsets if 0 <= o < len(DB))


def failing_position(db, query, bad):
    """Where reads of one byte at a time first read the byte at offset `bad`: the first
    position whose comparison, stopping at the first query digit that differs, reaches it."""
    at = bad + 1
    for p in range(max(1, at - len(query) + 1), at + 1):
        if all(q == 63 or q == db[p - 1 + j] for j, q in enumerate(query[:at - p])):
            return p
    raise AssertionError("unreachable")


def hits_before(db, query, failing):
    return [p for p in range(1, failing) if hit_at(db, query, p)]


def failed_search(db, query, bad):
    """The stream of a search that meets the bad byte: each position ticked before it is
    compared, the hit lines before the failing position, then the fatal-error report."""
    stream = header(title(), len(db), query)
    dots = Dots(stream)
    failing = failing_position(db, query, bad)
    for p in range(1, failing + 1):
        dots.tick()
        if p < failing and hit_at(db, query, p):
            dots.finish()
            stream.item(db[p - 1:p - 1 + len(query)]).item(b" is at position")
            stream.number(p).line_end()
    return report(stream, 57).bytes()


class SearchTest(FinderTest):
    def setUp(self):
        super().setUp()
        self.dir.write("digits.dat", DB)

    @staticmethod
    def cases():
        """(plan, query, bad byte, environment) for every plan and query."""
        return [(plan, query, bad, {"DG_FAULT": FAULT % bad,
                                    **({} if plan is None else {"DG_SCAN_TEST_PLAN": plan})})
                for plan, boundary in PLANS for query in QUERIES
                for bad in bad_bytes(boundary, len(query))]

    def test_stream(self):
        for plan, query, bad, env in self.cases():
            with self.subTest(plan=plan, query=query, bad=bad):
                self.assertRun(self.dgfinder(query.decode(), stdin="/dev/zero", seam=True,
                                             env=env), failed_search(DB, query, bad))

    def test_plain(self):
        for plan, query, bad, env in self.cases():
            with self.subTest(plan=plan, query=query, bad=bad):
                result = self.dgfinder("--plain", query.decode(), seam=True, env=env)
                failing = failing_position(DB, query, bad)
                lines = b"".join(b"%d\t%s\n" % (p, DB[p - 1:p - 1 + len(query)])
                                 for p in hits_before(DB, query, failing))
                self.assertEqual(result.out, lines)
                self.assertEqual(result.err, b"Dgfinder: digits.dat: 57 Device I/O error\n")
                self.assertEqual(result.status, 2)

    def test_sparse_plain_hits_held_in_the_output_buffer(self):
        # Far fewer lines than a write's worth: all of them wait in the buffer at the failure.
        query = b"1234"
        bad = len(DB) - 10
        result = self.dgfinder("--plain", query.decode(), seam=True,
                               env={"DG_FAULT": FAULT % bad})
        shown = [int(line.split(b"\t")[0]) for line in result.out.splitlines()]
        self.assertEqual(shown, hits_before(DB, query, failing_position(DB, query, bad)))
        self.assertTrue(shown)

    def test_screen(self):
        # The screen's hit lines, found in the terminal's bytes, against the same oracle.
        query = b"1?3"
        for plan, boundary in PLANS[:2]:
            for bad in bad_bytes(boundary, len(query))[:2]:
                with self.subTest(plan=plan, bad=bad):
                    env = {"DG_FAULT": FAULT % bad, "DG_SCAN_TEST_PLAN": plan}
                    result = run_on_terminal([program("Dgfinder", True), query.decode()],
                                             self.dir.path,
                                             typed=b"", env=env)
                    shown = [int(n) for n in re.findall(rb"is at position (\d+) ",
                                                        result.terminal)]
                    failing = failing_position(DB, query, bad)
                    self.assertEqual(shown, hits_before(DB, query, failing))
                    self.assertRegex(result.terminal, rb"Fatal error; 57 ")
                    self.assertEqual(result.status, 0)


# Lines of the converter's source: a five-digit number, 60 digits, CR LF.
LINE_DIGITS = 60
LINE = 5 + LINE_DIGITS + 2
READ = 128 << 10  # the converter's reads


def source_text(lines):
    body = random_digits(lines * LINE_DIGITS, 7)
    text = b"".join(b"%05d" % (i % 100000) + body[i * LINE_DIGITS:(i + 1) * LINE_DIGITS]
                    + b"\r\n" for i in range(lines))
    return text, body


SOURCE, BODY = source_text(7_000)  # 469,000 bytes: three reads and part of a fourth


class ConversionTest(ProgramTest):
    def test_digits_of_every_line_before_the_bad_byte(self):
        offsets = {0, 5, LINE - 2, LINE - 1, LINE, 1000}
        for k in (1, 3):
            offsets.update({k * READ - 1, k * READ, k * READ + 1})
        for count in WORKER_COUNTS:
            for bad in sorted(offsets):
                with self.subTest(workers=count, bad=bad):
                    self.fresh_dir()
                    result = self.dgpack(SOURCE, seam=True,
                                         env={"DG_FAULT": FAULT % bad, **workers(count)})
                    # a line counts once the byte after its carriage return is read
                    digits = bad // LINE * LINE_DIGITS
                    self.assertEqual(result.out, failed_conversion(digits, 57))
                    self.assertEqual(self.dir.read("digits.dat"), BODY[:digits])


if __name__ == "__main__":
    import unittest

    unittest.main()
