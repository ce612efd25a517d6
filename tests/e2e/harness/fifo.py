"""Fifo: a named pipe the test feeds from a thread of its own, so that a program reading
it (digits.txt, or the searcher's keys) waits where the test wants.
"""

import fcntl
import os
import queue
import termios
import threading
import time
from pathlib import Path

from harness.programs import TIMEOUT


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
