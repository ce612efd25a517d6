"""Both programs on a terminal that is not still while they run: stops and continues,
size changes, a stopped output, signals ignored at start, and database bytes that must
never act on the terminal."""

import fcntl
import os
import pty
import re
import select
import signal
import subprocess
import termios
import time
import tty
import unittest

from harness.data import numbered, random_digits
from harness.fifo import Fifo
from harness.finder import (ASK, ENTER, HIT_LABEL, FinderTerminalTest, header, hit_line, title,
                            typed)
from harness.programs import TIMEOUT, base_environment, program
from harness.screen import check_hit_lines, squeezed
from harness.stream import Stream
from harness.tmux import TerminalTest
from harness.workdir import ProgramTest

PROMPT_ROW = "Enter digit sequence? "
STOPPED = r"Stopped"


def ended(rows):
    """The program's last line, and the shell's prompt below it."""
    return "Returning to system." in rows and "$" in rows[rows.index("Returning to system."):]


def last_index(rows, row):
    return len(rows) - 1 - rows[::-1].index(row)


class ConverterEventsTest(TerminalTest):
    """Dgpack reading digits.txt from a named pipe, so that it waits where the test wants."""

    def setUp(self):
        super().setUp()
        self.source = Fifo(self.dir / "digits.txt")
        self.addCleanup(self.source.close)
        self.clear()

    def start(self, command="Dgpack"):
        self.source.feed(numbered(b"1" * 3000))
        self.term.type(command)
        self.term.wait_for(r"^Converting digits\.txt to digits\.dat:$")

    def finish(self):
        self.source.feed(numbered(b"2" * 3000))
        self.source.close()
        rows = self.term.wait_rows(ended, "the end")
        at = rows.index("Conversion complete.")
        self.assertEqual(rows[at:at + 4], ["Conversion complete.", "Converted 6000 digits.",
                                           "Returning to system.", "$"])
        self.assertEqual(self.dir.read("digits.dat"), b"1" * 3000 + b"2" * 3000)
        return rows

    def test_resize(self):
        # Started on the bottom row; the taller window brings rows of the history back.
        self.term.type("seq 1 30")
        self.term.wait_rows(lambda r: r[23:] == ["30", "$"], "the prompt at the bottom")
        self.start()
        self.term.resize(100, 40)
        self.term.settle()
        rows = self.finish()
        at = rows.index("Conversion complete.")
        self.assertEqual(rows[at - 3:at], ["$ Dgpack", "Dgpack v1.0a",
                                           "Converting digits.txt to digits.dat:"])
        # The whole taller window scrolls again, its last row kept for the shell.
        self.term.type("seq 1 50")
        rows = self.term.wait_rows(lambda r: r[38:40] == ["50", "$"], "50 and the prompt")
        self.assertEqual(rows[:38], [str(n) for n in range(12, 50)])

    def test_background_then_foreground(self):
        self.start()
        self.term.keys("C-z")
        self.term.wait_for(STOPPED)
        self.term.type("bg")
        self.term.type("echo between")
        rows = self.term.wait_rows(lambda r: "between" in r, "the shell's echo")
        at = rows.index("between")
        self.assertEqual(rows[at - 1], "$ echo between")
        # Nothing of the program's moved the shell's cursor or wrote among its lines.
        rows = self.term.wait_rows(lambda r: any(x == "$" for x in r[at + 1:]), "the prompt")
        self.term.settle()
        column, row, _ = self.term.cursor()
        self.assertEqual((column, rows[row - 1]), (3, "$"))
        self.assertEqual([x for x in rows[at + 1:row - 1] if not x.startswith("[1]")], [])
        self.term.type("fg")
        self.term.wait_for(r"^\$ fg$")
        rows = self.finish()
        self.assertLess(rows.index("between"), rows.index("Conversion complete."))
        self.assertTerminalGivenBack()

    def test_sigterm_with_output_stopped(self):
        self.start("sh -c 'echo $$ >pid; exec Dgpack'; echo status=$?")
        pid = int((self.dir / "pid").read_text())
        self.term.keys("C-s")  # XOFF: the terminal takes no more output
        self.term.settle()
        self.source.feed(numbered(b"3" * 9000))  # dots to write, which now wait
        self.source.wait_taken()
        os.kill(pid, signal.SIGTERM)
        rows = self.term.wait_rows(lambda r: any(x.startswith("status=") for x in r),
                                   "the exit status")
        self.assertIn("status=143", rows)  # ended by the signal itself
        self.assertTerminalGivenBack()


