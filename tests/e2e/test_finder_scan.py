"""Dgfinder's scan on the stream route, byte for byte: random databases against a plain
position-by-position scan, then the cases of the keys, the input's end and the fit rule."""

import itertools
import os
import random
import re
import resource
import threading
import time
import unittest

from harness.data import masked, mixed_bytes, random_digits
from harness.fifo import Fifo
from harness.finder import HIT_LABEL, FinderTest, command_tail, hit_at, hit_line, search
from harness.programs import SANITIZE, run_with_stdin_file
from harness.stream import CRLF, ERASE

PRESS = b"Press <esc> to quit.\r\n"

# How the scan is spread: Dgfinder's test setting "workers:chunk bytes". One core; one
# worker with tiny chunks (a hand-over every 64 positions, hits across the chunks' edges,
# full hit lists for dense queries); two workers; several. None: the program's own choice.
PLANS = [None, "0:4096", "1:64", "2:1000", "6:257"]


def plan_env(plan):
    return None if plan is None else {"DG_SCAN_TEST_PLAN": plan}


def random_keys(db, rng):
    """Standard input for a scan of db: None (endless zero bytes), or zero bytes with an
    Escape at a random position, or zero bytes that end at one."""
    kind = rng.choice(["none", "escape", "end"])
    if kind == "none":
        return None
    at = rng.randint(1, len(db) + 1)
    return b"\0" * (at - 1) + (b"\x1b" if kind == "escape" else b"")


def random_query(db, rng):
    """A query for db, of one of the kinds the scan has to get right."""
    n = len(db)
    kind = rng.choice(["inside", "inside", "inside", "last", "past end", "longer", "short"])
    length = min(n, rng.choice([rng.randint(1, 4), rng.randint(5, 40), rng.randint(41, 255)]))
    if kind == "inside":
        start = rng.randint(0, n - length)
        text = db[start:start + length]
    elif kind == "last":
        text = db[n - length:]
    elif kind == "past end":
        # The last possible position plus one more place: never a hit there.
        text = db[n - length + 1:] + b"?" if length > 1 else b"??"
    elif kind == "longer":
        text = db + random_digits(rng.randint(1, 300 - min(n, 250)), rng.random())
    else:
        text = bytes(rng.choice(b"0123456789??") for _ in range(rng.randint(1, 3)))
    text = masked(text, rng, rng.choice([0, 0, 0.2, 0.6]))
    # Query places only hold digits and "?": a database byte of any other kind is either
    # matched by "?" or turned into a digit that misses it.
    return kind, bytes(b if 48 <= b <= 57 or b == 63 else rng.choice(b"?5") for b in text)


def random_database(rng):
    size = rng.choice([rng.randint(1, 40), rng.randint(41, 400), rng.randint(3000, 100000)])
    share = rng.choice([0, 0, 0.02, 0.3])
    return mixed_bytes(size, rng, share) if share else random_digits(size, rng.random())


