"""Harness of the program tests of Dgpack and Dgfinder.

Runs a program in a fresh directory of its own, with its standard input given
explicitly and a time-out, as an unprivileged user when the tests run as root
(root ignores permission bits), with resource limits set in the child only.
Builds the bytes a redirected run is expected to write, and drives a private
tmux server for the runs on a terminal.

Environment: DG_BIN (the programs; build/bin of the source tree by default),
DG_SEAM_BIN (the copies with the fault seam), DG_SANITIZE (1 for a sanitizer build).
"""

import atexit
import fcntl
import itertools
import os
import queue
import random
import re
import resource
import shlex
import shutil
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

# Without DG_BIN: the build folder of the README, build/ at the top of the source tree.
BIN = Path(os.environ.get("DG_BIN", Path(__file__).resolve().parents[2] / "build" / "bin"))
SEAM_BIN = Path(os.environ.get("DG_SEAM_BIN", str(BIN.parent / "seam")))
SANITIZE = os.environ.get("DG_SANITIZE", "0").upper() not in ("", "0", "OFF", "FALSE", "NO")
TIMEOUT = 300 if SANITIZE else 60
IS_ROOT = os.geteuid() == 0


def _snapshot(programs):
    """The programs under test, copied once per test process into a folder of their own that
    the unprivileged user can reach (a build in a private folder, a clone made by mktemp -d
    say, is not). A build that goes on meanwhile in the build folder (the package test's
    cpack builds what is out of date there) never swaps a program from under a test."""
    shared = Path(tempfile.mkdtemp(prefix="dg-programs-"))
    shared.chmod(0o755)
    atexit.register(shutil.rmtree, shared, ignore_errors=True)
    copies = []
    for label, folder, names in programs:
        copy = shared / label
        copy.mkdir()
        copy.chmod(0o755)
        for name in names:
            if (folder / name).is_file():
                shutil.copyfile(folder / name, copy / name)
                (copy / name).chmod(0o755)
        copies.append(copy)
    return copies


BIN, SEAM_BIN = _snapshot([("bin", BIN, ("Dgpack", "Dgfinder", "dgsample")),
                           ("seam", SEAM_BIN, ("Dgpack_seam", "Dgfinder_seam"))])

WIDTH = 80  # the stream's fixed width, and the width of the test terminal
ROWS = 25

CRLF = b"\r\n"
DOT = b"."
ERASE = b"\x1d \x1d"
CTRL_Z = b"\x1a"
TITLE = b"Dgpack v1.0a"
CONVERTING = b"Converting digits.txt to digits.dat:"
COMPLETE = b"Conversion complete."
RETURNING = b"Returning to system."


def program(name, seam=False):
    """Path of a built program; a seam copy is named <name>_seam."""
    path = SEAM_BIN / f"{name}_seam" if seam else BIN / name
    if not path.is_file():
        raise AssertionError(f"{path} is not built")
    return path


def _unprivileged_ids():
    import grp
    import pwd

    user = pwd.getpwnam("nobody")
    for group in ("nogroup", "nobody"):
        try:
            return user.pw_uid, grp.getgrnam(group).gr_gid
        except KeyError:
            continue
    return user.pw_uid, user.pw_gid


UNPRIVILEGED = _unprivileged_ids() if IS_ROOT else None


# ---------------------------------------------------------------- program runs


@dataclass
class Run:
    status: int  # exit status, or minus the signal number
    out: bytes
    err: bytes


def base_environment(extra=None):
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "HOME": "/nonexistent"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(extra or {})
    return env


def run(args, cwd, stdin=None, env=None, timeout=TIMEOUT, limits=None, as_root=False, umask=None,
        stdout=subprocess.PIPE, closed=()):
    """Runs args in cwd and returns its Run.

    stdin: None for /dev/null, bytes, or the path of a file.
    limits: {resource.RLIMIT_x: value}, set in the child only.
    as_root: keep root's rights when the tests run as root (default: drop to nobody).
    stdout: captured by default; or a file object or descriptor to write to.
    closed: descriptors closed in the child before the program starts.
    """
    limits = dict(limits or {})

    def child_setup():
        if umask is not None:
            os.umask(umask)
        for which, value in limits.items():
            resource.setrlimit(which, (value, value))
        for fd in closed:
            os.close(fd)

    ids = {}
    if IS_ROOT and not as_root:
        uid, gid = UNPRIVILEGED
        ids = {"user": uid, "group": gid, "extra_groups": []}
    opened = None
    if stdin is None:
        source, data = subprocess.DEVNULL, None
    elif isinstance(stdin, (bytes, bytearray)):
        source, data = None, bytes(stdin)
    else:
        opened = open(stdin, "rb")
        source, data = opened, None
    streams = {"input": data} if data is not None else {"stdin": source}
    try:
        done = subprocess.run(
            [str(a) for a in args], cwd=cwd, **streams, stdout=stdout,
            stderr=subprocess.PIPE, env=base_environment(env), timeout=timeout,
            preexec_fn=child_setup, **ids)
    finally:
        if opened:
            opened.close()
    return Run(done.returncode, done.stdout or b"", done.stderr)