class BusyScanTest(FinderTerminalTest):
    """A scan that writes as fast as the terminal takes it: every hit a line."""

    HITS = 200_000

    def setUp(self):
        super().setUp()
        self.database(b"1" * self.HITS)

    def assertEveryHitLine(self):
        self.term.wait_for(r"^Returning to system\.$")
        lines = [r for r in self.term.history() if "is at pos" in r]
        self.assertEqual([r for r in lines if not re.fullmatch("1" + HIT_LABEL.decode() + r" \d+", r)], [])
        self.assertEqual([int(r.split()[-1]) for r in lines], list(range(1, self.HITS + 1)))
        self.assertIn(f"{self.HITS} digit sequences found.", self.term.rows())

    def start(self):
        self.clear()
        self.term.cmd("clear-history")
        self.term.type("sh -c 'echo $$ >pid; exec Dgfinder 1'")
        self.term.wait_for(HIT_LABEL.decode())
        return int((self.dir / "pid").read_text())

    def test_stop_and_continue_keep_every_hit_line(self):
        for way in ("suspend key", "SIGTSTP"):
            with self.subTest(way):
                # A stop that comes as the scan ends finds no program: a suspend key typed
                # then stays in the terminal, to be read by the next shell command.
                self.fresh_terminal()
                pid = self.start()
                stops = 0
                for _ in range(3):
                    if way == "suspend key":
                        self.term.keys("C-z")
                    else:
                        try:
                            os.kill(pid, signal.SIGTSTP)
                        except ProcessLookupError:
                            pass  # ended: its last line is on the screen
                    screen = self.term.wait_for(r"Stopped|^Returning to system\.$")
                    if "Stopped" not in screen:
                        break
                    stops += 1
                    self.term.type("fg")
                    # Running again: the hit lines push the shell's lines out.
                    self.term.wait_rows(lambda r: not any("Stopped" in x for x in r)
                                        or "Returning to system." in r, "the scan going on")
                self.assertGreaterEqual(stops, 1)
                self.assertEveryHitLine()

    def test_size_changes_keep_every_hit_line(self):
        # The scan's keys come from a named pipe a share at a time, so that every change
        # comes while the scan runs, writing or waiting for its next keys, and none as
        # it ends.
        keys = Fifo(self.dir / "keys")
        self.addCleanup(keys.close)
        share = self.HITS // 4
        keys.feed(b"\0" * share)
        self.clear()
        self.term.cmd("clear-history")
        self.term.type("Dgfinder 1 < keys")
        self.term.wait_for(HIT_LABEL.decode())
        for width, height in ((100, 40), (60, 20), (80, 25)):
            self.term.resize(width, height)
            keys.feed(b"\0" * share)
            # The next change once the scan has gone on in this size.
            seen = self.last_hit()
            self.term.wait_rows(lambda r: self.last_hit(r) > seen or "Returning to system." in r,
                                "the scan going on")
        self.assertEveryHitLine()

    def last_hit(self, rows=None):
        found = [int(r.split()[-1]) for r in rows or self.term.rows()
                 if re.fullmatch("1" + HIT_LABEL.decode() + r" \d+", r)]
        return max(found, default=0)