class DifferentialScanTest(FinderTest):
    def test_random_databases(self):
        rng = random.Random(20240611)
        for number in range(150):
            db = random_database(rng)
            kind, query = random_query(db, rng)
            with self.subTest(number=number, kind=kind, size=len(db), query=query[:40]):
                self.assertRun(self.dgfinder(query.decode(), stdin="/dev/zero", db=db),
                               search(db, query))

    def test_random_databases_under_every_plan(self):
        rng = random.Random(20241224)
        for plan in PLANS[1:]:
            for number in range(40):
                db = random_database(rng)
                kind, query = random_query(db, rng)
                keys = random_keys(db, rng)
                with self.subTest(plan=plan, number=number, kind=kind, size=len(db),
                                  query=query[:40], keys=None if keys is None else len(keys)):
                    result = self.dgfinder(query.decode(), db=db, env=plan_env(plan),
                                           stdin="/dev/zero" if keys is None else keys)
                    self.assertRun(result, search(db, query, keys))

    def test_queries_of_question_marks_only(self):
        # Every position a hit: with workers their lines are made on them a chunk at a time
        # (about 6,000 positions for one '?', 2,800 for 150, or the plan's 1,000), and come
        # out as one thread writes them, an Escape or the input's end inside a chunk
        # included.
        rng = random.Random(2026)
        db = mixed_bytes(14000, rng, 0.05)
        settings = [{"DG_TEST_WORKERS": "0"}, {"DG_TEST_WORKERS": "1"},
                    {"DG_TEST_WORKERS": "3"}, {"DG_SCAN_TEST_PLAN": "3:1000"}]
        keyings = [None, b"\0" * 1500 + b"\x1b", b"\0" * 3001 + b"\x1b", b"\0" * 12345]
        for length in (1, 3, 63, 150):
            query = b"?" * length
            for keys in keyings:
                expected = search(db, query, keys)
                for env in settings:
                    with self.subTest(length=length, env=env,
                                      keys=None if keys is None else len(keys)):
                        result = self.dgfinder(query.decode(), db=db, env=env,
                                               stdin="/dev/zero" if keys is None else keys)
                        self.assertRun(result, expected)

    def test_last_possible_position(self):
        rng = random.Random(7)
        for number in range(20):
            db = random_digits(rng.randint(300, 5000), number)
            length = rng.randint(1, 255)
            query = masked(db[-length:], rng, 0.3)
            with self.subTest(size=len(db), length=length):
                self.assertTrue(hit_at(db, query, len(db) - length + 1))
                result = self.dgfinder(query.decode(), stdin="/dev/zero", db=db)
                self.assertRun(result, search(db, query))
                self.assertRegex(result.out,
                                 HIT_LABEL[1:] + rb"(\r\n)? %d \r\n" % (len(db) - length + 1))


ZEROS_WITH_FIVE = b"0" * 3000 + b"5" + b"0" * 99
PAIRS = b"12" * 50


