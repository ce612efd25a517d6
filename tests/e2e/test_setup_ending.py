"""An ending signal inside the screen set-up: the terminal plays one whose cursor answers never
follow the set-up's moves (as while a window is resized at the start), so the set-up asks
again and again, and SIGTERM or SIGHUP comes while a question waits for its answer. Whichever
of the set-up's bytes have gone out, the terminal is given back whole."""

import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import termios
import time

from harness.programs import IS_ROOT, TIMEOUT, UNPRIVILEGED, base_environment, program
from harness.workdir import ProgramTest

ASK = b"\x1b[6n"
CORNER = b"\x1b[9999;9999H"
REGION = re.compile(rb"\x1b\[(\d*;\d*)?r")
CURSOR = re.compile(rb"\x1b\[\?25([hl])")
WRAP = re.compile(rb"\x1b\[\?7([hl])")


def last_setting(pattern, seen, default):
    found = pattern.findall(seen)
    return found[-1] if found else default


class AnsweringTerminal:
    """The master side: every question asked is answered, the cursor on the bottom row in
    column 1 or 2 by turns and the far corner at the window's size, until question `hold`
    (counted from 0), which is left unanswered."""

    def __init__(self, master, rows, columns, hold):
        self.master, self.rows, self.columns, self.hold = master, rows, columns, hold
        self.seen = b""
        self.answered = 0
        self.places = 0

    def read(self, seconds):
        ready = select.select([self.master], [], [], seconds)[0]
        if not ready:
            return False
        try:
            self.seen += os.read(self.master, 65536)
        except OSError:
            return False
        return True

    def held(self):
        """Answers what is asked; True once the held question has come."""
        while self.seen.count(ASK) > self.answered:
            if self.answered == self.hold:
                return True
            at = -1
            for _ in range(self.answered + 1):
                at = self.seen.find(ASK, at + 1)
            corner = self.seen.rfind(CORNER, 0, at) > self.seen.rfind(ASK, 0, at)
            # the place moving between a question and the next, so no try holds
            answer = (self.rows, self.columns) if corner else (self.rows, 1 + self.places % 2)
            self.places += not corner
            os.write(self.master, b"\x1b[%d;%dR" % answer)
            self.answered += 1
        return False


class SetUpEndingTest(ProgramTest):
    def run_held(self, args, rows, columns, hold, ending):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        before = termios.tcgetattr(slave)
        ids = {}
        if IS_ROOT:
            uid, gid = UNPRIVILEGED
            ids = {"user": uid, "group": gid, "extra_groups": []}
        child = subprocess.Popen(
            [str(a) for a in args], cwd=self.dir.path, stdin=slave, stdout=slave,
            stderr=subprocess.DEVNULL, env=base_environment({"TERM": "screen"}),
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0), **ids)
        self.addCleanup(child.wait)
        self.addCleanup(child.kill)
        terminal = AnsweringTerminal(master, rows, columns, hold)
        deadline = time.monotonic() + TIMEOUT
        while not terminal.held():
            self.assertLess(time.monotonic(), deadline, "the question never came")
            self.assertIsNone(child.poll(), f"ended before question {hold}: {terminal.seen!r}")
            terminal.read(0.05)
        child.send_signal(ending)
        status = child.wait(TIMEOUT)
        while terminal.read(0.05):
            pass
        return status, terminal.seen, termios.tcgetattr(slave) == before

    def test_ending_while_a_set_up_question_waits(self):
        programs = [[program("Dgpack")], [program("Dgfinder"), "9"]]
        # the window, the question left unanswered (0 and 1: the first try's place and
        # corner, 2 and 3: its check after the scroll region, 4 on: the tries again)
        cases = [(25, 80, hold) for hold in (0, 1, 2, 3, 4, 7, 12)] + \
            [(1, 3, hold) for hold in (1, 2, 5)]
        for args in programs:
            for rows, columns, hold in cases:
                for ending in (signal.SIGTERM, signal.SIGHUP):
                    with self.subTest(args[0].name, size=(rows, columns), hold=hold,
                                      ending=ending.name):
                        self.fresh_dir()
                        self.dir.write("digits.txt", b"00001 0123456789\r\n")
                        self.dir.write("digits.dat", b"0123456789" * 10)
                        status, seen, kept = self.run_held(args, rows, columns, hold, ending)
                        self.assertEqual(status, -ending)
                        self.assertIn(last_setting(REGION, seen, b""), (b"", b";"), seen)
                        self.assertEqual(last_setting(CURSOR, seen, b"h"), b"h", seen)
                        self.assertEqual(last_setting(WRAP, seen, b"h"), b"h", seen)
                        self.assertTrue(kept, "the terminal's settings were not put back")


if __name__ == "__main__":
    import unittest

    unittest.main()
