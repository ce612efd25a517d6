"""The searcher's side: its lines, the query as it takes it from its arguments, the bytes a
redirected search is expected to write, built from a plain position-by-position scan on
the stream model, and the test cases that run Dgfinder on a database.
"""

from harness.programs import program, run
from harness.stream import CRLF, RETURNING, Dots, Stream, number_item
from harness.tmux import TerminalTest
from harness.workdir import ProgramTest

TITLE = b"Dgfinder v1.1a"
EMPTY_DATABASE = b"Run Dgpack first.."
ENTER = b"Enter digit sequence"
ASK = b"? "
REDO = b"Redo from start"
BREAK = b"*Break*"
ESC = 27
# The item between the found bytes and the position: with them, the hit line.
HIT_LABEL = b" is at position"

USAGE = (
    b"  Searchs database for random digits.",
    b"Usage:",
    b"  Dgfinder <digits>",
    b"Example:",
    b"  Dgfinder 999999",
    b"Note: Stop with <esc> key,",
    b"  <digits> may include ? match character.",
)


def command_tail(args):
    """The query as the program takes it from its arguments: joined by single blanks,
    ended by a carriage return, leading blanks skipped, a to z upper-cased."""
    tail = b" ".join(a.encode() if isinstance(a, str) else a for a in args)
    tail = tail.split(b"\r")[0].lstrip(b" ")
    return bytes(b - 32 if 97 <= b <= 122 else b for b in tail)


def hit_line(found, position, row=False):
    """The hit line of the bytes `found` (bytes or str) at `position`, when it fits its row:
    the bytes the stream route writes, or with `row` the text of the screen row it makes."""
    found = found.encode() if isinstance(found, str) else found
    if row:
        return (found + HIT_LABEL + b" %d" % position).decode()
    return found + HIT_LABEL + number_item(position) + CRLF


def hit_at(db, query, p):
    """The plain test: query, "?" standing for any byte, against db from position p."""
    if p + len(query) - 1 > len(db):
        return False
    return all(q == 63 or q == b for q, b in zip(query, db[p - 1:p - 1 + len(query)]))


# ---------------------------------------------------------------- expected stream


def title(stream=None):
    return (stream or Stream()).line(TITLE)


def usage(stream):
    for line in USAGE:
        stream.line(line)
    return stream.line(RETURNING)


def header(stream, length, query):
    stream.item(b"Searching").number(length).line(b"digits.")
    stream.item(b"Searching for: ").line(query)
    return stream.line(b"Press <esc> to quit.")


def typed(stream, line):
    """The echo of a typed line on the stream: one item per character, then the line end."""
    for byte in line:
        stream.item(bytes([byte]))
    return stream.line_end()


def key_typed(line, cursor, char):
    """The line editor's character key on the model of a typed line (a list of characters):
    it overwrites at the cursor, or adds at the end; the cursor after it."""
    if cursor < len(line):
        line[cursor] = char
    else:
        line.append(char)
    return cursor + 1


def scan(stream, db, query, keys=None):
    """The scan on the stream: one key of `keys` polled per position (None: endless
    zero bytes). Returns False when the keys run out, which ends the program there."""
    dots = Dots(stream)
    hits = 0
    last = 0
    for p in range(1, len(db) + 1):
        last = p
        if keys is not None:
            if p > len(keys):
                return False
            if keys[p - 1] == ESC:
                break
        dots.tick()
        if hit_at(db, query, p):
            dots.finish()
            stream.item(db[p - 1:p - 1 + len(query)]).item(HIT_LABEL)
            stream.number(p).line_end()
            hits += 1
    dots.finish()
    if hits == 0:
        stream.line(b"No digit sequences found.")
    elif hits == 1:
        stream.line(b"1 digit sequence found.")
    else:
        stream.item(str(hits).encode()).line(b" digit sequences found.")
    stream.item(b"Searched").number(last).line(b"digits.")
    stream.line(RETURNING)
    return True


def search(db, query, keys=None, stream=None):
    """All that `Dgfinder <query>` writes to the stream over `db` with `keys` as its input."""
    stream = header(title(stream), len(db), query)
    scan(stream, db, query, keys)
    return stream.bytes()


# ---------------------------------------------------------------- test cases


class FinderTest(ProgramTest):
    """A program test of Dgfinder in a fresh directory."""

    def dgfinder(self, *args, stdin=None, db=None, seam=False, env=None, **kwargs):
        """Runs Dgfinder with args; db, when given, becomes digits.dat."""
        if db is not None:
            self.dir.write("digits.dat", db)
        return run([program("Dgfinder", seam), *args], self.dir.path, stdin=stdin,
                   env=env, **kwargs)


class FinderTerminalTest(TerminalTest):
    """Dgfinder on the 80 x 25 tmux terminal."""

    def database(self, db):
        self.dir.write("digits.dat", db)

    def wait_shell(self):
        """Waits for the shell's prompt below everything else on the screen."""
        self.term.wait_rows(lambda rows: [r for r in rows if r][-1:] == ["$"], "the prompt")

    def status(self):
        """The exit status of the last command, asked from the shell."""
        self.wait_shell()
        self.term.type("echo status=$?")
        screen = self.term.wait_for(r"^status=\d+$")
        return int([r for r in screen.split("\n") if r.startswith("status=")][-1][7:])

