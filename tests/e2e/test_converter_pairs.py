"""Two converters in one directory: while one runs, the other ends with 70 (a
sharing conflict) and the first loses nothing.

digits.txt is a named pipe that the test feeds only once the other run has ended,
so the two runs always overlap: the one that goes on waits for its source.
"""

import fcntl
import os
import signal
import subprocess
import threading
import time
import unittest

from harness.data import numbered, random_digits
from harness.fifo import Fifo
from harness.finder import search
from harness.programs import IS_ROOT, TIMEOUT, UNPRIVILEGED, Run, base_environment, program
from harness.stream import CONVERTING, TITLE, conversion, report_only
from harness.workdir import ProgramTest

OLD = b"31415926" * 100  # an old digits.dat, longer than nothing


class Started:
    """A converter started in the background, its output collected as it comes."""

    def __init__(self, cwd, seam=False, env=None):
        ids = {}
        if IS_ROOT:
            uid, gid = UNPRIVILEGED
            ids = {"user": uid, "group": gid, "extra_groups": []}
        self.process = subprocess.Popen(
            [str(program("Dgpack", seam))], cwd=cwd, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=base_environment(env), **ids)
        self.out = bytearray()
        self.err = bytearray()
        self.readers = [threading.Thread(target=self._collect, args=(stream, into), daemon=True)
                        for stream, into in ((self.process.stdout, self.out),
                                             (self.process.stderr, self.err))]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def _collect(stream, into):
        while chunk := stream.read1(65536):
            into += chunk

    def ended(self):
        return self.process.poll() is not None

    def stopped(self):
        with open(f"/proc/{self.process.pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "T"

    def finish(self):
        try:
            status = self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        for reader in self.readers:
            reader.join(TIMEOUT)
        self.process.stdout.close()
        self.process.stderr.close()
        return Run(status, bytes(self.out), bytes(self.err))

    def kill(self):
        if not self.ended():
            self.process.kill()
        if not self.process.stdout.closed:
            self.finish()


def wait_until(condition):
    """Waits for condition() to hold; False when it does not within the time-out."""
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


class ConverterPairTest(ProgramTest):
    def start_pair(self):
        pair = [Started(self.dir.path), Started(self.dir.path)]
        for run in pair:
            self.addCleanup(run.kill)
        return pair

    def assertConverted(self, result, digits):
        self.assertRun(result, conversion(len(digits), len(digits)))
        self.assertEqual(self.dir.read("digits.dat"), digits)

    def test_pairs_started_together(self):
        # Dgpack & Dgpack & wait, again and again: exactly one runs, whoever wins,
        # with and without an old digits.dat to delete.
        # The first pair that goes wrong ends the test.
        for pair_number in range(40):
            self.fresh_dir()
            if pair_number % 2 == 0:
                self.dir.write("digits.dat", OLD)
            source = Fifo(self.dir / "digits.txt")
            self.addCleanup(source.close)
            pair = self.start_pair()
            self.assertTrue(wait_until(lambda: any(run.ended() for run in pair)),
                            f"pair {pair_number}: both converters wait for the source")
            loser = next(run for run in pair if run.ended())
            winner = next(run for run in pair if run is not loser)
            self.assertRun(loser.finish(), report_only(70))
            digits = random_digits(20000, seed=pair_number)
            source.feed(numbered(digits))
            source.close()
            self.assertConverted(winner.finish(), digits)

    def test_converters_started_while_one_runs(self):
        self.dir.write("digits.dat", OLD)
        source = Fifo(self.dir / "digits.txt")
        self.addCleanup(source.close)
        first = Started(self.dir.path)
        self.addCleanup(first.kill)
        part = random_digits(5000, seed=1)
        source.feed(numbered(part))
        database = self.dir / "digits.dat"
        self.assertTrue(wait_until(lambda: database.exists() and database.read_bytes() == part),
                        "the first converter writes its digits")
        # What it wrote before waiting is out, though the test's reader may take it later.
        start = TITLE + b"\r\n" + CONVERTING + b"\r\n"
        self.assertTrue(wait_until(lambda: len(first.out) >= len(start)), bytes(first.out))
        self.assertTrue(bytes(first.out).startswith(start), bytes(first.out))
        for _ in range(5):
            self.assertRun(self.dgpack(), report_only(70))
        self.assertEqual(self.dir.read("digits.dat"), part)
        # the searcher takes no lock: it searches what has been written so far
        self.assertRun(self.dgfinder("4?1", stdin="/dev/zero"), search(part, b"4?1"))
        rest = random_digits(20000, seed=2)
        source.feed(numbered(rest))
        source.close()
        self.assertConverted(first.finish(), part + rest)


class DeletedMeanwhileTest(ProgramTest):
    def test_old_database_deleted_by_the_other_converter_meanwhile(self):
        # This converter has opened the old digits.dat to lock it before deleting it
        # (stopped by the seam just before the lock) when the other one deletes it: the
        # other one may have made and locked its new digits.dat meanwhile, which stays.
        digits = random_digits(3000, seed=3)
        for other_made_its_own in (True, False):
            with self.subTest(other_made_its_own=other_made_its_own):
                self.fresh_dir()
                self.dir.write("digits.dat", OLD)
                self.dir.write("digits.txt", numbered(digits))
                this = Started(self.dir.path, seam=True, env={"DG_FAULT": "flock:SIGSTOP:1"})
                self.addCleanup(this.kill)
                self.assertTrue(wait_until(lambda: this.ended() or this.stopped()))
                self.assertFalse(this.ended(), bytes(this.err))
                (self.dir / "digits.dat").unlink()
                if other_made_its_own:
                    other = os.open(self.dir / "digits.dat", os.O_RDWR | os.O_CREAT | os.O_EXCL)
                    self.addCleanup(os.close, other)
                    fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    made = os.fstat(other)
                this.process.send_signal(signal.SIGCONT)
                if other_made_its_own:
                    self.assertRun(this.finish(), report_only(70))
                    named = os.stat(self.dir / "digits.dat")
                    self.assertEqual((named.st_dev, named.st_ino), (made.st_dev, made.st_ino))
                else:
                    self.assertConverted(this.finish(), digits)

    def assertConverted(self, result, digits):
        self.assertRun(result, conversion(len(digits), len(digits)))
        self.assertEqual(self.dir.read("digits.dat"), digits)


if __name__ == "__main__":
    unittest.main()
