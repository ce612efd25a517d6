"""dgtable: the digits of any stream as the numbered table Dgpack reads. The table against
its layout written here, over streams that end a line anywhere and reads of any size; every
digit back out of Dgpack; the refusals and failures."""

import os
import random
import subprocess
import threading
import unittest

from harness.data import random_digits
from harness.programs import TIMEOUT, base_environment, program, run
from harness.workdir import ProgramTest

PI = b"3.14159265358979323846264338327950288419716939937510582097494459230781640628620899"


def table(digits):
    """The layout: a five-digit line number (modulo 100000), up to 50 digits in groups of
    five each after a blank, CR LF."""
    lines = []
    for number, start in enumerate(range(0, len(digits), 50), 1):
        line = digits[start:start + 50]
        groups = b"".join(b" " + line[i:i + 5] for i in range(0, len(line), 5))
        lines.append(b"%05d" % (number % 100000) + groups + b"\r\n")
    return b"".join(lines)


def only_digits(data):
    return bytes(b for b in data if 48 <= b <= 57)


def wrapped(data, width, end=b"\n"):
    return b"".join(data[i:i + width] + end for i in range(0, len(data), width))


class DgtableTest(ProgramTest):
    def dgtable(self, stdin, *args, **kwargs):
        return run([program("dgtable"), *args], self.dir.path, stdin=stdin, **kwargs)

    def test_streams(self):
        rng = random.Random(27)
        digits = random_digits(3000, 5)
        cases = [
            ("empty", b""),
            ("no digit", b"abc .\n\r\t"),
            ("one digit", b"7"),
            ("49, 50 and 51 digits", None),
            ("pi with LF ends", wrapped(PI + digits, 72)),
            ("one digit a line", wrapped(digits[:500], 1)),
            ("CR LF ends, blanks and tabs", wrapped(b" \t".join(
                [digits[i:i + 7] for i in range(0, 3000, 7)]), 33, b"\r\n")),
            ("every byte", bytes(rng.randrange(256) for _ in range(20000))),
            ("a table already", table(digits)),
        ]
        for name, stream in cases:
            streams = ([digits[:n] for n in (49, 50, 51)] if stream is None else [stream])
            for data in streams:
                with self.subTest(name, size=len(data)):
                    result = self.dgtable(data)
                    self.assertEqual((result.out, result.err, result.status),
                                     (table(only_digits(data)), b"", 0))

    def test_line_numbers_past_99999(self):
        digits = random_digits(1000, 8) * 5001  # 100,020 lines
        result = self.dgtable(digits)
        self.assertEqual(result.status, 0, result.err)
        self.assertEqual(result.out, table(digits))
        self.assertIn(b"\r\n00000 ", result.out)

    def test_reads_of_any_size(self):
        # A pipe written in pieces of every size, a line's digits split between reads.
        rng = random.Random(3)
        data = wrapped(PI + random_digits(200000, 9), 61)
        pieces, at = [], 0
        while at < len(data):
            size = rng.choice([1, 2, 49, 50, 51, 4096, 70001])
            pieces.append(data[at:at + size])
            at += size
        with subprocess.Popen([str(program("dgtable"))], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=base_environment()) as done:
            def feed():
                for piece in pieces:
                    done.stdin.write(piece)
                    done.stdin.flush()
                done.stdin.close()

            writer = threading.Thread(target=feed)
            writer.start()
            out = done.stdout.read()
            err = done.stderr.read()
            writer.join(timeout=TIMEOUT)
            status = done.wait(timeout=TIMEOUT)
        self.assertEqual((out, err, status), (table(only_digits(data)), b"", 0))

    def test_dgpack_takes_every_digit_and_a_named_search_finds_them(self):
        # The new user's way: the table made from a stream, converted, searched from
        # another folder by naming the database.
        digits = PI.replace(b".", b"") + random_digits(100000, 4)
        (self.dir / "pi").mkdir()
        self.dir.give_away(self.dir / "pi")
        made = self.dgtable(wrapped(PI + digits[len(PI) - 1:], 1000))
        self.assertEqual(made.status, 0, made.err)
        self.dir.write("pi/digits.txt", made.out)
        converted = run([program("Dgpack")], self.dir / "pi")
        self.assertEqual(converted.status, 0)
        self.assertIn(b"Converted %d digits." % len(digits), converted.out)
        self.assertEqual(self.dir.read("pi/digits.dat"), digits)
        found = run([program("Dgfinder"), "--plain", "141592", "pi/digits.dat"], self.dir.path)
        self.assertEqual(found.status, 0, found.err)
        self.assertEqual(found.out.split(b"\n")[0], b"2\t141592")

    def test_options_and_failures(self):
        help_text = self.dgtable(None, "--help")
        self.assertEqual((help_text.status, help_text.err), (0, b""))
        self.assertIn(b"pi 1000000 | dgtable > digits.txt", help_text.out)
        version = self.dgtable(None, "--version")
        self.assertEqual((version.out, version.status), (b"dgtable (DigitTools) 1.0\n", 0))
        for args in (["x"], ["--help", "x"], ["-o", "f"]):
            with self.subTest(args=args):
                refused = self.dgtable(b"123", *args)
                self.assertEqual((refused.out, refused.status), (b"", 2))
                self.assertTrue(refused.err.startswith(b"usage: dgtable"), refused.err)
        with open("/dev/full", "wb") as full:
            result = self.dgtable(b"1" * 100, stdout=full)
        self.assertEqual((result.status, result.err),
                         (1, b"dgtable: standard output: No space left on device\n"))
        directory = os.open(self.dir.path, os.O_RDONLY)
        self.addCleanup(os.close, directory)
        unreadable = subprocess.run([str(program("dgtable"))], stdin=directory,
                                    capture_output=True, env=base_environment(), timeout=TIMEOUT)
        self.assertEqual((unreadable.stdout, unreadable.returncode), (b"", 1))
        self.assertEqual(unreadable.stderr, b"dgtable: standard input: Is a directory\n")


if __name__ == "__main__":
    unittest.main()
