"""Dgpack with its output through a pipe: the exact bytes, and digits.dat afterwards."""

import os
import resource
import stat
import subprocess
import unittest

from harness.data import numbered, only_digits, random_digits
from harness.stream import (COMPLETE, CONVERTING, CRLF, DOT, ERASE, TITLE, conversion,
                            failed_conversion)
from harness.workdir import ProgramTest

# name, digits.txt, the digits of digits.dat, the characters ticked
LINE_RULES = [
    ("numbered line", b"00017 48213 90576\r\n", b"4821390576", 11),
    ("only five characters dropped", b"12345678\r\n", b"678", 3),
    ("blank among the five", b" 00017 5\r\n", b"75", 3),
    ("short and empty lines", b"12345\r\n1234\r\n\r\n", b"", 0),
    ("CR alone ends a line", b"00001 12\r00002 34\r", b"1234", 4),
    ("CR LF ends a line", b"00001 12\r\n00002 34\r\n", b"1234", 4),
    ("last line without end", b"00001 12\r\n00002 34", b"1234", 4),
    ("CR CR: an empty line between", b"00001 1\r\r00002 2\r\n", b"12", 2),
    ("lone LFs make one line", b"00001 11\n00002 22\n", b"110000222", 12),
    ("CR after LF is a character", b"\r\n\n\r\n00017 5", b"0175", 5),
    ("CR after a run of LFs", b"00001 1\n\n\r2\r\n", b"12", 5),
    ("CR NUL LF is CR LF", b"00001 1\r\x00\n00002 2\r\n", b"12", 2),
    ("NUL among the first five", b"0\x000001 5\r\n", b"5", 1),
    ("NUL neither ticked nor a blank's end", b"00001 1\x002 \x00 \r\n", b"12", 2),
    ("Ctrl-Z mid-line ends the text", b"00001 12\x1a34\r\n00002 56\r\n", b"12", 2),
    ("Ctrl-Z after CR", b"00001 12\r\x1a\n00002 56", b"12", 2),
    ("only Ctrl-Z", b"\x1a00001 12\r\n", b"", 0),
    ("empty source", b"", b"", 0),
    ("blanks trimmed, inner ones ticked", b"00001   1 2   \r\n", b"12", 3),
    ("blanks only", b"00001      \r\n", b"", 0),
    ("tabs ticked, not trimmed", b"00001\t1\t\r\n", b"1", 3),
    ("letters, signs, high bytes ticked", b"00001a-.\xff\x809\r\n", b"9", 6),
]