class Workdir:
    """A fresh directory that the unprivileged user owns."""

    def __init__(self):
        self.path = Path(tempfile.mkdtemp(prefix="dg-e2e-"))
        self.give_away(self.path)

    def give_away(self, path):
        if IS_ROOT:
            os.chown(path, *UNPRIVILEGED)

    def __truediv__(self, name):
        return self.path / name

    def write(self, name, data, mode=None):
        path = self.path / name
        path.write_bytes(data)
        if mode is not None:
            path.chmod(mode)
        return path

    def read(self, name):
        return (self.path / name).read_bytes()

    def cleanup(self):
        for root, dirs, _ in os.walk(self.path):
            for d in dirs:
                p = Path(root) / d
                if not p.is_symlink():
                    p.chmod(0o755)
        self.path.chmod(0o755)
        shutil.rmtree(self.path, ignore_errors=True)


class ProgramTest(unittest.TestCase):
    """A test case with a fresh working directory per test."""

    maxDiff = 4000

    def setUp(self):
        self.fresh_dir()

    def fresh_dir(self):
        """A new working directory, for each case of a table that needs one."""
        self.dir = Workdir()
        self.addCleanup(self.dir.cleanup)

    def dgpack(self, source=None, stdin=None, seam=False, **kwargs):
        """Runs the converter; source, when given, becomes digits.txt."""
        if source is not None:
            self.dir.write("digits.txt", source)
        return run([program("Dgpack", seam)], self.dir.path, stdin=stdin, **kwargs)

    def dgfinder(self, *args, stdin=None, seam=False, **kwargs):
        """Runs the searcher with args as its command tail."""
        return run([program("Dgfinder", seam), *args], self.dir.path, stdin=stdin, **kwargs)

    def assertRun(self, result, out, status=0):
        """Byte-for-byte output, then the exit status."""
        self.assertEqual(result.out, out, f"stderr: {result.err[-2000:]!r}")
        self.assertEqual(result.status, status, f"stderr: {result.err[-2000:]!r}")


# ---------------------------------------------------------------- expected bytes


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


# ---------------------------------------------------------------- source texts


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


# ---------------------------------------------------------------- named pipe source


class Fifo:
    """A named pipe the test feeds, so that a program reading it waits where the test wants.

    The test holds the pipe open for reading and writing: the program's open does not
    block, and it sees the end only at close()."""

    def __init__(self, path):
        self.path = Path(path)
        os.mkfifo(self.path, 0o644)
        self.fd = os.open(self.path, os.O_RDWR)
        self.chunks = queue.Queue()
        self.fed = self.written = 0  # bytes
        self.writer = threading.Thread(target=self._write, daemon=True)
        self.writer.start()

    def _write(self):
        while (chunk := self.chunks.get()) is not None:
            view = memoryview(chunk)
            while view:
                n = os.write(self.fd, view)
                self.written += n
                view = view[n:]
        os.close(self.fd)

    def feed(self, data):
        self.fed += len(data)
        self.chunks.put(bytes(data))

    def wait_taken(self, timeout=TIMEOUT):
        """Waits until the reader has taken every byte fed so far."""
        deadline = time.monotonic() + timeout
        while self.written < self.fed or self._unread():
            if time.monotonic() > deadline:
                raise AssertionError(f"{self.path.name}: fed bytes not taken")
            time.sleep(0.005)

    def _unread(self):
        return int.from_bytes(fcntl.ioctl(self.fd, termios.FIONREAD, bytes(4)), "little")

    def close(self):
        if self.writer.is_alive():
            self.chunks.put(None)
            self.writer.join(TIMEOUT)


# ---------------------------------------------------------------- tmux


_SGR = re.compile(r"\x1b\[([0-9;:]*)m")
_server_ids = itertools.count()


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


class Tmux:
    """A private tmux server with one 80 x 25 window running sh with the prompt "$ "."""

    PROMPT = "$ "

    def __init__(self, cwd, path_dirs=(), env=None):
        self.socket = f"dg-e2e-{os.getpid()}-{next(_server_ids)}"
        variables = {"PATH": ":".join([*map(str, path_dirs), "/usr/bin", "/bin"]),
                     "HOME": str(cwd), "TERM": "screen", "PS1": self.PROMPT, "LC_ALL": "C"}
        variables.update(env or {})
        shell = "exec env -i " + " ".join(f"{k}={shlex.quote(v)}" for k, v in variables.items())
        shell += " sh"
        self.cmd("start-server", ";", "set", "-g", "status", "off", ";",
                 "set", "-g", "history-limit", "500000", ";",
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

    def resize(self, width, height):
        """Resizes the window, and waits until its terminal has the new size: tmux may set
        it a moment later, and the program in the pane is told (SIGWINCH) only then."""
        self.cmd("resize-window", "-x", str(width), "-y", str(height))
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

    def fresh_terminal(self):
        """A new terminal, for each case of a table whose keys may come after the program
        has ended: those keys would stay in the terminal for the next case's shell."""
        self.term = Tmux(self.dir.path, path_dirs=[BIN])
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
