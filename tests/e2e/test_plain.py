"""Dgfinder --plain: random databases against a plain search in Python, the exit statuses,
the refusals and failures told on standard error, standard input never read, and the
signals as the program was started with."""

import os
import random
import signal
import subprocess
import unittest

from harness.data import masked, mixed_bytes, random_digits
from harness.finder import HIT_LABEL, FinderTest, command_tail, hit_at, search
from harness.programs import IS_ROOT, TIMEOUT, UNPRIVILEGED, base_environment, program
from harness.terminal import run_on_terminal

USAGE = b"Dgfinder: usage: Dgfinder --plain QUERY [DATABASE], a QUERY of the digits 0 to 9 and ?\n"
NOT_FOUND = b"Dgfinder: digits.dat: not found, run Dgpack first\n"
EMPTY = b"Dgfinder: digits.dat: empty, run Dgpack first\n"
DB = b"4512163792008224657572452110664285199118392902828905901969807538217802351952"

# How the scan is spread: Dgfinder's test setting "workers:chunk bytes" (None: its own).
PLANS = [None, "0:4096", "1:64", "2:1000", "6:257"]


def unprivileged():
    """The ids of a program run of its own, as the harness's runs have them."""
    if not IS_ROOT:
        return {}
    uid, gid = UNPRIVILEGED
    return {"user": uid, "group": gid, "extra_groups": []}


def plain_lines(db, query):
    """The plain search's output: POSITION TAB DIGITS LF per hit, in position order."""
    return b"".join(b"%d\t%s\n" % (p, db[p - 1:p - 1 + len(query)])
                    for p in range(1, len(db) + 1) if hit_at(db, query, p))


def random_case(rng):
    """A database (digits, or digits among other bytes) and a query for it: one taken from
    it, at its end, reaching one place past it, longer than it, or short and dense."""
    size = rng.choice([rng.randint(1, 40), rng.randint(41, 400), rng.randint(3000, 100000)])
    share = rng.choice([0, 0, 0.02, 0.3])
    db = mixed_bytes(size, rng, share) if share else random_digits(size, rng.random())
    kind = rng.choice(["inside", "inside", "last", "past end", "longer", "short"])
    length = min(size, rng.choice([rng.randint(1, 4), rng.randint(5, 40), rng.randint(41, 255)]))
    start = {"inside": rng.randint(0, size - length), "last": size - length}.get(kind)
    if kind == "past end":
        text = db[size - length + 1:] + b"?" if length > 1 else b"??"
    elif kind == "longer":
        text = db + random_digits(rng.randint(1, 50), rng.random())
    elif kind == "short":
        text = bytes(rng.choice(b"0123456789??") for _ in range(rng.randint(1, 3)))
    else:
        text = db[start:start + length]
    text = masked(text, rng, rng.choice([0, 0, 0.2, 0.6]))
    query = bytes(b if 48 <= b <= 57 or b == 63 else rng.choice(b"?5") for b in text)
    return kind, db, query


class PlainTest(FinderTest):
    def plain(self, *args, stdin=None, **kwargs):
        return self.dgfinder("--plain", *args, stdin=stdin, **kwargs)

    def assertPlain(self, result, out, status, err=b""):
        self.assertEqual(result.out, out, f"stderr: {result.err[-2000:]!r}")
        self.assertEqual(result.err, err)
        self.assertEqual(result.status, status)


