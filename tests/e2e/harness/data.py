"""Digit texts for the tests: random digits, the numbered table Dgpack reads, and the
mixed bytes and masked queries the searcher's tests compare against a plain scan.
"""

import random

from harness.stream import CRLF


def random_digits(n, seed=1):
    rng = random.Random(seed)
    return bytes(rng.choice(b"0123456789") for _ in range(n))


def numbered(data, per_line=1000, end=CRLF):
    """data cut into lines behind five-character line numbers: every byte of data
    is ticked, none of the numbers is."""
    lines = []
    for number, start in enumerate(range(0, len(data), per_line), 1):
        lines.append(b"%05d" % (number % 100000) + data[start:start + per_line] + end)
    return b"".join(lines)


def only_digits(data):
    return bytes(b for b in data if 48 <= b <= 57)


def mixed_bytes(n, rng, share=0.1):
    """Digits with a share of other bytes among them ("?", controls, high bytes)."""
    others = bytes([0, 9, 10, 13, 26, 27, 29, 32, 47, 58, 63, 127, 200, 255])
    return bytes(rng.choice(others) if rng.random() < share else rng.choice(b"0123456789")
                 for _ in range(n))


def masked(text, rng, share):
    """text with a share of its places turned into "?"."""
    return bytes(63 if rng.random() < share else b for b in text)


DIGITS = bytes(48 + b % 10 for b in range(256))


def many_digits(n, seed):
    """n random digits, made fast enough for millions."""
    return random.Random(seed).randbytes(n).translate(DIGITS)
