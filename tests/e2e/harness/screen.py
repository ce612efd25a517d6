"""What a terminal shows, taken apart: the cells of a colour capture with their SGR
colours, and the check that a scrollback holds every hit line of a scan once, in order,
however the terminal or the program broke them.
"""

import itertools
import re
from dataclasses import dataclass

_SGR = re.compile(r"\x1b\[([0-9;:]*)m")


@dataclass
class Cell:
    char: str
    fg: str  # "default", "93", "38;5;n" ...
    bg: str


def parse_colour_capture(text):
    """Rows of Cells from `capture-pane -p -e` output (SGR sequences only)."""
    rows = []
    fg = bg = "default"
    for line in text.split("\n"):
        cells = []
        pos = 0
        for m in itertools.chain(_SGR.finditer(line), [None]):
            end = m.start() if m else len(line)
            cells.extend(Cell(c, fg, bg) for c in line[pos:end])
            if m is None:
                break
            pos = m.end()
            params = [p for p in m.group(1).replace(":", ";").split(";")] or ["0"]
            i = 0
            while i < len(params):
                p = int(params[i] or 0)
                if p == 0:
                    fg = bg = "default"
                elif 30 <= p <= 37 or 90 <= p <= 97:
                    fg = str(p)
                elif 40 <= p <= 47 or 100 <= p <= 107:
                    bg = str(p)
                elif p == 39:
                    fg = "default"
                elif p == 49:
                    bg = "default"
                elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == "5":
                    value = "38;5;" + params[i + 2] if p == 38 else "48;5;" + params[i + 2]
                    fg, bg = (value, bg) if p == 38 else (fg, value)
                    i += 2
                i += 1
        rows.append(cells)
    return rows


def squeezed(text):
    """text without its blanks and line breaks."""
    return "".join(text.split())


def check_hit_lines(scrollback, expected):
    """Raises AssertionError unless every line of `expected` appears in `scrollback` whole,
    exactly once and in order, both taken without blanks and line breaks: a line the
    terminal wrapped, or one the program broke at its own right margin, still counts.

    Lines without blanks run together ("1 is at position 1" is the start of "... 10"), so
    each is taken at the first place after the line before it, and once means that no
    expected line is found in what is left between and around those places."""
    text = squeezed(scrollback)
    lines = [squeezed(line) for line in expected]
    places = []
    at = 0
    for number, line in enumerate(lines):
        start = text.find(line, at)
        if start < 0:
            raise AssertionError(f"hit line {number + 1}, {expected[number]!r}, not after the"
                                 f" line before it; from there: {text[at:at + 200]!r}")
        places.append((start, start + len(line)))
        at = start + len(line)
    wanted = set(lines)
    lengths = sorted({len(line) for line in wanted if line}, reverse=True)
    gaps = zip([0, *(end for _, end in places)], [*(start for start, _ in places), len(text)])
    for gap_start, gap_end in gaps:
        gap = text[gap_start:gap_end]
        for i in range(len(gap)):
            # The longest line found here: "... 10" is named, not the "... 1" it starts with.
            for length in lengths:
                if gap[i:i + length] in wanted:
                    raise AssertionError(f"hit line {gap[i:i + length]!r} shown twice, or out of"
                                         f" order; around it: {gap[max(0, i - 100):i + 200]!r}")