class DifferentialPlainTest(PlainTest):
    def test_random_databases(self):
        rng = random.Random(20261225)
        for number in range(120):
            kind, db, query = random_case(rng)
            plan = rng.choice(PLANS)
            env = None if plan is None else {"DG_SCAN_TEST_PLAN": plan}
            with self.subTest(number=number, kind=kind, size=len(db), query=query[:40],
                              plan=plan):
                expected = plain_lines(db, query)
                self.assertPlain(self.plain(query.decode(), db=db, env=env), expected,
                                 0 if expected else 1)

    def test_dense_query_over_many_chunks(self):
        # Every position a hit: the scan's hit lists run full and the output buffer is
        # written many times over.
        db = random_digits(300000, 5)
        for plan in PLANS:
            with self.subTest(plan=plan):
                env = None if plan is None else {"DG_SCAN_TEST_PLAN": plan}
                self.assertPlain(self.plain("?", db=db, env=env), plain_lines(db, b"?"), 0)

    def test_question_marks_only_under_every_worker_count(self):
        # Every position a hit: with workers their lines are made on them, and come out as
        # the one thread writes them, in the same whole writes.
        rng = random.Random(2027)
        db = mixed_bytes(120000, rng, 0.05)
        for length in (1, 7, 255):
            query = b"?" * length
            expected = plain_lines(db, query)
            for env in ({"DG_TEST_WORKERS": "0"}, {"DG_TEST_WORKERS": "1"},
                        {"DG_TEST_WORKERS": "3"}, {"DG_SCAN_TEST_PLAN": "3:1000"}):
                with self.subTest(length=length, env=env):
                    self.assertPlain(self.plain(query.decode(), db=db, env=env), expected, 0)

    def test_same_hits_as_the_described_search(self):
        db = random_digits(50000, 9)
        for query in (b"99", b"1?3", b"??", b"0123456789"):
            with self.subTest(query=query):
                described = self.dgfinder(query.decode(), stdin="/dev/zero", db=db)
                self.assertEqual(described.out, search(db, query))
                positions = [int(line.split(b"\t")[0])
                             for line in self.plain(query.decode()).out.splitlines()]
                self.assertEqual(len(positions), described.out.count(HIT_LABEL + b" "))
                self.assertEqual(positions, [p for p in range(1, len(db) + 1)
                                             if hit_at(db, query, p)])


class CommandTailTest(PlainTest):
    def test_query_from_the_rest_of_the_command_line(self):
        # The arguments after --plain, joined as the command tail: blanks before it skipped,
        # a carriage return ends it, letters upper-cased and then refused.
        cases = [
            (["99"], True), (["  2?2"], True), (["12\r34"], True), (["99\rx y"], True),
            ([], False), ([""], False), (["   "], False), (["/?"], False), (["/", "?"], False),
            (["12 "], False), (["1", "2", "3"], False), (["12a"], False), (["abc"], False),
            (["--help"], False), (["--plain", "9"], False), (["-1"], False),
        ]
        for args, valid in cases:
            with self.subTest(args=args):
                result = self.plain(*args, db=DB)
                if valid:
                    query = command_tail(args)
                    self.assertPlain(result, plain_lines(DB, query), 0)
                else:
                    self.assertPlain(result, b"", 2, USAGE)

    def test_refused_query_touches_no_file(self):
        self.assertPlain(self.plain("12x"), b"", 2, USAGE)
        self.assertFalse(os.path.lexists(self.dir / "digits.dat"))

    def test_plain_only_as_the_first_argument(self):
        # Anywhere else, or spelled otherwise, it is part of the described search's tail.
        for args in (["9", "--plain"], ["--PLAIN", "9"], ["--plain9"], [" --plain", "9"]):
            with self.subTest(args=args):
                result = self.dgfinder(*args, stdin="/dev/zero", db=DB)
                self.assertEqual(result.status, 0)
                self.assertIn(b"Usage:", result.out)


