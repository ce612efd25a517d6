"""Dgfinder in a live session as users meet it: an ending signal behind a slow or stalled
link, Ctrl+Z under a wrapper in the same job, a terminal that does not take UTF-8, and
Dgpack's dots through size changes. The slow link is harness/slowlink.py,
a program in the pane forwarding between it and a pty of its own at a set rate; every
hit row of the scrollback is checked against the positions computed from the database."""

import contextlib
import fcntl
import os
import pty
import random
import re
import shlex
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

from harness.data import many_digits, numbered
from harness.fifo import Fifo
from harness.finder import HIT_LABEL, FinderTerminalTest
from harness.programs import TIMEOUT, base_environment, program, wait_until
from harness.screen import check_hit_lines
from harness.tmux import TerminalTest
from harness.workdir import ProgramTest

HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness")
LINK = os.path.join(HARNESS, "slowlink.py")
DOTS_CONTROL = os.path.join(HARNESS, "dotswriter.py")
# Runs of each case whose timing differs from run to run.
RUNS = int(os.environ.get("DG_STORM_RUNS", "10"))
HIT_ROW = re.compile(r"(\d+)" + HIT_LABEL.decode() + r" (\d+)")


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended too, and one reaped since the signal is gone.
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def children(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as listed:
        return [int(p) for p in listed.read().split()]


class SlowLinkEndingTest(FinderTerminalTest):
    """SIGTERM during a dense scan (`Dgfinder 1`, a hit in about ten positions) behind a
    link of 25 KiB/s: the rows shown are whole hit lines, and the shell's line is a row
    of its own."""

    def run_ended(self, seed, stall):
        db = many_digits(3_000_000, seed)
        self.database(db)
        self.fresh_terminal()
        self.term.type(f"sh -c 'echo $$ >link.pid; exec {shlex.quote(sys.executable)} {LINK}"
                       f" 25600 sh -c \"echo \\$\\$ >pid; exec Dgfinder 1\"'; echo rc=$?-END")
        self.term.wait_for(HIT_LABEL.decode())
        link = int((self.dir / "link.pid").read_text())
        finder = int((self.dir / "pid").read_text())
        time.sleep(random.Random(seed).uniform(0.2, 1.5))
        if stall:
            # Nothing reads the pty while the program ends: its queue is discarded.
            os.kill(link, signal.SIGUSR1)
        os.kill(finder, signal.SIGTERM)
        if stall:
            wait_until(lambda: not alive(finder), "Dgfinder did not end while stalled", 10)
            # The link may have ended with its command already.
            with contextlib.suppress(ProcessLookupError):
                os.kill(link, signal.SIGUSR2)
        self.term.wait_rows(lambda r: any("rc=143-END" in x for x in r) and r[-1] != "", "the"
                            " shell's line", timeout=20)
        self.term.settle()
        rows = self.term.history()
        if stall:
            # A cursor question still in the stalled link when the program ended is
            # answered once the link goes on: the answer is the shell's input then.
            rows = [re.sub(r"^\^\[\[\d+;\d+R", "", row) for row in rows]
        self.assertIn("rc=143-END", rows, "the shell's line not on a row of its own")
        # Nothing reached the shell as typed input (a cursor answer, say).
        after = rows[rows.index("rc=143-END") + 1:]
        while after and not after[-1]:
            after.pop()
        self.assertEqual(after, ["$"])
        self.assertShownTrue(db, rows)

    def assertShownTrue(self, db, rows):
        last = 0
        for row in rows[rows.index("Press <esc> to quit.") + 1:rows.index("rc=143-END")]:
            if not row:
                continue  # the cut row, erased
            m = HIT_ROW.fullmatch(row)
            self.assertTrue(m, f"a row neither a hit line nor blank: {row!r}")
            found, position = m.group(1), int(m.group(2))
            self.assertEqual(found, "1")
            self.assertEqual(db[position - 1:position], b"1", f"no hit at {position}: {row!r}")
            self.assertGreater(position, last, f"{row!r} out of order")
            last = position
        self.assertGreater(last, 0, "no hit line shown")

    def test_sigterm_behind_a_slow_link(self):
        for run in range(RUNS):
            with self.subTest(run=run):
                self.run_ended(run, stall=False)

    def test_sigterm_behind_a_stalled_link(self):
        for run in range(max(1, RUNS // 2)):
            with self.subTest(run=run):
                self.run_ended(100 + run, stall=True)


class WholeJobStopTest(FinderTerminalTest):
    """Ctrl+Z, and SIGTSTP to the program alone, stop the whole job when Dgfinder runs
    under a wrapper that waits for it: the shell says the job stopped and reads commands,
    and `fg` brings both back."""

    WRAPPERS = {
        "sh -c": "sh -c 'echo $$ >pid; Dgfinder 1; echo wrapper-rc=$?'",
        "script": "./scan.sh",
    }

    def setUp(self):
        super().setUp()
        self.db = many_digits(3_000_000, 7)
        self.database(self.db)
        (self.dir / "scan.sh").write_text("#!/bin/sh\necho $$ >pid\nDgfinder 1\n"
                                          "echo wrapper-rc=$?\n")
        (self.dir / "scan.sh").chmod(0o755)

    def test_stop_takes_the_wrapper_along(self):
        for wrapper, command in self.WRAPPERS.items():
            for way in ("suspend key", "SIGTSTP"):
                with self.subTest(wrapper=wrapper, way=way):
                    self.fresh_terminal()
                    self.clear()
                    self.term.cmd("clear-history")
                    self.term.type(command)
                    self.term.wait_for(HIT_LABEL.decode())
                    shell = int((self.dir / "pid").read_text())
                    if way == "suspend key":
                        self.term.keys("C-z")
                    else:
                        [finder] = children(shell)
                        os.kill(finder, signal.SIGTSTP)
                    self.term.wait_for(r"Stopped")
                    # The shell reads again: a command runs at once.
                    self.term.type("echo shell-$((6*7))")
                    self.term.wait_for(r"^shell-42$")
                    self.term.type("fg")
                    self.term.wait_rows(lambda r: not any(x.startswith("shell-42") for x in r),
                                        "the scan going on")
                    self.term.keys("Escape")
                    self.term.wait_for(r"^wrapper-rc=0$")
                    text = self.term.scrollback()
                    shown = [int(m.group(2)) for m in HIT_ROW.finditer(text)]
                    self.assertGreater(len(shown), 0)
                    expected = [p for p in range(1, shown[-1] + 1) if self.db[p - 1] == 49]
                    check_hit_lines(text, [f"1{HIT_LABEL.decode()} {p}" for p in expected])
                    self.assertTerminalGivenBack()


def controlling(slave):
    def setup():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    return setup


UTF8_PROBE = b"\xc3\xa9\x1b[6n"


class EightBitTerminalTest(ProgramTest):
    """An xterm with UTF-8 off reads the bytes 0x80 to 0x9F of a glyph's UTF-8 as controls.
    The terminal here is a pty whose far side answers the cursor questions as such a
    terminal would, or as one that takes UTF-8: the character U+00E9 takes two columns or
    one. Over a database of every byte value between a 7 and an 8, `Dgfinder 7?8`."""

    DB = b"".join(b"7" + bytes([b]) + b"8" for b in range(256))

    def scan_on(self, columns_taken):
        self.dir.write("digits.dat", self.DB)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        child = subprocess.Popen([program("Dgfinder"), "7?8"], cwd=self.dir.path, stdin=slave,
                                 stdout=slave, stderr=subprocess.DEVNULL,
                                 env=base_environment({"TERM": "xterm"}),
                                 preexec_fn=controlling(slave))
        os.close(slave)
        seen = b""
        asked = 0
        deadline = time.monotonic() + TIMEOUT
        try:
            while b"Returning to system." not in seen and time.monotonic() < deadline:
                try:
                    seen += os.read(master, 65536)
                except OSError:
                    break
                for at in [m.start() for m in re.finditer(rb"\x1b\[6n", seen)][asked:]:
                    before = seen[:at + 4]
                    if before.endswith(UTF8_PROBE):
                        answer = b"\x1b[1;%dR" % (1 + columns_taken)
                    elif before[:at].endswith(b"\x1b[9999;9999H"):
                        answer = b"\x1b[25;80R"
                    else:
                        answer = b"\x1b[1;1R"
                    os.write(master, answer)
                    asked += 1
            self.assertEqual(child.wait(TIMEOUT), 0)
        finally:
            child.kill()
            child.wait()
        self.assertIn(UTF8_PROBE, seen, "the terminal was not asked")
        after = seen[seen.index(UTF8_PROBE) + len(UTF8_PROBE):]
        # The rows' text without the moves and colours.
        return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b[78]|[\r\n]", b"", after)

    def expected(self, shown):
        return [b"7" + shown(b) + b"8 is at position %d " % (3 * b + 1)
                for b in range(256) if b != 29]  # 29 moves the cursor left

    def test_an_8_bit_terminal_is_sent_no_byte_above_126(self):
        text = self.scan_on(2)
        self.assertEqual([b for b in set(text) if b > 126], [])
        for line in self.expected(lambda b: bytes([b]) if 32 <= b <= 126 else b"?"):
            self.assertIn(line, text)

    def test_a_terminal_taking_utf_8_keeps_the_glyphs(self):
        text = self.scan_on(1)
        self.assertIn("7\u00c78 is at position 385 ".encode(), text)  # byte 0x80
        self.assertIn("7\u25a08 is at position 763 ".encode(), text)  # byte 0xFE
        self.assertEqual(text.count(b"7?8 is at position"), 1)  # byte 63 alone


class DotsThroughSizeChangesTest(TerminalTest):
    """Dgpack's row of dots while the window changes size: by hand (80 x 25, 100 x 30 and
    back), in storms down to 2 columns, and with panes split off and killed; in storms
    through windows of a few rows beside the control, harness/dotswriter.py. After each
    change the dots go on where the terminal left them or their old row is erased: every
    row from the command on is checked, the title rows as written, at most one row of dots,
    every line whole."""

    def convert_under(self, change, seed, settled=10, command="Dgpack"):
        """Dgpack from a named pipe a piece at a time, `change(piece, rng)` after each piece
        but the last `settled`; those come after the window is back at 80 x 25, so that the
        dots go on once the program has been told of the last change. `command` may be the
        control instead, under the same changes; returns the rows of the history and the
        number of digits."""
        digits = many_digits(200_000, seed)
        source = numbered(digits)
        pieces = 40
        share = len(source) // pieces + 1
        self.fresh_terminal()
        if (self.dir / "digits.txt").exists():
            (self.dir / "digits.txt").unlink()
        fifo = Fifo(self.dir / "digits.txt")
        self.addCleanup(fifo.close)
        # From the window's bottom row, as in a shell used for a while. Started high in a
        # window, the row of dots has blank rows below it, and tmux, narrowing the window,
        # moves the rows above the cursor into its scrollback, where nothing can erase them.
        self.term.type("seq 1 40")
        self.term.wait_rows(lambda r: r[-2:] == ["40", "$"], "the prompt at the bottom")
        self.term.type(command)
        self.term.wait_for(r"^Converting digits\.txt")
        rng = random.Random(seed)
        for piece in range(pieces):
            fifo.feed(source[piece * share:(piece + 1) * share])
            if piece < pieces - settled:
                change(piece, rng)
            elif piece == pieces - settled:
                self.term.cmd("kill-pane", "-a")
                self.term.resize(80, 25)
            time.sleep(rng.uniform(0.01, 0.05) if piece < pieces - settled else 0.06)
        fifo.close()
        # The shell's prompt after the closing line: a slow build may not have ended yet.
        self.term.wait_rows(lambda r: [x for x in r if x][-2:] == ["Returning to system.", "$"],
                            "the shell's prompt after the closing line")
        if command == "Dgpack":
            self.assertEqual(self.dir.read("digits.dat"), digits)
        return self.term.history(), len(digits)

    def assertRowsTrue(self, rows, count):
        while rows and not rows[-1]:
            rows.pop()
        at = rows.index("$ Dgpack")
        head = ["$ Dgpack", "Dgpack v1.0a", "Converting digits.txt to digits.dat:"]
        self.assertEqual(rows[at:at + 3], head, "the title rows written over")
        end = rows.index("Conversion complete.", at)
        between = rows[at + 3:end]
        self.assertLessEqual(len(between), 1, f"rows of dots left behind: {between}")
        self.assertTrue(all(set(row) <= {"."} for row in between), between)
        self.assertEqual(rows[end:], ["Conversion complete.", f"Converted {count} digits.",
                                      "Returning to system.", "$"])

    def test_no_row_of_dots_left_behind(self):
        for run in range(max(1, RUNS // 2)):
            changes = sorted(random.Random(run).sample(range(5, 30), 4))

            def by_hand(piece, rng):
                if piece in changes:
                    self.term.resize(*((100, 30) if changes.index(piece) % 2 == 0 else (80, 25)))
            with self.subTest(run=run):
                self.assertRowsTrue(*self.convert_under(by_hand, run))

    def test_storm_down_to_two_columns(self):
        # Windows of 10 rows and more hold the 8 rows that 16 dots take at 2 columns; in
        # fewer, tmux moves those the window cannot hold into its scrollback.
        sizes = [(w, h) for w in (2, 3, 4, 5, 7, 10, 17, 30, 40, 60, 80, 120, 200)
                 for h in (10, 25, 40)]

        def storm(piece, rng):
            width, height = rng.choice(sizes)
            self.term.cmd("resize-window", "-x", str(width), "-y", str(height))
        for run in range(RUNS):
            with self.subTest(run=run):
                self.assertRowsTrue(*self.convert_under(storm, 100 + run))

    def test_panes_split_and_killed(self):
        operations = [["split-window", "-d", "-h"], ["split-window", "-d", "-v"],
                      ["kill-pane", "-a"]]

        def split(piece, rng):
            operation = rng.choice(operations)
            # Panes of 10 rows and more, as in the storm; as narrow as tmux splits them.
            if operation[-1] == "-v" and int(self.term.display("#{pane_height}")) < 21:
                operation = operations[-1]
            try:
                self.term.cmd(*operation)
            except AssertionError:  # no room left for another pane
                self.term.cmd("kill-pane", "-a")
        for run in range(max(1, RUNS // 2)):
            with self.subTest(run=run):
                self.assertRowsTrue(*self.convert_under(split, 200 + run))

    def test_storm_in_windows_of_a_few_rows(self):
        # In windows of 1 to 9 rows tmux moves the rows above the cursor into its
        # scrollback, where no program can erase them: rows of dots, or parts of them, may
        # stay there. The control, a plain writer of the same bytes under the same storm,
        # shows which lines tmux itself keeps; Dgpack shows each of those whole, once and
        # in its place, and never writes a dot into the title rows.
        sizes = [(w, h) for w in (1, 2, 3, 5, 10, 17, 40, 80, 200) for h in range(1, 10)]

        def storm(piece, rng):
            width, height = rng.choice(sizes)
            self.term.cmd("resize-window", "-x", str(width), "-y", str(height))
        control = f"{shlex.quote(sys.executable)} {shlex.quote(DOTS_CONTROL)}"
        for run in range(RUNS):
            with self.subTest(run=run):
                rows, count = self.convert_under(storm, 300 + run)
                kept = self.lines_kept(rows, count)
                shown = self.lines_kept(*self.convert_under(storm, 300 + run, command=control))
                lost = [line for line, whole in shown.items() if not whole]
                print(f"\nrun {run}: the control lost or broke {lost or 'no line'}; rows with"
                      f" dots left: Dgpack {kept['rows with dots']}, the control"
                      f" {shown['rows with dots']}", file=sys.stderr)
                for line, whole in shown.items():
                    if whole is True:
                        self.assertIs(kept[line], True, f"{line}: Dgpack's rows {rows}")
                self.assertTrue(kept["only dots and blanks between"], rows)
                # Dgpack's own erases reach every dot of its row, wrapped or not.
                self.assertEqual(rows.count("Conversion complete."), 1, rows)

    @staticmethod
    def lines_kept(rows, count):
        """Which of the lines a conversion writes the history shows whole, once and in place,
        whether only dots and blanks lie between the title rows and the closing lines, and
        how many rows with dots. A line may follow dots on its row: a backspace in column 1
        (tmux) does not reach the row above, so a plain writer's erases stop there."""
        while rows and not rows[-1]:
            rows.pop()
        head = ["Dgpack v1.0a", "Converting digits.txt to digits.dat:"]
        tail = ["Conversion complete.", f"Converted {count} digits.", "Returning to system."]
        ends = [at for at, row in enumerate(rows) if row.lstrip(". ") == tail[0]]
        kept = {line: rows.count(line) == 1 for line in head + tail[1:]}
        kept[tail[0]] = len(ends) == 1
        starts = [at for at, row in enumerate(rows) if row == head[0]]
        if len(ends) != 1 or len(starts) != 1:
            return {**kept, "only dots and blanks between": False, "rows with dots": None}
        start, end = starts[0], ends[0]
        kept["title rows"] = rows[start:start + 2] == head
        kept["closing lines"] = rows[end + 1:] == tail[1:] + ["$"]
        between = rows[start + 2:end + 1]
        between[-1] = between[-1][:-len(tail[0])]
        kept["only dots and blanks between"] = all(set(row) <= {".", " "} for row in between)
        kept["rows with dots"] = sum(1 for row in between if row.strip())
        return kept

if __name__ == "__main__":
    unittest.main()