def ticked_data(ticks):
    """ticks characters, every other one a digit."""
    return (b"3a" * (ticks // 2 + 1))[:ticks]


# ticks, the bytes between the working line and "Conversion complete.", or None for
# the indicator's own rules
DOTS = [
    (1023, b""),
    (1024, DOT + ERASE),
    (2047, DOT + ERASE),
    (16384, DOT * 16 + ERASE * 16 + CRLF),
    (17 * 1024, DOT * 16 + ERASE + ERASE * 15 + CRLF),
    (32 * 1024, DOT * 16 + ERASE * 16 + CRLF),
    (33 * 1024, DOT * 16 + ERASE * 16 + DOT + ERASE + CRLF),
    # a long run of steps cut into rows at column 80, an erase split between two rows
    (100 * 1024, DOT * 16 + ERASE * 16 + DOT * 16 + CRLF
     + ERASE * 16 + DOT * 16 + ERASE * 5 + b"\x1d" + CRLF
     + b" \x1d" + ERASE * 10 + DOT * 4 + ERASE * 4),
    (70 * 1024 + 5, None),
]


class LineRulesTest(ProgramTest):
    def test_digits_and_output(self):
        for name, source, digits, ticks in LINE_RULES:
            with self.subTest(name):
                self.assertRun(self.dgpack(source), conversion(ticks, len(digits)))
                self.assertEqual(self.dir.read("digits.dat"), digits)

    def test_characters_ticked(self):
        # A line of filler first: the first dot comes exactly when the case ticks its share.
        for name, source, digits, ticks in LINE_RULES:
            for total in (1023, 1024):
                with self.subTest(name, ticks_in_all=total):
                    filler = b"00000" + b"x" * (total - ticks) + CRLF
                    self.assertRun(self.dgpack(filler + source), conversion(total, len(digits)))


class ProgressTest(ProgramTest):
    def test_dots_on_the_stream(self):
        for ticks, between in DOTS:
            with self.subTest(ticks=ticks):
                data = ticked_data(ticks)
                result = self.dgpack(numbered(data))
                expected = conversion(ticks, len(only_digits(data)))
                self.assertRun(result, expected)
                if between is not None:
                    head = TITLE + CRLF + CONVERTING + CRLF
                    self.assertEqual(expected[:len(head) + len(between) + len(COMPLETE)],
                                     head + between + COMPLETE)

    def test_dots_counted_over_all_lines(self):
        data = random_digits(3000)
        self.assertRun(self.dgpack(numbered(data, per_line=7)), conversion(3000, 3000))
        self.assertEqual(self.dir.read("digits.dat"), data)


class SummaryTest(ProgramTest):
    def test_many_digits(self):
        data = random_digits(123456, seed=7)
        result = self.dgpack(numbered(data, per_line=50))
        self.assertRun(result, conversion(123456, 123456))
        self.assertIn(b"\r\nConverted 123456 digits.\r\nReturning to system.\r\n", result.out)
        self.assertEqual(self.dir.read("digits.dat"), data)

    def test_no_digits(self):
        result = self.dgpack(b"")
        self.assertRun(result, TITLE + CRLF + CONVERTING + CRLF + COMPLETE
                       + b"\r\nConverted 0 digits.\r\nReturning to system.\r\n")
        self.assertEqual(self.dir.read("digits.dat"), b"")


class DatabaseFileTest(ProgramTest):
    def test_longer_old_database_replaced(self):
        self.dir.write("digits.dat", b"9" * 5000)
        self.assertRun(self.dgpack(b"00001 0123456789\r\n"), conversion(10, 10))
        self.assertEqual(self.dir.read("digits.dat"), b"0123456789")

    def test_symbolic_link_removed_not_followed(self):
        self.dir.write("target", b"9" * 100)
        os.symlink("target", self.dir / "digits.dat")
        self.assertRun(self.dgpack(b"00001 42\r\n"), conversion(2, 2))
        self.assertFalse((self.dir / "digits.dat").is_symlink())
        self.assertEqual(self.dir.read("digits.dat"), b"42")
        self.assertEqual(self.dir.read("target"), b"9" * 100)

    def test_output_not_taken(self):
        # A byte the stream does not take is lost; the conversion goes on.
        reader, writer = os.pipe()
        os.close(reader)
        full = open("/dev/full", "wb")
        for name, out, closed in (("closed pipe", writer, ()), ("/dev/full", full, ()),
                                  ("closed descriptors", subprocess.PIPE, (0, 1))):
            with self.subTest(name):
                self.dir.write("digits.dat", b"9" * 50)
                result = self.dgpack(b"00001 0123456789\r\n", stdout=out, closed=closed)
                self.assertEqual(result.status, 0, result.err)
                # no file of the program takes the place of a closed standard descriptor
                self.assertEqual(self.dir.read("digits.dat"), b"0123456789")
                self.assertEqual(self.dir.read("digits.txt"), b"00001 0123456789\r\n")
        os.close(writer)
        full.close()

    def test_created_mode_follows_umask(self):
        for umask, mode in ((0o022, 0o644), (0o000, 0o666), (0o077, 0o600)):
            with self.subTest(umask=oct(umask)):
                self.assertRun(self.dgpack(b"00001 1\r\n", umask=umask), conversion(1, 1))
                self.assertEqual(stat.S_IMODE(os.stat(self.dir / "digits.dat").st_mode), mode)


LONG = 32766  # the longest line read whole

# name, digits.txt, expected output, digits.dat afterwards
LONG_LINES = [
    ("longest line", b"00001" + b"5" * (LONG - 5) + CRLF,
     conversion(LONG - 5, LONG - 5), b"5" * (LONG - 5)),
    ("NULs not counted", b"00001" + b"5\x00" * (LONG - 5) + CRLF,
     conversion(LONG - 5, LONG - 5), b"5" * (LONG - 5)),
    ("one character more after two dots",
     numbered(b"1" * 2100) + b"00004" + b"5" * (LONG - 4) + CRLF,
     failed_conversion(2100, 5), b"1" * 2100),
    ("one more, last line without end", b"00001" + b"5" * (LONG - 4),
     failed_conversion(0, 5), b""),
    ("lone LFs adding up", b"00001 12345\n" * 3000, failed_conversion(0, 5), b""),
]


class LongLineTest(ProgramTest):
    def test_line_limit(self):
        for name, source, out, digits in LONG_LINES:
            with self.subTest(name):
                self.assertRun(self.dgpack(source), out)
                self.assertEqual(self.dir.read("digits.dat"), digits)


ALL_DIGITS = random_digits(40 * 1024, seed=3)

# limit of the file size, expected bytes from the start of the dots (None: the indicator's rules)
DISK_FULL = [
    (0, None),
    (1023, DOT + b"Fatal error; 61 \r\n"),
    (3000, DOT * 2 + b"Fatal error; 61 \r\n"),
    # "Fatal error;" fits from column 69, its number goes to the next row
    (36 * 1024 + 10, DOT * 16 + ERASE * 16 + DOT * 4 + b"Fatal error;\r\n 61 \r\n"),
    # from column 70 the whole report moves
    (37 * 1024 + 10, DOT * 16 + ERASE * 16 + DOT * 5 + b"\r\nFatal error; 61 \r\n"),
]


class DiskFullTest(ProgramTest):
    def test_disk_fills(self):
        for limit, tail in DISK_FULL:
            with self.subTest(limit=limit):
                result = self.dgpack(numbered(ALL_DIGITS),
                                     limits={resource.RLIMIT_FSIZE: limit})
                expected = failed_conversion(limit + 1, 61)
                self.assertRun(result, expected)
                if tail is not None:
                    self.assertEqual(expected[-len(tail):], tail)
                self.assertEqual(self.dir.read("digits.dat"), ALL_DIGITS[:limit])


if __name__ == "__main__":
    unittest.main()
