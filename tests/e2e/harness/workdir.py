"""A fresh folder per test, owned by the user the programs run as, and ProgramTest, the
test case that gives each test one and runs Dgpack and Dgfinder in it.
"""

import os
import shutil
import tempfile
import unittest
from pathlib import Path

from harness.programs import IS_ROOT, UNPRIVILEGED, program, run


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
