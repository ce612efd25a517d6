"""The bytes a run with its output redirected is expected to write.

Stream builds them item by item with the fit rule at the fixed width of 80 and CR LF line
ends; Dots is the progress indicator writing on one. Beside them: the converter's lines,
whole conversions, and the fatal-error report both programs end with.
"""

import re

WIDTH = 80  # the stream's fixed width, and the width of the test terminal

CRLF = b"\r\n"
DOT = b"."
ERASE = b"\x1d \x1d"
CTRL_Z = b"\x1a"
TITLE = b"Dgpack v1.0a"
CONVERTING = b"Converting digits.txt to digits.dat:"
COMPLETE = b"Conversion complete."
RETURNING = b"Returning to system."


class Stream:
    """The bytes of the stream route: items, the fit rule at width 80, CR LF line ends.

    Every byte advances the column, the three bytes of an erase included."""

    def __init__(self):
        self.out = bytearray()
        self.column = 1

    def item(self, text):
        if self.column != 1 and len(text) > WIDTH - (self.column - 1):
            self.line_end()
        self.out += text
        self.column += len(text)
        return self

    def line_end(self):
        self.out += CRLF
        self.column = 1
        return self

    def line(self, text):
        return self.item(text).line_end()

    def number(self, n):
        return self.item(number_item(n))

    def erase(self):
        for byte in ERASE:
            self.item(bytes([byte]))
        return self

    def bytes(self):
        return bytes(self.out)


def number_item(n):
    """The number format: sign character, digits, one blank."""
    return (b"-" if n < 0 else b" ") + str(abs(n)).encode() + b" "


class Dots:
    """The progress indicator's four counters, writing on a Stream."""

    def __init__(self, stream):
        self.stream = stream
        self.ticks = self.steps = self.direction = self.shown = 0

    def tick(self, n=1):
        total = self.ticks + n
        for _ in range(total // 1024):
            self.steps += 1
            if self.steps > 16:
                self.steps = 1
                self.direction = ~self.direction
            if self.direction:
                self.stream.erase()
                self.shown -= 1
            else:
                self.stream.item(DOT)
                self.shown += 1
        self.ticks = total % 1024
        return self

    def finish(self):
        for _ in range(self.shown):
            self.stream.erase()
        self.ticks = self.steps = self.direction = self.shown = 0
        return self


def converter_start():
    """The stream after the title and the working line, and its indicator."""
    stream = Stream().line(TITLE).line(CONVERTING)
    return stream, Dots(stream)


def conversion(ticks, count):
    """All a completed conversion writes to the stream."""
    stream, dots = converter_start()
    dots.tick(ticks).finish()
    stream.line(COMPLETE).item(b"Converted").number(count).line(b"digits.")
    return stream.line(RETURNING).bytes()


def failed_conversion(ticks, number):
    """The stream of a conversion abandoned by error `number` after `ticks` ticks."""
    stream, dots = converter_start()
    dots.tick(ticks)
    return report(stream, number).bytes()


def report(stream, number):
    """The fatal-error report continuing the stream."""
    return stream.item(b"Fatal error;").number(number).line_end()


def report_only(number):
    return report(Stream(), number).bytes()


UNTRAPPED = re.compile(
    rb"\r\n(?P<text>[^\r\n]*) in line No line number in module (?P<module>.{8}) at address "
    rb"(?P<place>[0-9A-F]{4}:[0-9A-F]{4})\r\n\Z")