class FinderEventsTest(FinderTerminalTest):
    DB = b"4512163792008224657572452110664285199118392902828905901969807538217802351952"

    def setUp(self):
        super().setUp()
        self.database(self.DB)
        self.clear()

    def start_prompt(self, command="Dgfinder"):
        self.term.type(command)
        self.term.wait_for(r"^Enter digit sequence\?$")
        self.term.keys("-l", "12")
        self.term.wait_for(r"^Enter digit sequence\? 12$")

    def finish_query(self, typed="3"):
        if typed:
            self.term.keys("-l", typed)
        self.term.keys("Enter")
        rows = self.term.wait_rows(lambda r: "Returning to system." in r, "the end")
        at = last_index(rows, PROMPT_ROW + "123")
        self.assertEqual(rows[at + 1:at + 3], [f"Searching {len(self.DB)} digits.",
                                               "Searching for: 123"])
        return rows

    def test_stop_and_continue_at_the_prompt(self):
        for way in ("suspend key", "SIGTSTP"):
            with self.subTest(way):
                self.clear()
                self.start_prompt("sh -c 'echo $$ >pid; exec Dgfinder'")
                if way == "suspend key":
                    self.term.keys("C-z")
                else:
                    os.kill(int((self.dir / "pid").read_text()), signal.SIGTSTP)
                self.term.wait_for(STOPPED)
                # A key typed right behind the shell's command is kept, not taken for
                # part of the cursor answer.
                self.term.keys("fg", "Enter", "3")
                # The prompt and the typed line again, below what the shell wrote.
                rows = self.term.wait_rows(
                    lambda r: "$ fg" in r and PROMPT_ROW + "123" in r[r.index("$ fg"):],
                    "the prompt drawn again")
                at = last_index(rows, PROMPT_ROW + "123")
                self.assertGreater(at, rows.index("$ fg"))
                self.assertEqual(self.term.cursor(), (len(PROMPT_ROW) + 4, at + 1, True))
                self.finish_query(typed="")

    def test_resize_at_the_prompt(self):
        # Started on the bottom row; the taller window brings rows of the history back.
        self.term.type("seq 1 30")
        self.term.wait_rows(lambda r: r[23:] == ["30", "$"], "the prompt at the bottom")
        self.start_prompt()
        self.term.resize(100, 40)
        self.term.settle()
        self.term.wait_for(r"^Enter digit sequence\? 12$")
        rows = self.finish_query()
        self.assertEqual([r for r in rows if r.startswith("Enter")], [PROMPT_ROW + "123"])

    def test_resize_during_a_scan(self):
        keys = Fifo(self.dir / "keys")
        self.addCleanup(keys.close)
        keys.feed(b"\0" * 10)
        self.term.type("Dgfinder 1 < keys")
        self.term.wait_for("^%s$" % hit_line("1", 3, row=True))
        self.term.resize(100, 40)
        self.term.settle()
        keys.feed(b"\0" * 40 + b"\x1b")
        rows = self.term.wait_rows(ended, "the end")
        at = rows.index("Returning to system.")
        hits = [p for p in range(1, 51) if self.DB[p - 1] == ord("1")]
        self.assertEqual(rows[at - 2:at + 2], [f"{len(hits)} digit sequences found.",
                                               "Searched 51 digits.", "Returning to system.", "$"])
        self.assertEqual([r for r in rows if "is at" in r],
                         [hit_line("1", p, row=True) for p in hits])

    def test_narrow_window_keeps_every_hit_line(self):
        # The window narrows below the hit lines' length while the scan waits for its next
        # keys: however the lines are broken from then on, each is on the terminal once.
        self.database(b"1" * 600)
        keys = Fifo(self.dir / "keys")
        self.addCleanup(keys.close)
        keys.feed(b"\0" * 200)
        self.term.type("Dgfinder 1 < keys")
        self.term.wait_for("^%s$" % hit_line("1", 200, row=True))
        self.term.resize(13, 25)
        keys.feed(b"\0" * 400)
        self.term.wait_rows(lambda r: "Returningtosystem." in squeezed("".join(r)), "the end")
        scrollback = self.term.scrollback()
        check_hit_lines(scrollback, [hit_line("1", p, row=True) for p in range(1, 601)])
        self.assertIn("600digitsequencesfound.Searched600digits.Returningtosystem.",
                      squeezed(scrollback))

    def test_waiting_scan_shows_its_progress(self):
        # The scan waits for its next key from a named pipe: what it wrote is on the screen.
        self.database(random_digits(100_000))
        keys = Fifo(self.dir / "keys")
        self.addCleanup(keys.close)
        keys.feed(b"\0" * 3000)
        self.term.type("Dgfinder 99999999 < keys")
        self.term.wait_for(r"^Press <esc> to quit\.\n\.\.$")
        self.assertTrue(self.term.cursor()[2])
        keys.feed(b"\x1b")
        self.term.wait_for(r"^Searched 3001 digits\.$")

    def test_break_from_input_not_a_terminal(self):
        self.dir.write("in", b"12\x03")
        self.term.type("Dgfinder < in; echo rc=$?")
        self.term.wait_for(r"rc=0")
        self.assertIn(PROMPT_ROW + "12*Break*rc=0", self.term.rows())

    def test_tall_line_in_a_small_window(self):
        self.term.resize(40, 7)
        self.term.settle()
        self.term.type("clear")
        self.term.type("Dgfinder")
        self.term.wait_for(r"^Enter digit sequence\?$")
        digits = (b"0123456789" * 23).decode()
        self.term.keys("-l", digits)
        line = PROMPT_ROW + digits
        expected = [line[i:i + 40] for i in range(40, len(line), 40)]
        # The digits repeat every 10 and a row is 40: only the whole window tells the line's end.
        self.term.wait_rows(lambda r: r[:6] == expected, "the end of the line")
        self.assertEqual(self.term.cursor(), (len(line) % 40 + 1, 6, True))
        # Home: the window follows the cursor back to the line's first row, and End again.
        self.term.keys("Home")
        rows = self.term.wait_rows(lambda r: r[0] == line[:40], "the start of the line")
        self.assertEqual(rows[:6], [line[i:i + 40] for i in range(0, 240, 40)])
        self.assertEqual(self.term.cursor(), (len(PROMPT_ROW) + 1, 1, True))
        self.term.keys("End")
        rows = self.term.wait_rows(lambda r: r[5] == expected[-1], "the end of the line again")
        self.assertEqual(rows[:6], expected)
        self.term.keys("Escape")
        rows = self.term.wait_rows(lambda r: r[0] == PROMPT_ROW.rstrip(), "the empty line")
        self.assertEqual(rows[1:7], [""] * 6)
        self.assertEqual(self.term.cursor(), (len(PROMPT_ROW) + 1, 1, True))
        self.term.keys("-l", "5")
        self.term.keys("Enter")
        self.term.wait_for(r"^Returning to system\.$")
        self.assertIn(PROMPT_ROW + "5", self.term.history())


