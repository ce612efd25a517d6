"""Endings on a terminal that is not the program's alone: a pager that set its own
settings, a terminal that reads nothing at SIGTERM, and an unreadable standard input."""

import fcntl
import os
import pty
import select
import signal
import subprocess
import termios
import time
import unittest

from harness.programs import TIMEOUT, base_environment, program, wait_until
from harness.workdir import ProgramTest


def controlling(slave):
    def setup():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    return setup


class LiveEndingsTest(ProgramTest):
    def test_settings_put_back_only_where_ours_still_stand(self):
        # `Dgfinder 1 | less`: the pager has switched the terminal to its own mode
        # before Dgfinder starts, and puts the real one back when it quits, while the
        # scan still runs.
        self.dir.write("digits.dat", b"1" * 300_000)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        real = termios.tcgetattr(slave)
        pager = termios.tcgetattr(slave)
        pager[3] &= ~(termios.ICANON | termios.ECHO)
        termios.tcsetattr(slave, termios.TCSANOW, pager)
        child = subprocess.Popen([program("Dgfinder"), "1"], cwd=self.dir.path, stdin=slave,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 env=base_environment(), preexec_fn=controlling(slave))
        try:
            # Dgfinder's keyboard mode: the signal keys off. Its output waits in the pipe.
            wait_until(lambda: not termios.tcgetattr(slave)[3] & termios.ISIG,
                       "the keyboard mode never set")
            termios.tcsetattr(slave, termios.TCSANOW, real)  # the pager quits
            out = child.stdout.read()
            child.stdout.close()
            self.assertEqual(child.wait(TIMEOUT), 0)
        finally:
            child.kill()
            child.wait()
        self.assertIn(b"300000 digit sequences found.", out)
        now = termios.tcgetattr(slave)
        os.close(slave)
        self.assertEqual(now[3] & (termios.ICANON | termios.ECHO | termios.ISIG),
                         real[3] & (termios.ICANON | termios.ECHO | termios.ISIG),
                         "the pager's put-back settings overwritten")

    def test_sigterm_while_the_terminal_reads_nothing(self):
        # A stalled link: nothing reads the terminal, whose queue is full when SIGTERM
        # comes. The pending output is discarded and the restore bytes go out after it.
        self.dir.write("digits.dat", b"1" * 2_000_000)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        env = base_environment({"TERM": "xterm"})
        with open("/dev/zero", "rb") as zero:
            child = subprocess.Popen([program("Dgfinder"), "1"], cwd=self.dir.path, stdin=zero,
                                     stdout=slave, stderr=subprocess.DEVNULL, env=env,
                                     preexec_fn=controlling(slave))
        os.close(slave)
        try:
            time.sleep(1.5)  # the unanswered cursor question, then a full queue
            os.kill(child.pid, signal.SIGTERM)
            started = time.monotonic()
            status = child.wait(TIMEOUT)
            ended = time.monotonic() - started
        finally:
            child.kill()
            child.wait()
        self.assertEqual(status, -signal.SIGTERM)
        self.assertLess(ended, 2.0)
        data = b""
        while select.select([master], [], [], 0.2)[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        tail = data[data.rfind(b"\x18"):]  # from the CAN that begins the restore bytes
        for restore in (b"\x1b[r", b"\x1b[?7h", b"\x1b[0m", b"\x1b[?25h"):
            self.assertIn(restore, tail)
        # The cursor at the start of a fresh row for the shell's message: a move to
        # column 1 of a row nothing was drawn on, or a line end after the move.
        self.assertRegex(tail, rb"\x1b\[[0-9]+;1H|\r\n")

    def test_unreadable_standard_input_is_a_failed_read(self):
        # As nohup leaves it: standard input open for writing only (EBADF on a read).
        self.dir.write("digits.dat", b"0123456789" * 100)
        with open(os.devnull, "wb") as unreadable:
            for args in (["12345"], []):
                with self.subTest(args=args):
                    done = subprocess.run([program("Dgfinder"), *args], cwd=self.dir.path,
                                          stdin=unreadable, capture_output=True,
                                          env=base_environment(), timeout=TIMEOUT)
                    self.assertEqual(done.returncode, 0)
                    self.assertIn(b"Fatal error; 57 \r\n", done.stdout)


if __name__ == "__main__":
    unittest.main()
