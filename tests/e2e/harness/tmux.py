"""The tmux driver: a private server per terminal, with one 80 x 25 window running sh,
that the test types into and reads back (rows, history, the joined scrollback, colour
cells, the cursor), resizes, and polls until the screen shows what it waits for.
TerminalTest is the test case with such a terminal in its working directory.
"""

import fcntl
import itertools
import os
import re
import shlex
import shutil
import struct
import subprocess
import termios
import time

from harness.programs import BIN, TIMEOUT
from harness.screen import parse_colour_capture
from harness.stream import WIDTH
from harness.workdir import ProgramTest

ROWS = 25

_server_ids = itertools.count()


class Tmux:
    """A private tmux server with one 80 x 25 window running sh with the prompt "$ "."""

    PROMPT = "$ "

    def __init__(self, cwd, path_dirs=(), env=None, history=500000):
        self.socket = f"dg-e2e-{os.getpid()}-{next(_server_ids)}"
        variables = {"PATH": ":".join([*map(str, path_dirs), "/usr/bin", "/bin"]),
                     "HOME": str(cwd), "TERM": "screen", "PS1": self.PROMPT, "LC_ALL": "C"}
        variables.update(env or {})
        shell = "exec env -i " + " ".join(f"{k}={shlex.quote(v)}" for k, v in variables.items())
        shell += " sh"
        self.cmd("start-server", ";", "set", "-g", "status", "off", ";",
                 "set", "-g", "history-limit", str(history), ";",
                 "set", "-g", "default-size", f"{WIDTH}x{ROWS}", ";",
                 "new-session", "-d", "-x", str(WIDTH), "-y", str(ROWS), "-c", str(cwd), shell)
        self.wait_for(re.escape(self.PROMPT.rstrip()))
        size = self.display("#{pane_width}x#{pane_height}")
        if size != f"{WIDTH}x{ROWS}":
            self.kill()
            raise AssertionError(f"tmux pane is {size}")

    def cmd(self, *args):
        done = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        if done.returncode != 0:
            raise AssertionError(f"tmux {args}: {done.stderr.decode(errors='replace')}")
        return done.stdout.decode(errors="replace")

    def kill(self):
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "kill-server"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=30)

    def display(self, fmt):
        return self.cmd("display-message", "-p", fmt).rstrip("\n")

    def type(self, text):
        """Types text literally, then Enter."""
        self.cmd("send-keys", "-l", text)
        self.cmd("send-keys", "Enter")

    def keys(self, *names):
        self.cmd("send-keys", *names)

    def rows(self):
        """The rows of the screen (25 unless resized) as text, trailing blanks removed."""
        text = self.cmd("capture-pane", "-p")
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()  # the end of the last row
        rows = [r.rstrip() for r in lines]
        return rows + [""] * (ROWS - len(rows))

    def screen(self):
        return "\n".join(self.rows())

    def history(self):
        """Every row the pane has shown, scrolled-out rows first."""
        return [r.rstrip() for r in self.cmd("capture-pane", "-p", "-S", "-").split("\n")]

    def scrollback(self):
        """Everything the pane has shown, scrolled-out rows first, as one text: the rows the
        terminal wrapped are joined again, trailing blanks kept."""
        return self.cmd("capture-pane", "-p", "-J", "-S", "-", "-E", "-")

    def resize(self, width, height):
        """Resizes the window, and waits until its terminal has the new size: tmux may set
        it a moment later, and the program in the pane is told (SIGWINCH) only then.
        With window-size manual the window keeps that size, and a client attached to it
        follows the window instead of sizing it."""
        self.cmd("set-option", "-w", "window-size", "manual", ";",
                 "resize-window", "-x", str(width), "-y", str(height))
        tty = self.display("#{pane_tty}")
        deadline = time.monotonic() + TIMEOUT
        while (size := self.tty_size(tty)) != (width, height):
            if time.monotonic() > deadline:
                raise AssertionError(f"the terminal is {size}, not {width} x {height}")
            time.sleep(0.005)

    @staticmethod
    def tty_size(tty):
        fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            rows, columns = struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ, bytes(8)))[:2]
        finally:
            os.close(fd)
        return columns, rows

    def cells(self):
        """The screen's cells with their colours (SGR numbers)."""
        return parse_colour_capture(self.cmd("capture-pane", "-p", "-e"))[:ROWS]

    def cursor(self):
        """(column, row), both counted from 1, and whether the cursor is visible."""
        x, y, flag = self.display("#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(x) + 1, int(y) + 1, flag == "1"

    def wait_for(self, pattern, timeout=TIMEOUT, predicate=None):
        """Polls the screen until the regex pattern is found on it; returns the screen."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.screen()
            if re.search(pattern, text, re.M) and (predicate is None or predicate(text)):
                return text
            if time.monotonic() > deadline:
                raise AssertionError(f"{pattern!r} not on the screen:\n{text}")
            time.sleep(0.02)

    def wait_rows(self, predicate, what, timeout=TIMEOUT):
        """Polls the screen until predicate(rows) holds; returns the rows."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if predicate(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError(f"{what} not on the screen:\n" + "\n".join(rows))
            time.sleep(0.02)

    def settle(self):
        """A round trip through the server, and a moment for the pane to take what was sent."""
        self.display("#{pane_pid}")
        time.sleep(0.1)


class TerminalTest(ProgramTest):
    """A test case with a tmux terminal in the working directory."""

    def setUp(self):
        super().setUp()
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        self.fresh_terminal()

    def fresh_terminal(self, history=500000):
        """A new terminal, for each case of a table whose keys may come after the program
        has ended: those keys would stay in the terminal for the next case's shell. It keeps
        `history` rows that have scrolled out. The terminal it replaces is ended now: a test of
        many runs would otherwise hold a server a run until it ends."""
        if getattr(self, "term", None) is not None:
            self.term.kill()
        self.term = Tmux(self.dir.path, path_dirs=[BIN], history=history)
        self.addCleanup(self.term.kill)

    def clear(self):
        """An empty screen with the prompt on row 1."""
        self.term.type("printf '\\033[H\\033[2J'")
        self.term.wait_rows(lambda r: r[0] == "$" and not any(r[1:]), "a clear screen")

    def run_and_wait(self, command, pattern):
        self.term.type(command)
        return self.term.wait_for(pattern)

    def assertTerminalGivenBack(self):
        """After a program: cursor shown, the whole screen scrolls, long lines wrap,
        typed commands echo, attributes reset."""
        term = self.term
        self.assertTrue(term.cursor()[2], "cursor hidden")
        term.type("seq 1 30")
        rows = term.wait_rows(lambda r: r[23:] == ["30", "$"], "30 and the prompt at the bottom")
        self.assertEqual(rows[:23], [str(n) for n in range(7, 30)])
        command = "printf '%090d\\n' 0"
        term.type(command)
        rows = term.wait_rows(lambda r: r[24] == "$" and r[23] == "0" * 10, "a wrapped line")
        self.assertEqual(rows[21:23], ["$ " + command, "0" * 80])
        prompt = term.cells()[24][0]
        self.assertEqual((prompt.fg, prompt.bg), ("default", "default"))
        self.assertEqual(term.cursor(), (3, 25, True))
