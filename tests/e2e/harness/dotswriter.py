"""The control of Dgpack's screen: `python3 dotswriter.py` in a tmux pane reads digits.txt
of its working directory as Dgpack does, a piece at a time as it comes, and writes what a
plain program would: the title rows, the dots and erases of the stream's indicator as the
digits are ticked (an erase as backspace, blank, backspace), all on the row after the
title rows, then the closing lines. It knows nothing of the window's size: what the pane
shows of it is what the terminal itself keeps through size changes.
"""

import os
import sys

from stream import COMPLETE, CONVERTING, CRLF, RETURNING, TITLE, Dots

NUMBER = 5  # the line number's characters in front of each line's digits
ERASE = b"\b \b"


class Row:
    """The indicator's stream for a terminal: a dot as it is, an erase by backspace."""

    def __init__(self):
        self.out = bytearray()

    def item(self, text):
        self.out += text

    def erase(self):
        self.out += ERASE

    def flush(self):
        view = memoryview(bytes(self.out))
        while view:
            view = view[os.write(1, view):]
        self.out.clear()


def main():
    row = Row()
    row.item(TITLE + CRLF + CONVERTING + CRLF)
    row.flush()
    dots = Dots(row)
    count = 0
    column = 0  # of the table's line, counted from 0
    with open("digits.txt", "rb", buffering=0) as table:
        while piece := table.read(65536):
            ticks = 0
            for byte in piece:
                if byte == 10:
                    column = 0
                    continue
                if column >= NUMBER and 48 <= byte <= 57:
                    ticks += 1
                column += 1
            count += ticks
            dots.tick(ticks)
            row.flush()
    dots.finish()
    row.item(COMPLETE + CRLF + b"Converted %d digits." % count + CRLF + RETURNING + CRLF)
    row.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
