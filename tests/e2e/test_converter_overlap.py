"""Dgpack's failures while the database's pages are written beside the parse of the next batch.

The batches are 1 MiB of digits, so the sources here hold several; every line is digits
only, so ticks and digits count alike and a write that stops after N digits is reported
at tick N + 1, as digit-by-digit work would. The source text is read 128 KiB at a time,
so read N begins at byte (N - 1) x 128 KiB: the lines that end before it are converted,
and their dots shown, before its failure is reported. A file is read ahead by threads of
the converter where the cores allow (pread), or by the converter's own thread (read); each
case runs on both paths, a failing read told by the byte it reaches (read_fault), and
reported however far ahead it was made.
"""

import random
import resource
import unittest

from harness.programs import IS_ROOT, SANITIZE, WORKER_COUNTS, workers
from harness.stream import conversion, failed_conversion
from harness.workdir import ProgramTest

DIGITS_PER_LINE = 50
LONG_LINE = b"00001" + b"5" * 32762 + b"\r\n"  # one character over the limit


def lines_of(digits):
    rng = random.Random(digits)
    body = bytes(rng.choice(b"0123456789") for _ in range(digits))
    lines = [b"%05d" % (i // DIGITS_PER_LINE % 100000) + body[i:i + DIGITS_PER_LINE] + b"\r\n"
             for i in range(0, digits, DIGITS_PER_LINE)]
    return b"".join(lines), body


SOURCE, BODY = lines_of(3_000_000)
AHEAD, AHEAD_BODY = lines_of(1_200_000)  # one batch handed over, then the long line
LINE = 5 + DIGITS_PER_LINE + 2
READ = 128 * 1024


def read_fault(n):
    """The byte at which read N of the source text fails, made into the fault seam's
    setting by fault_setting."""
    return "@%d" % ((n - 1) * READ)


def fault_setting(fault, count):
    """DG_FAULT for `count` read-ahead workers: a read fault (read_fault) is a pread of a
    worker, or a read of the converter's own thread when there are none."""
    if fault.startswith("@"):
        return ("pread" if count else "read") + ":EIO:" + fault
    return fault


def first_lines(count):
    """The first `count` lines of SOURCE, and their digits."""
    return SOURCE[:count * LINE], BODY[:count * DIGITS_PER_LINE]


def digits_before(offset):
    """The digits of the lines of SOURCE that end before byte `offset`."""
    return offset // LINE * DIGITS_PER_LINE


# The long line begins 17,072 bytes before the first read's end, and 22,352 before the
# sixteenth's, when a batch is on its way to the file.
BEFORE_FIRST_END, BEFORE_FIRST_END_BODY = first_lines(2_000)
BEFORE_LATER_END, BEFORE_LATER_END_BODY = first_lines(36_400)
# The long line inside the ninth read, the rest of SOURCE after it.
LONG_THEN_MORE, LONG_THEN_MORE_BODY = first_lines(20_000)
LONG_THEN_MORE += LONG_LINE + SOURCE

# name, digits.txt, resource limits, DG_FAULT, expected output, digits of digits.dat
CASES = [
    # the first batch's write stops short while the second is parsed
    ("full disk in the first batch", SOURCE, {resource.RLIMIT_FSIZE: 500_000}, None,
     failed_conversion(500_001, 61), BODY[:500_000]),
    # the first batch went whole, the second stops short while the third is parsed
    ("full disk in the second batch", SOURCE, {resource.RLIMIT_FSIZE: 1_500_000}, None,
     failed_conversion(1_500_001, 61), BODY[:1_500_000]),
    # a failed write while the next waits for the write thread: that one is not done, so
    # that no digits come after a gap in the file
    ("failed write with the next waiting", SOURCE, {}, "pwrite:EIO:2",
     failed_conversion(1_048_577, 57), BODY[:1_048_576]),
    # the last digits, handed to the write thread at the end of the text, stop short
    ("full disk in the last batch", SOURCE, {resource.RLIMIT_FSIZE: 2_900_000}, None,
     failed_conversion(2_900_001, 61), BODY[:2_900_000]),
    # the pending write's failure comes before the line over the limit...
    ("long line after a failed write", AHEAD + LONG_LINE, {resource.RLIMIT_FSIZE: 500_000},
     None, failed_conversion(500_001, 61), AHEAD_BODY[:500_000]),
    # ... which without it follows every digit before it
    ("long line after a whole write", AHEAD + LONG_LINE, {}, None,
     failed_conversion(1_200_000, 5), AHEAD_BODY),
    # a read that fails after the pending write failed reports the write's failure
    ("failed read after a failed write", SOURCE, {resource.RLIMIT_FSIZE: 500_000},
     read_fault(16), failed_conversion(500_001, 61), BODY[:500_000]),
    # ... and without it comes after every line before it, the batch then written too
    ("failed read after whole writes", SOURCE, {}, read_fault(16),
     failed_conversion(digits_before(15 * READ), 57), BODY[:digits_before(15 * READ)]),
    # a line over the limit across the end of a read: refused after the lines before it
    ("long line across the first read's end", BEFORE_FIRST_END + LONG_LINE, {}, None,
     failed_conversion(100_000, 5), BEFORE_FIRST_END_BODY),
    ("long line across a later read's end", BEFORE_LATER_END + LONG_LINE, {}, None,
     failed_conversion(1_820_000, 5), BEFORE_LATER_END_BODY),
    # ... or after the failure of the write before it
    ("long line across a read's end after a failed write", BEFORE_LATER_END + LONG_LINE,
     {resource.RLIMIT_FSIZE: 500_000}, None, failed_conversion(500_001, 61), BODY[:500_000]),
    # the read after a line over the limit is never made
    ("long line before a failing read", LONG_THEN_MORE, {}, read_fault(10),
     failed_conversion(1_000_000, 5), LONG_THEN_MORE_BODY),
]


class OverlapFailureTest(ProgramTest):
    def test_failure_order(self):
        for name, source, limits, fault, out, digits in CASES:
            for count in WORKER_COUNTS:
                with self.subTest(name, workers=count):
                    self.fresh_dir()
                    env = workers(count)
                    if fault:
                        env["DG_FAULT"] = fault_setting(fault, count)
                    self.assertRun(self.dgpack(source, seam=True, env=env, limits=limits), out)
                    self.assertEqual(self.dir.read("digits.dat"), digits)

    # One process and no thread more for the user: the writes stay on the converter's thread.
    @unittest.skipUnless(IS_ROOT, "needs a user of its own, whose processes are counted")
    @unittest.skipIf(SANITIZE, "the sanitizers start threads of their own")
    def test_without_a_thread(self):
        result = self.dgpack(SOURCE, limits={resource.RLIMIT_NPROC: 1})
        self.assertRun(result, conversion(3_000_000, 3_000_000))
        self.assertEqual(self.dir.read("digits.dat"), BODY)
        # A failed read after the lines before it, the converter reading and writing alone.
        self.fresh_dir()
        # Workers asked for, none started: the converter's own thread reads.
        result = self.dgpack(SOURCE, seam=True, env={"DG_FAULT": "read:EIO:3", **workers(3)},
                             limits={resource.RLIMIT_NPROC: 1})
        digits = digits_before(2 * READ)
        self.assertRun(result, failed_conversion(digits, 57))
        self.assertEqual(self.dir.read("digits.dat"), BODY[:digits])


if __name__ == "__main__":
    unittest.main()
