"""A slow link: run in a tmux pane as `python3 slowlink.py RATE COMMAND...`, it starts
COMMAND on a pseudo-terminal of its own (a session of its own, the pty its controlling
terminal) and forwards between that pty and the pane: what COMMAND writes reaches the pane
at RATE bytes a second, what the pane sends (keys, the answers to cursor questions) goes to
COMMAND at once, and a size change of the pane is passed on to the pty, which tells COMMAND.
SIGUSR1 stalls the link (nothing is read from the pty), SIGUSR2 lets it go on.
With `--pieces` before RATE the link hands the output on in pieces of 1 to 8 bytes, each
written on its own at the rate, as a link that passes a byte or a few at a time does: a
short write of COMMAND may reach the pane in several parts, a size change between them.

A cursor question is answered only once the pane has shown what came before it, as on a
slow serial line. The pane's own terminal is raw while the link runs, so every key passes
through. It ends with COMMAND's exit status, 128 + N for signal N (as a shell tells it),
once what COMMAND wrote has gone through.

`python3 slowlink.py --control RATE DATABASE QUERY` is the control: a plain writer of
the lines a search of DATABASE for QUERY shows, put through the same link.
`python3 slowlink.py --write DATABASE QUERY [KEYS]` is that writer alone, writing straight to
its standard output; with KEYS (a file or named pipe) it is paced as the scan is, one byte of
KEYS a position, the rest written at full speed at its end.
"""

import fcntl
import os
import pty
import random
import re
import select
import signal
import sys
import termios
import time
import tty

TICK = 0.01  # seconds between two forwarded slices
PIECE = 8  # the largest piece of the small-piece link


def copy_size(source, target):
    fcntl.ioctl(target, termios.TIOCSWINSZ, fcntl.ioctl(source, termios.TIOCGWINSZ, bytes(8)))


def start(command):
    """COMMAND on a new pty of the pane's size; returns (pid, master)."""
    master, slave = pty.openpty()
    copy_size(0, slave)
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        if slave > 2:
            os.close(slave)
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    os.close(slave)
    return pid, master


def write_all(fd, data):
    while data:
        try:
            data = data[os.write(fd, data):]
        except InterruptedError:
            continue


def forward(rate, pid, master, pieces=False):
    """Forwards until COMMAND has ended and its output has gone through; returns its status.
    With `pieces`, in pieces of 1 to PIECE bytes, each as soon as the rate allows it."""
    resized = []
    signal.signal(signal.SIGWINCH, lambda *_: resized.append(1))
    stalled = []
    signal.signal(signal.SIGUSR1, lambda *_: stalled.append(1))
    signal.signal(signal.SIGUSR2, lambda *_: stalled.clear())
    status = None
    slice_ = PIECE if pieces else max(1, int(rate * TICK))
    size = slice_
    allowance = 0.0
    last = time.monotonic()
    quiet_since = None
    while True:
        if resized:
            resized.clear()
            copy_size(0, master)
        now = time.monotonic()
        # A tick's share at a time (a piece's), never more than that saved up.
        allowance = min(allowance + (now - last) * rate, slice_)
        last = now
        watched = [0, master] if allowance >= size and not stalled else [0]
        wait = TICK if not pieces or watched == [0, master] else (size - allowance) / rate
        try:
            ready = select.select(watched, [], [], wait)[0]
        except InterruptedError:
            continue
        if 0 in ready:
            try:
                keys = os.read(0, 4096)
            except OSError:
                keys = b""
            if keys:
                write_all(master, keys)
        if master in ready:
            try:
                data = os.read(master, size)
            except OSError:  # EIO: every descriptor of the pty's other side is closed
                data = b""
            if data:
                allowance -= len(data)
                write_all(1, data)
                if pieces:
                    size = random.randint(1, PIECE)
                quiet_since = None
            elif status is not None:
                return status
        if status is None:
            done, code = os.waitpid(pid, os.WNOHANG)
            if done:
                status = (128 + os.WTERMSIG(code) if os.WIFSIGNALED(code)
                          else os.WEXITSTATUS(code))
        elif watched == [0, master] and master not in ready:
            # Ended, and nothing more to read for a moment: its output has gone through.
            quiet_since = quiet_since or time.monotonic()
            if time.monotonic() - quiet_since > 0.2:
                return status


def control_command(database, query):
    """A plain writer of the lines a search shows, as a command for the link."""
    return [sys.executable, os.path.abspath(__file__), "--write", database, query]


def write_lines(database, query, keys=None):
    """The header, every hit line, the count and the summary, each ended by CR LF; with
    `keys`, a hit line once the byte of its position is read from it."""
    db = open(database, "rb").read()
    pattern = re.compile(b"(?=(" + query.encode().replace(b"?", b"[0-9]") + b"))")
    write_all(1, b"Searching %d digits.\r\nSearching for: %s\r\nPress <esc> to quit.\r\n"
              % (len(db), query.encode()))
    hits = [(m.group(1), m.start() + 1) for m in pattern.finditer(db)]
    reached = 0  # positions the keys let the writer pass
    source = open(keys, "rb", buffering=0) if keys else None
    at = 0
    while at < len(hits):
        if source:
            chunk = source.read(65536)
            reached = reached + len(chunk) if chunk else len(db)
        else:
            reached = len(db)
        upto = at
        while upto < len(hits) and hits[upto][1] <= reached:
            upto += 1
        data = b"".join(b"%s is at position %d \r\n" % hit for hit in hits[at:upto])
        for part in range(0, len(data), 4096):
            write_all(1, data[part:part + 4096])
        at = upto
    while source and source.read(65536):
        pass  # the keys past the last hit, so that their writer never waits
    write_all(1, b"%d digit sequences found.\r\nSearched %d digits.\r\nReturning to system.\r\n"
              % (len(hits), len(db)))


def main(args):
    if args[0] == "--write":
        write_lines(args[1], args[2], args[3] if len(args) > 3 else None)
        return 0
    pieces = args[0] == "--pieces"
    if pieces:
        args = args[1:]
    if args[0] == "--control":
        args = [args[1], *control_command(args[2], args[3])]
    rate, command = int(args[0]), args[1:]
    pid, master = start(command)
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    try:
        return forward(rate, pid, master, pieces)
    finally:
        termios.tcsetattr(0, termios.TCSAFLUSH, saved)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