class DatabaseArgumentTest(PlainTest):
    """A second argument after the query names the database, searched in place of
    ./digits.dat, which is neither read nor made."""

    def test_named_database_is_searched(self):
        # Each case: the name given, and what to make for it; ./digits.dat holds DB.
        other = b"2" + DB[:-1]

        def in_sub(d):
            (d / "sub").mkdir()
            d.write("sub/my digits.dat", other)

        def link(d):
            (d / "sub").mkdir()
            d.write("sub/real.dat", other)
            os.symlink("real.dat", d / "sub/link")

        cases = [
            ("relative, with a blank", lambda d: "sub/my digits.dat", in_sub),
            ("absolute", lambda d: str(d / "abs.dat"), lambda d: d.write("abs.dat", other)),
            ("read-only", lambda d: "ro.dat", lambda d: d.write("ro.dat", other, mode=0o444)),
            ("through a link", lambda d: "sub/link", link),
        ]
        for name, path_in, prepare in cases:
            with self.subTest(name):
                self.fresh_dir()
                self.dir.write("digits.dat", DB)
                prepare(self.dir)
                path = path_in(self.dir)
                self.assertPlain(self.plain("2?2", path), plain_lines(other, b"2?2"), 0)
                self.assertEqual(self.dir.read(path), other)
                self.assertEqual(self.dir.read("digits.dat"), DB)

    def test_query_as_the_command_tail_gives_it(self):
        self.dir.write("db", DB)
        for query, expected in ((" 2?2", b"2?2"), ("12\rx", b"12"), ("99", b"99")):
            with self.subTest(query=query):
                self.assertPlain(self.plain(query, "db"), plain_lines(DB, expected), 0)
        self.assertPlain(self.plain("123456", "db"), b"", 1)

    def test_failures_name_the_database(self):
        def directory(d):
            (d / "dir.dat").mkdir()
            d.give_away(d / "dir.dat")

        cases = [
            ("missing", "none/x.dat", lambda d: None, b"not found, run Dgpack first"),
            ("empty", "e.dat", lambda d: d.write("e.dat", b""), b"empty, run Dgpack first"),
            ("a directory", "dir.dat", directory, b"75 Path/File access error"),
            ("below a file", "f.dat/x", lambda d: d.write("f.dat", DB), b"76 Path not found"),
        ]
        for name, path, prepare, what in cases:
            with self.subTest(name):
                self.fresh_dir()
                prepare(self.dir)
                before = sorted(p.name for p in self.dir.path.rglob("*"))
                self.assertPlain(self.plain("99", path), b"", 2,
                                 b"Dgfinder: %s: %s\n" % (path.encode(), what))
                self.assertEqual(sorted(p.name for p in self.dir.path.rglob("*")), before)

    def test_failing_system_calls_name_the_database(self):
        self.dir.write("named.dat", DB)
        for fault, what in (("open:EIO", b"57 Device I/O error"),
                            ("pread:EIO", b"57 Device I/O error"),
                            ("open:EMFILE", b"67 Too many files")):
            with self.subTest(fault):
                self.assertPlain(self.plain("99", "named.dat", seam=True,
                                            env={"DG_FAULT": fault}),
                                 b"", 2, b"Dgfinder: named.dat: %s\n" % what)

    def test_refused_query_opens_nothing(self):
        # The query is checked first: a bad one is the usage line even for a missing file.
        self.assertPlain(self.plain("12x", "missing.dat"), b"", 2, USAGE)
        self.assertPlain(self.plain("", "missing.dat"), b"", 2, USAGE)
        self.assertFalse(os.path.lexists(self.dir / "missing.dat"))


class ExitStatusTest(PlainTest):
    def test_found_and_none(self):
        cases = [(b"99", 0), (b"1", 0), (b"123456", 1), (DB + b"1", 1), (DB, 0), (DB[-5:], 0),
                 (DB[-5:] + b"?", 1)]
        for query, status in cases:
            with self.subTest(query=query[:20]):
                self.assertPlain(self.plain(query.decode(), db=DB), plain_lines(DB, query),
                                 status)


