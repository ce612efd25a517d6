"""What a terminal shows, taken apart: the cells of a colour capture with their SGR
colours.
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
