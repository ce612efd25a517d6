"""Runs a program with a pseudo-terminal of its own as its controlling terminal, and hands back
every byte it wrote there exactly as written (output processing off), the bytes it left
unread in the terminal's input, and the terminal's settings before and after the run.
"""

import fcntl
import os
import pty
import select
import subprocess
import termios
import time
from dataclasses import dataclass

from harness.programs import IS_ROOT, TIMEOUT, UNPRIVILEGED, base_environment


@dataclass
class TerminalRun:
    status: int           # exit status, or minus the signal number
    terminal: bytes       # what reached the terminal
    out: bytes            # standard output when it is not the terminal
    err: bytes
    unread: bytes         # typed bytes the program left in the terminal's input
    settings_kept: bool   # the terminal's settings after the run are those before it


def _unread(fd):
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, bytes(4)), "little")


def run_on_terminal(args, cwd, typed=b"", output_on_terminal=True, input_on_terminal=True,
                    stdin=None, env=None, timeout=TIMEOUT):
    """Runs args in cwd on a new terminal, `typed` waiting in its input beforehand; standard
    error goes to a pipe, standard output to the terminal or a pipe, standard input from the
    terminal or from the path `stdin` (/dev/null when None). As the unprivileged user when the
    tests run as root."""
    master, slave = pty.openpty()
    try:
        # Typed bytes readable one by one as typed, none echoed; output bytes passed on as
        # they are.
        attrs = termios.tcgetattr(slave)
        attrs[0] &= ~termios.ICRNL
        attrs[1] &= ~termios.OPOST
        attrs[3] &= ~(termios.ECHO | termios.ICANON)
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        before = termios.tcgetattr(slave)
        if typed:
            os.write(master, typed)
            deadline = time.monotonic() + timeout
            while _unread(slave) < len(typed):
                if time.monotonic() > deadline:
                    raise AssertionError("typed bytes did not reach the terminal")
                time.sleep(0.005)

        def controlling_terminal():
            fcntl.ioctl(0 if input_on_terminal else 1, termios.TIOCSCTTY, 0)

        ids = {}
        if IS_ROOT:
            uid, gid = UNPRIVILEGED
            ids = {"user": uid, "group": gid, "extra_groups": []}
        source = open(stdin or os.devnull, "rb") if not input_on_terminal else None
        try:
            child = subprocess.Popen(
                [str(a) for a in args], cwd=cwd,
                stdin=slave if input_on_terminal else source,
                stdout=slave if output_on_terminal else subprocess.PIPE,
                stderr=subprocess.PIPE, env=base_environment({"TERM": "screen", **(env or {})}),
                start_new_session=True, preexec_fn=controlling_terminal, **ids)
        finally:
            if source:
                source.close()
        terminal = bytearray()
        out = bytearray()
        err = bytearray()
        streams = {master: terminal, child.stderr.fileno(): err}
        if child.stdout:
            streams[child.stdout.fileno()] = out
        deadline = time.monotonic() + timeout
        open_pipes = {fd for fd in streams if fd != master}
        while True:
            if time.monotonic() > deadline:
                child.kill()
                child.wait()
                raise AssertionError(f"{args[0]} did not end within {timeout} s")
            ready = select.select(list(streams), [], [], 0.05)[0]
            for fd in ready:
                chunk = os.read(fd, 65536)
                streams[fd] += chunk
                if not chunk and fd != master:
                    del streams[fd]
                    open_pipes.discard(fd)
            if child.poll() is not None and not open_pipes and not ready:
                break
        child.wait()
        for pipe in (child.stdout, child.stderr):
            if pipe:
                pipe.close()
        left = os.read(slave, _unread(slave)) if _unread(slave) else b""
        return TerminalRun(child.returncode, bytes(terminal), bytes(out), bytes(err), left,
                           termios.tcgetattr(slave) == before)
    finally:
        os.close(master)
        os.close(slave)