class FailureTest(PlainTest):
    def test_database_failures(self):
        def directory(d):
            (d / "digits.dat").mkdir()
            d.give_away(d / "digits.dat")

        def longer_than_positions(d):
            with open(d / "digits.dat", "wb") as f:
                f.truncate(2 ** 31)

        line = b"Dgfinder: digits.dat: %d %s\n"
        cases = [
            ("missing", lambda d: None, NOT_FOUND),
            ("empty", lambda d: d.write("digits.dat", b""), EMPTY),
            # Opened without waiting for a writer, and empty.
            ("a named pipe", lambda d: os.mkfifo(d / "digits.dat", 0o644), EMPTY),
            ("a directory", directory, line % (75, b"Path/File access error")),
            ("beyond the positions", longer_than_positions, line % (63, b"Bad record number")),
        ]
        if IS_ROOT:  # run as the unprivileged user, whom the permission bits refuse
            cases.append(("refused", lambda d: d.write("digits.dat", DB, mode=0),
                          line % (75, b"Path/File access error")))
        for name, prepare, err in cases:
            with self.subTest(name):
                self.fresh_dir()
                prepare(self.dir)
                self.assertPlain(self.plain("99"), b"", 2, err)

    def test_missing_database_is_not_created(self):
        for umask in (0o022, 0o000):
            with self.subTest(umask=umask):
                self.assertPlain(self.plain("99", umask=umask), b"", 2, NOT_FOUND)
                self.assertFalse(os.path.lexists(self.dir / "digits.dat"))

    def test_read_only_database_is_searched(self):
        self.dir.write("digits.dat", DB, mode=0o444)
        self.assertPlain(self.plain("2?2"), plain_lines(DB, b"2?2"), 0)
        self.assertEqual(self.dir.read("digits.dat"), DB)

    def test_failing_system_calls(self):
        line = b"Dgfinder: digits.dat: %d %s\n"
        cases = [
            ("open:EMFILE", line % (67, b"Too many files")),
            ("open:ENOTDIR", line % (76, b"Path not found")),
            ("open:EACCES", line % (75, b"Path/File access error")),
            ("open:ETXTBSY", line % (70, b"Permission denied")),
            ("open:EIO", line % (57, b"Device I/O error")),
            ("open:ENOMEM", line % (7, b"Out of memory")),
            ("pread:EIO", line % (57, b"Device I/O error")),
            ("fstat:EIO", line % (57, b"Device I/O error")),
        ]
        for fault, err in cases:
            with self.subTest(fault):
                self.assertPlain(self.plain("99", db=DB, seam=True, env={"DG_FAULT": fault}),
                                 b"", 2, err)

    def test_failing_read_after_hits(self):
        # The hits before the failing read are written, in order, then the line.
        db = random_digits(200000, 4)
        everywhere = plain_lines(db, b"12")
        for plan in ("3:4096", "1:64", "0:4096"):
            with self.subTest(plan=plan):
                result = self.plain("12", db=db, seam=True,
                                    env={"DG_FAULT": "pread:EIO:3", "DG_SCAN_TEST_PLAN": plan})
                self.assertEqual(result.err, b"Dgfinder: digits.dat: 57 Device I/O error\n")
                self.assertEqual(result.status, 2)
                self.assertTrue(everywhere.startswith(result.out))
                self.assertLess(len(result.out), len(everywhere))

    def test_output_that_cannot_be_written(self):
        with open("/dev/full", "wb") as full:
            result = self.plain("1", db=DB, stdout=full)
        self.assertPlain(result, b"", 2, b"Dgfinder: standard output: 61 Disk full\n")

    def test_no_hit_writes_nothing_even_to_a_full_disk(self):
        with open("/dev/full", "wb") as full:
            self.assertPlain(self.plain("123456", db=DB, stdout=full), b"", 1)

    def test_closed_standard_output(self):
        # Opened on /dev/null: the database never takes its place.
        self.assertPlain(self.plain("1", db=DB, closed=(1,)), b"", 0)