class DumbTerminalTest(FinderTerminalTest):
    def test_database_bytes_never_act_on_the_terminal(self):
        cases = [
            ("scroll region", b"\x1b[1;3r", "\u2190[1;3r"),
            ("hidden cursor", b"\x1b[?25l", "\u2190[?25l"),
            ("reset", b"\x1bc", "\u2190c"),
            ("bell and high byte", b"\x07\xe9", "\u2022\u0398"),
        ]
        for name, sequence, shown in cases:
            with self.subTest(name):
                self.clear()
                self.database(b"1" + sequence)
                query = "1" + "?" * len(sequence)
                self.term.type(f"TERM=dumb Dgfinder '{query}' </dev/zero")
                rows = self.term.wait_rows(lambda r: "Returning to system." in r, "the end")
                self.assertIn(hit_line("1" + shown, 1, row=True), rows)
                self.assertTrue(self.term.cursor()[2], "cursor hidden")
                self.assertTerminalGivenBack()


class SignalIgnoredAtStartTest(ProgramTest):
    def test_ignored_signal_stays_ignored(self):
        for number in (signal.SIGHUP, signal.SIGTERM):
            with self.subTest(signal.Signals(number).name):
                self.fresh_dir()
                source = Fifo(self.dir / "digits.txt")
                self.addCleanup(source.close)
                source.feed(numbered(b"7" * 3000))

                def ignore(n=number):
                    signal.signal(n, signal.SIG_IGN)

                child = subprocess.Popen([str(program("Dgpack"))], cwd=self.dir.path,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, env=base_environment(),
                                         preexec_fn=ignore)
                self.addCleanup(child.kill)
                read_until(child.stdout, b"Converting digits.txt to digits.dat:")
                child.send_signal(number)
                source.feed(numbered(b"8" * 3000))
                source.close()
                out, _ = child.communicate(timeout=TIMEOUT)
                self.assertEqual(child.returncode, 0)
                self.assertIn(b"Converted 6000 digits.", out)
                self.assertEqual(self.dir.read("digits.dat"), b"7" * 3000 + b"8" * 3000)


