"""An xterm under an X server of its own (Xvfb), running sh with the prompt "$ " in the
test's folder. The test writes to the xterm's terminal as a program would: the window
resize request (CSI 8 ; rows ; columns t, with window operations allowed), and the media
copy of every page (CSI ? 11 i), which hands the scrolled-out rows and the screen as text
to the printer command, a file here. Keys are put into the terminal's input directly.
"""

import fcntl
import os
import shlex
import shutil
import subprocess
import termios
import time
from pathlib import Path

from harness.programs import BIN, TIMEOUT

def missing():
    """The tools the driver needs that are not installed."""
    return [tool for tool in ("Xvfb", "xterm") if shutil.which(tool) is None]


class Xterm:
    """An 80 x 25 xterm whose shell runs `command` (a line for sh) in `cwd`."""

    def __init__(self, cwd, command):
        self.cwd = cwd
        self.processes = []
        # The X server picks a free display and tells its number on a pipe.
        reader, writer = os.pipe()
        try:
            self.processes.append(subprocess.Popen(
                ["Xvfb", "-displayfd", str(writer), "-screen", "0", "2400x1600x24",
                 "-nolisten", "tcp"], pass_fds=[writer], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            os.close(writer)
            writer = None
            with os.fdopen(reader, "rb") as told:
                reader = None
                number = told.readline().strip()
        finally:
            for fd in (reader, writer):
                if fd is not None:
                    os.close(fd)
        if not number:
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number.decode()
        self.printed = Path(cwd) / ".printed"
        tty_file = Path(cwd) / ".tty"
        tty_file.unlink(missing_ok=True)
        variables = {"PATH": f"{BIN}:/usr/bin:/bin", "HOME": str(cwd), "TERM": "xterm",
                     "PS1": "$ ", "LC_ALL": "C"}
        shell = f"tty >{shlex.quote(str(tty_file))}; {command}; exec sh"
        resources = ["allowWindowOps: true", "printAttributes: 0", "saveLines: 100000",
                     f"printerCommand: cat >>{shlex.quote(str(self.printed))}"]
        args = ["xterm", "-display", self.display, "-geometry", "80x25+0+0"]
        for resource in resources:
            args += ["-xrm", "XTerm*" + resource]
        environment = {"PATH": variables["PATH"], "HOME": str(cwd), "DISPLAY": self.display}
        args += ["-e", "env", "-i", *(f"{k}={v}" for k, v in variables.items()), "sh", "-c", shell]
        xterm = subprocess.Popen(args, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(xterm)
        if not self._wait(lambda: tty_file.exists() or xterm.poll() is not None, TIMEOUT) \
                or xterm.poll() is not None:
            self.kill()
            raise AssertionError("xterm did not start")
        self._wait(lambda: tty_file.read_text().strip())
        self.tty = tty_file.read_text().strip()

    @staticmethod
    def _wait(predicate, timeout=5):
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.02)
        return True

    def write(self, data):
        fd = os.open(self.tty, os.O_WRONLY | os.O_NOCTTY)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)

    def type(self, keys):
        """Puts keys into the terminal's input as if typed (TIOCSTI: root, and a kernel that
        allows it); an OSError where it cannot."""
        fd = os.open(self.tty, os.O_RDWR | os.O_NOCTTY)
        try:
            for key in keys:
                fcntl.ioctl(fd, termios.TIOCSTI, bytes([key]))
        finally:
            os.close(fd)

    def size(self):
        done = subprocess.run(["stty", "-F", self.tty, "size"], capture_output=True, text=True,
                              timeout=TIMEOUT)
        rows, columns = map(int, done.stdout.split())
        return columns, rows

    def resize(self, columns, rows):
        """Asks for the size; does not wait for it: xterm tells the program a moment later."""
        self.write(b"\x1b[8;%d;%dt" % (rows, columns))

    def history(self):
        """Every row the window has shown, scrolled-out rows first, trailing blanks removed."""
        self.printed.unlink(missing_ok=True)
        self.write(b"\x1b[?11i")
        last = None
        deadline = time.monotonic() + TIMEOUT
        # The printer command ends when xterm closes its pipe; the file then stays as it is.
        while True:
            time.sleep(0.2)
            text = self.printed.read_bytes() if self.printed.exists() else None
            if text is not None and text == last:
                break
            if time.monotonic() > deadline:
                raise AssertionError("xterm printed nothing")
            last = text
        return [row.rstrip() for row in text.decode(errors="replace").split("\n")]

    def kill(self):
        for process in reversed(self.processes):
            process.kill()
            process.wait()