class StreamCaseTest(FinderTest):
    def test_cases(self):
        long_hit = b"1" * 70
        # name, database, arguments, standard input (None: /dev/zero), bytes the output holds
        cases = [
            ("one hit", b"0012300", ["123"], None,
             hit_line(b"123", 3) + b"1 digit sequence found.\r\nSearched 7 digits.\r\n"),
            ("two hits", b"1200012", ["12"], None, b"\r\n2 digit sequences found.\r\n"),
            ("twelve hits", b"5" * 12, ["5"], None, b"\r\n12 digit sequences found.\r\n"),
            ("overlapping", b"999", ["99"], None,
             hit_line(b"99", 1) + hit_line(b"99", 2) + b"2 digit sequences found.\r\n"),
            ("last position", b"0001", ["01"], None, hit_line(b"01", 3) + b"1 digit"),
            ("one past the end", b"0001", ["1?"], None,
             b"No digit sequences found.\r\nSearched 4 digits.\r\n"),
            ("longer than the database", b"123", ["1234"], None,
             PRESS + b"No digit sequences found.\r\nSearched 3 digits.\r\n"),
            ("hit after 3000 positions", ZEROS_WITH_FIVE, ["5"], None,
             PRESS + b".." + ERASE * 2 + hit_line(b"5", 3001) + b"1 digit"),
            ("match character", b"3141", ["??"], None,
             hit_line(b"31", 1) + hit_line(b"14", 2) + hit_line(b"41", 3) + b"3 "),
            ("match character only", b"3141", ["?"], None, b"\r\n4 digit sequences found.\r\n"),
            ("other bytes in the hit", b"9\r9x9", ["9?9"], None,
             hit_line(b"9\r9", 1) + hit_line(b"9x9", 3)),
            ("question mark byte", b"1?1", ["1?1"], None, hit_line(b"1?1", 1)),
            ("digit against question mark", b"1?1", ["111"], None, b"No digit"),
            ("escape at once", b"999", ["9"], b"\x1b",
             PRESS + b"No digit sequences found.\r\nSearched 1 digits.\r\nReturning"),
            ("escape mid-scan", PAIRS, ["12"], b"\0" * 7 + b"\x1b",
             hit_line(b"12", 7) + b"4 digit sequences found.\r\nSearched 8 digits.\r\n"),
            ("other keys then escape", PAIRS, ["2"], b"a\x03\x00\x00\xff\n\x1b",
             hit_line(b"2", 6) + b"3 digit sequences found.\r\nSearched 7 digits.\r\n"),
            ("escape among the dots", ZEROS_WITH_FIVE, ["5"], b"\0" * 2500 + b"\x1b",
             PRESS + b".." + ERASE * 2 + b"No digit sequences found.\r\nSearched 2501 "),
            ("input ends after a hit", PAIRS, ["12"], b"\0" * 7, hit_line(b"12", 7)),
            ("input ends among the dots", ZEROS_WITH_FIVE, ["5"], b"\0" * 2500, PRESS + b".."),
            ("input empty", PAIRS, ["12"], b"", PRESS),
            ("query fills the row", PAIRS, ["1" * 65], None,
             b"Searching for: " + b"1" * 65 + CRLF),
            ("query moved to the next row", PAIRS, ["1" * 66], None,
             b"Searching for: \r\n" + b"1" * 66 + CRLF),
            ("query wider than the row", PAIRS, ["?" * 200], None,
             b"Searching for: \r\n" + b"?" * 200 + CRLF),
            # The label and the position on a row of their own.
            ("hit line moved by the fit rule", long_hit + b"2", [long_hit.decode()], None,
             long_hit + CRLF + hit_line(b"", 1)),
            ("dots cut into rows", b"0" * 70000, ["5"], None,
             ERASE + b"." * 16 + CRLF + ERASE),
            ("erase cut by the fit rule", b"0" * 90000, ["5"], None,
             ERASE * 5 + b"\x1d" + CRLF + b" \x1d"),
        ]
        for (name, db, args, stdin, fragment), plan in itertools.product(cases, PLANS):
            with self.subTest(name, plan=plan):
                result = self.dgfinder(*args, stdin="/dev/zero" if stdin is None else stdin,
                                       db=db, env=plan_env(plan))
                self.assertRun(result, search(db, command_tail(args), stdin))
                self.assertIn(fragment, result.out)
                if stdin is not None and len(stdin) < len(db) and 27 not in stdin:
                    self.assertTrue(result.out.endswith(fragment), result.out[-200:])


class ShrinkingDatabaseTest(FinderTest):
    def test_database_cut_short_during_the_scan(self):
        # The scan is held at position 5000 by its input while digits.dat is cut to 100000
        # digits. The hits are those of the whole database up to some point (what was read
        # before the cut), every hit within the digits left among them; the scan goes on to
        # the length taken at the start.
        db = random_digits(400000, 3)
        kept = 100000
        for plan in PLANS:
            with self.subTest(plan=plan):
                self.dir.write("digits.dat", db)
                fifo = Fifo(self.dir / f"keys-{plan}".replace(":", "-"))
                self.addCleanup(fifo.close)
                fifo.feed(b"\0" * 5000)

                failures = []

                def cut_then_feed():
                    try:
                        fifo.wait_taken()  # the scan is under way, its length taken
                        os.truncate(self.dir / "digits.dat", kept)
                    except Exception as failure:
                        failures.append(failure)
                    fifo.feed(b"\0" * (len(db) - 5000))
                    fifo.close()

                feeder = threading.Thread(target=cut_then_feed, daemon=True)
                feeder.start()
                result = self.dgfinder("1?3", stdin=fifo.path, env=plan_env(plan))
                feeder.join()
                self.assertEqual(failures, [])
                self.assertEqual(result.status, 0, result.err)
                # The stream without its erases and line ends: hit lines and the summary whole.
                text = result.out.replace(ERASE, b"").replace(CRLF, b"")
                shown = [int(n) for n in re.findall(HIT_LABEL + rb" (\d+) ", text)]
                everywhere = [p for p in range(1, len(db) - 1) if hit_at(db, b"1?3", p)]
                within = [p for p in everywhere if p + 2 <= kept]
                self.assertEqual(shown, everywhere[:len(shown)])
                self.assertGreaterEqual(len(shown), len(within))
                summary = rb"(\d+) digit sequences found\.Searched (\d+) digits\.Returning"
                self.assertEqual(re.search(summary, text).groups(),
                                 (b"%d" % len(shown), b"%d" % len(db)))