class StandardInputTest(PlainTest):
    def test_standard_input_never_read(self):
        db = random_digits(100000, 11)
        expected = plain_lines(db, b"77")
        escapes = bytes([27]) * 5000
        cases = [("/dev/null", {"stdin": None}), ("closed", {"closed": (0,)}),
                 ("Escape bytes", {"stdin": escapes}), ("empty", {"stdin": b""})]
        for name, how in cases:
            with self.subTest(name):
                self.assertPlain(self.plain("77", db=db, **how), expected, 0)

    def test_file_of_escape_bytes_left_at_its_start(self):
        self.dir.write("digits.dat", DB)
        path = self.dir.write("keys", bytes([27]) * 100)
        with open(path, "rb") as keys:
            done = subprocess.run([str(program("Dgfinder")), "--plain", "1"], cwd=self.dir.path,
                                  stdin=keys, capture_output=True, env=base_environment(),
                                  timeout=TIMEOUT, **unprivileged())
            self.assertEqual(os.lseek(keys.fileno(), 0, os.SEEK_CUR), 0)
        self.assertEqual((done.stdout, done.stderr, done.returncode),
                         (plain_lines(DB, b"1"), b"", 0))

    def test_terminal(self):
        # The keys typed stay in the terminal, its settings are not touched, and the lines on
        # it are the plain lines alone.
        self.dir.write("digits.dat", DB)
        typed = b"\x1b\x1b12\x1b[A\r"
        for output_on_terminal in (False, True):
            with self.subTest(output_on_terminal=output_on_terminal):
                result = run_on_terminal([program("Dgfinder"), "--plain", "2?2"], self.dir.path,
                                         typed=typed, output_on_terminal=output_on_terminal)
                self.assertEqual(result.status, 0, result.err)
                self.assertEqual(result.err, b"")
                shown = result.terminal if output_on_terminal else result.out
                self.assertEqual(shown, plain_lines(DB, b"2?2"))
                if not output_on_terminal:
                    self.assertEqual(result.terminal, b"")
                self.assertEqual(result.unread, typed)
                self.assertTrue(result.settings_kept)


    def test_bytes_that_would_act_on_a_terminal(self):
        # Shown there as their code page 437 glyphs (Escape as the left arrow, 29 as the
        # double arrow); a pipe gets them as they are.
        db = b"1\x1b[2J2\x1d3\xff"
        self.dir.write("digits.dat", db)
        on_terminal = run_on_terminal([program("Dgfinder"), "--plain", "???"], self.dir.path)
        glyphs = "1←[", "←[2", "[2J", "2J2", "J2↔", "2↔3", "↔3 "
        expected = "".join(f"{p}\t{g}\n" for p, g in enumerate(glyphs, 1)).encode()
        self.assertEqual((on_terminal.status, on_terminal.terminal), (0, expected))
        self.assertPlain(self.plain("???"), plain_lines(db, b"???"), 0)


class SignalTest(PlainTest):
    def large_database(self, spot=1000, digits=b"999999"):
        """200 MB, sparse: NUL bytes but for `digits` at offset `spot`."""
        with open(self.dir / "digits.dat", "wb") as f:
            f.truncate(200 * 10 ** 6)
            f.seek(spot)
            f.write(digits)

    def pipeline(self, query, head_args=("-n", "1"), ignore_pipe=False):
        """Dgfinder --plain query | head ...: the lines head printed, Dgfinder's status."""
        ignore = (lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if ignore_pipe else None
        finder = subprocess.Popen([str(program("Dgfinder")), "--plain", query],
                                  cwd=self.dir.path, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=base_environment(), preexec_fn=ignore, **unprivileged())
        self.addCleanup(finder.kill)
        head = subprocess.run(["head", *head_args], stdin=finder.stdout, capture_output=True,
                              timeout=TIMEOUT)
        finder.stdout.close()
        err = finder.stderr.read()
        finder.stderr.close()
        return head.stdout, finder.wait(timeout=TIMEOUT), err

    def test_closed_pipe_ends_it_at_once(self):
        # "?" is a hit at every one of the 200,000,000 positions: only the closed pipe ends
        # the search early.
        self.large_database()
        shown, status, err = self.pipeline("?")
        self.assertEqual(shown, b"1\t\0\n")
        self.assertEqual((status, err), (-signal.SIGPIPE, b""))

    def test_closed_pipe_with_sigpipe_ignored(self):
        # Ignored when the program started, SIGPIPE stays ignored: the failing write ends
        # the search, quietly, as found.
        self.large_database()
        shown, status, err = self.pipeline("?", ignore_pipe=True)
        self.assertEqual(shown, b"1\t\0\n")
        self.assertEqual((status, err), (0, b""))

    def test_first_hit_of_a_sparse_search(self):
        self.large_database(spot=1000)
        shown, status, err = self.pipeline("999999")
        self.assertEqual(shown, b"1001\t999999\n")
        self.assertEqual((status, err), (0, b""))

    def test_interrupt_ends_it(self):
        self.large_database()
        finder = subprocess.Popen([str(program("Dgfinder")), "--plain", "?"], cwd=self.dir.path,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=base_environment(),
                                  **unprivileged())
        self.addCleanup(finder.kill)
        self.assertEqual(finder.stdout.read(2), b"1\t")  # the scan is under way
        finder.send_signal(signal.SIGINT)
        finder.stdout.close()
        finder.stderr.close()
        self.assertEqual(finder.wait(timeout=TIMEOUT), -signal.SIGINT)


if __name__ == "__main__":
    unittest.main()