def read_until(stream, wanted, timeout=TIMEOUT):
    """Reads from a pipe or terminal (a file or a descriptor) until `wanted` has come;
    returns all that was read."""
    fd = stream if isinstance(stream, int) else stream.fileno()
    got = b""
    deadline = time.monotonic() + timeout
    while wanted not in got:
        left = deadline - time.monotonic()
        ready, _, _ = select.select([fd], [], [], max(0, left))
        if not ready:
            raise AssertionError(f"{wanted!r} not written; got {got!r}")
        chunk = os.read(fd, 65536)
        if not chunk:
            raise AssertionError(f"{wanted!r} not written before the end; got {got!r}")
        got += chunk
    return got


class OutputBeforeWaitTest(ProgramTest):
    def test_output_handed_on_before_waiting(self):
        # The program waits for its next key from a named pipe: everything so far is
        # in the stream, and a SIGTERM now loses none of it.
        db = b"1" * 5
        hit = header(Stream(), len(db), b"1").bytes() + hit_line(b"1", 1)
        cases = [
            ("in the scan", ["1"], b"\0", title().bytes() + hit),
            ("after the prompt's Enter", [], b"1\r\0",
             typed(title().item(ENTER).item(ASK), b"1").bytes() + hit),
        ]
        for name, args, keys_fed, expected in cases:
            with self.subTest(name):
                self.fresh_dir()
                self.dir.write("digits.dat", db)
                keys = Fifo(self.dir / "keys")
                self.addCleanup(keys.close)
                keys.feed(keys_fed)
                with open(self.dir / "keys", "rb") as stdin:
                    child = subprocess.Popen([str(program("Dgfinder")), *args],
                                             cwd=self.dir.path, stdin=stdin,
                                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                             env=base_environment())
                self.addCleanup(child.kill)
                got = read_until(child.stdout, expected)
                child.terminate()
                out, _ = child.communicate(timeout=TIMEOUT)
                self.assertEqual(got + out, expected)
                self.assertEqual(child.returncode, -signal.SIGTERM)


class LateCursorAnswerTest(ProgramTest):
    def test_late_answer_never_reaches_the_shell(self):
        # A terminal that answers the position question after the time-out, while the
        # program runs: the answer is taken off before the program ends, also when that
        # is long after the question. digits.txt is a named pipe, so the program runs on
        # until the answer has reached the terminal's input.
        answer = b"\x1b[5;1R"
        for ends_after in (0, 1.5):  # seconds after the question, at the least
            with self.subTest(ends_after=ends_after):
                self.fresh_dir()
                source = Fifo(self.dir / "digits.txt")
                self.addCleanup(source.close)
                master, slave = pty.openpty()
                self.addCleanup(os.close, master)
                self.addCleanup(os.close, slave)
                tty.setraw(slave)  # so that an answer left over is readable as it is
                child = subprocess.Popen([str(program("Dgpack"))], cwd=self.dir.path,
                                         stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                         env=base_environment({"TERM": "screen"}))
                self.addCleanup(child.kill)
                read_until(master, b"\x1b[6n")
                asked = time.monotonic()
                time.sleep(0.7)  # beyond the program's wait for the answer
                os.write(master, answer)
                self.assertTrue(wait_for(lambda: unread(slave) >= len(answer)))
                time.sleep(max(0.0, asked + ends_after - time.monotonic()))
                source.feed(numbered(b"5" * 100))
                source.close()
                deadline = time.monotonic() + TIMEOUT
                while child.poll() is None and time.monotonic() < deadline:
                    if select.select([master], [], [], 0.05)[0]:
                        os.read(master, 4096)
                self.assertEqual(child.poll(), 0)
                # What the terminal still holds for the next reader: the shell.
                left = os.read(slave, 100) if select.select([slave], [], [], 0.5)[0] else b""
                self.assertEqual(left, b"")


def unread(fd):
    """The bytes waiting to be read from a terminal."""
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, bytes(4)), "little")


def wait_for(condition, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True

if __name__ == "__main__":
    unittest.main()