class WorkersTest(FinderTest):
    def test_threads_refused(self):
        # A process limit that lets no worker thread start, or only some (as nobody, with other
        # tests' runs about, often none): the scan goes on with the workers it has, or alone.
        db = random_digits(300000, 9)
        env = plan_env("6:4096")
        if SANITIZE:
            # The leak checker needs a thread of its own at the end.
            env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        for nproc in (1, 3):
            with self.subTest(nproc=nproc):
                result = self.dgfinder("1?3", stdin="/dev/zero", db=db, env=env,
                                       limits={resource.RLIMIT_NPROC: nproc})
                self.assertRun(result, search(db, b"1?3"))

    def test_failing_read_met_in_position_order(self):
        # The third read of the database fails, whichever worker makes it (for '?' alone, a
        # chunk read whole for its lines): the hits before the failing read are printed, in
        # order, then the report.
        db = random_digits(200000, 4)
        for query, plan in itertools.product((b"12", b"?"), ("3:4096", "1:64", "0:4096")):
            everywhere = [p for p in range(1, len(db) + 1) if hit_at(db, query, p)]
            with self.subTest(query=query, plan=plan):
                result = self.dgfinder(query.decode(), stdin="/dev/zero", db=db, seam=True,
                                       env={"DG_FAULT": "pread:EIO:3", **plan_env(plan)})
                self.assertEqual(result.status, 0, result.err)
                text = result.out.replace(ERASE, b"").replace(CRLF, b"")
                self.assertTrue(text.endswith(b"Fatal error; 57 "), text[-100:])
                shown = [int(n) for n in re.findall(HIT_LABEL + rb" (\d+) ", text)]
                self.assertEqual(shown, everywhere[:len(shown)])
                self.assertLess(len(shown), len(everywhere))


class StandardInputTest(FinderTest):
    def test_slow_pipe_gives_the_same_keys(self):
        db = b"0" * 20000
        db = db[:999] + b"5" + db[1000:14999] + b"5" + db[15000:]
        keys = b"\0" * 5000 + b"\x1b"
        fifo = Fifo(self.dir / "keys")
        self.addCleanup(fifo.close)

        def feed():
            for start in range(0, len(keys), 250):
                fifo.feed(keys[start:start + 250])
                time.sleep(0.01)

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        result = self.dgfinder("5", stdin=self.dir / "keys", db=db)
        feeder.join()
        self.assertRun(result, search(db, b"5", keys))

    def test_offset_left_after_the_last_byte_taken(self):
        # standard input, arguments, bytes taken
        cases = [
            (b"\0\0\x1bREST", ["1"], 3),
            (b"45\r\0\x1bREST", [], 5),
            (b"12\x03REST", [], 3),
            (b"\rREST", [], 1),
        ]
        for stdin, args, taken in cases:
            with self.subTest(stdin=stdin):
                self.dir.write("digits.dat", PAIRS)
                path = self.dir.write("keys", stdin)
                with open(path, "rb") as keys:
                    result = run_with_stdin_file(["Dgfinder", *args], self.dir.path, keys)
                    self.assertEqual(result.status, 0, result.err)
                    self.assertEqual(os.lseek(keys.fileno(), 0, os.SEEK_CUR), taken)


if __name__ == "__main__":
    unittest.main()
