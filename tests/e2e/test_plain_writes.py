"""Dgfinder --plain writing to an output that is slow to take it: a non-blocking pipe whose
reader takes a little at a time gets every line, whole and in order, as a blocking one does."""

import fcntl
import os
import threading
import time

from harness.data import random_digits
from harness.finder import FinderTest, hit_at

DB = random_digits(200_000, 4)


class NonBlockingPipeTest(FinderTest):
    def test_slow_reader_of_a_non_blocking_pipe(self):
        # "1": about 20,000 lines, 150 KiB, more than twice what the pipe holds.
        expected = b"".join(b"%d\t%s\n" % (p, DB[p - 1:p])
                            for p in range(1, len(DB) + 1) if hit_at(DB, b"1", p))
        reader, writer = os.pipe()
        fcntl.fcntl(writer, fcntl.F_SETFL, fcntl.fcntl(writer, fcntl.F_GETFL) | os.O_NONBLOCK)
        received = bytearray()

        def read_slowly():
            while chunk := os.read(reader, 4096):
                received.extend(chunk)
                time.sleep(0.002)

        thread = threading.Thread(target=read_slowly)
        thread.start()
        try:
            result = self.dgfinder("--plain", "1", db=DB, stdout=writer)
        finally:
            os.close(writer)
            thread.join()
            os.close(reader)
        self.assertEqual(result.err, b"")
        self.assertEqual(result.status, 0)
        self.assertEqual(bytes(received), expected)


if __name__ == "__main__":
    import unittest

    unittest.main()
