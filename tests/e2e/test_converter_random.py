"""Dgpack on random source texts, byte for byte against a plain reading of the
line rules: many lines of every kind, across reads and digit batches."""

import random
import unittest

from harness.stream import conversion, failed_conversion
from harness.workdir import ProgramTest

LIMIT = 32766


def reference_lines(data):
    """The lines of a source text, straight from the line rules."""
    data = data.replace(b"\0", b"")  # NUL counts nowhere
    end = data.find(b"\x1a")
    if end >= 0:
        data = data[:end]
    lines, i = [], 0
    while i < len(data):
        line, after_line_feed = bytearray(), False
        while i < len(data):
            c = data[i]
            if c == 13 and not after_line_feed:
                i += 1
                if i < len(data) and data[i] == 10:
                    i += 1
                break
            after_line_feed = c == 10
            line.append(c)
            i += 1
        lines.append(bytes(line))
    return lines


def reference(data):
    """(ticks, digits, refused): what a conversion of `data` does."""
    ticks, digits = 0, bytearray()
    for line in reference_lines(data):
        if len(line) > LIMIT:
            return ticks, bytes(digits), True
        kept = line[5:].strip(b" ")
        ticks += len(kept)
        digits += bytes(c for c in kept if 48 <= c <= 57)
    return ticks, bytes(digits), False


def random_source(rng, size):
    """Mostly numbered lines, with every odd kind of line among them."""
    out, number = bytearray(), 1
    while len(out) < size:
        kind = rng.random()
        if kind < 0.75:
            groups = rng.randint(0, 10)
            body = b"".join(b" " + bytes(rng.choice(b"0123456789") for _ in range(5))
                            for _ in range(groups))
            out += b"%05d" % (number % 100000) + body + b"\r\n"
        elif kind < 0.80:
            out += bytes(rng.choice(b"0123456789 \t a\x80\xff") for _ in range(rng.randint(0, 90)))
            out += rng.choice([b"\r", b"\r\n", b"\n", b"\n\n\r", b"\r\0\n"])
        elif kind < 0.85:
            line = bytearray(rng.choice(b"0123456789 ") for _ in range(rng.randint(0, 120)))
            for _ in range(rng.randint(1, 4)):
                line.insert(rng.randint(0, len(line)), 0)
            out += line + b"\r\n"
        elif kind < 0.88:
            out += bytes(rng.choice(b"0123456789 ") for _ in range(rng.randint(1000, LIMIT)))
            out += b"\r\n"
        elif kind < 0.92:
            out += b"   " + bytes(rng.choice(b"0123456789") for _ in range(rng.randint(0, 8)))
            out += b"    \r\n"
        else:
            out += b"\r\n"
        number += 1
    return bytes(out)


class RandomSourceTest(ProgramTest):
    def check(self, source):
        ticks, digits, refused = reference(source)
        if refused:
            expected = failed_conversion(ticks, 5)
        else:
            expected = conversion(ticks, len(digits))
        self.assertRun(self.dgpack(source), expected)
        self.assertEqual(self.dir.read("digits.dat"), digits)

    def test_random_sources(self):
        for seed in range(24):
            rng = random.Random(seed)
            source = random_source(rng, rng.choice([2_000, 60_000, 300_000, 700_000]))
            if seed % 6 == 5:
                source += b"\x1a" + source[:100]  # Ctrl-Z: nothing after it counts
            with self.subTest(seed=seed, size=len(source)):
                self.check(source)

    def test_refused_long_line_after_random_lines(self):
        rng = random.Random(99)
        source = random_source(rng, 200_000) + b"1" * (LIMIT + 1) + b"\r\n" + b"00001 12345\r\n"
        self.check(source)


if __name__ == "__main__":
    unittest.main()
