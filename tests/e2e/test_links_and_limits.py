"""Where another user or a low limit meets the database open: a link planted in a shared
folder while root's Dgpack runs, a dangling link in place of Dgfinder's missing database, and
every limit of open files from the one where only the programs' own files fit."""

import ctypes
import os
import resource
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from harness.finder import EMPTY_DATABASE, FinderTest, search
from harness.programs import IS_ROOT, UNPRIVILEGED, program
from harness.stream import CRLF, RETURNING, conversion, report_only
from harness.workdir import ProgramTest

SOURCE = b"00001 0123456789\r\n"
NEW = b"0123456789"
OLD = b"31415926" * 10
SECRET = b"root's own\n"
DB = b"4512163792008224657572452110664285199118392902828905901969807538217802351952"
NOT_PACKED = EMPTY_DATABASE + CRLF + RETURNING + CRLF

IN_OPEN = 0x20
IN_NONBLOCK = os.O_NONBLOCK


class OpenWatch:
    """Every open of one file, whoever makes it (inotify)."""

    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, bytes(path), IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def opens(self):
        count = 0
        while True:
            try:
                events = os.read(self.fd, 4096)
            except BlockingIOError:
                return count
            while events:
                _, mask, _, length = struct.unpack_from("iIII", events)
                count += mask & IN_OPEN != 0
                events = events[16 + length:]

    def close(self):
        os.close(self.fd)


# Another user's loop: digits.dat made a link to the target again whenever it is gone.
PLANTER = """
import os, sys
target, name = sys.argv[1], sys.argv[2]
while True:
    try:
        os.symlink(target, name)
    except OSError:
        pass
"""


def python_for_everyone():
    """An interpreter the other user may run (this one may sit in root's home)."""
    return "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


@unittest.skipUnless(IS_ROOT, "needs root and a second user")
class PlantedLinkTest(unittest.TestCase):
    RUNS = 100

    def setUp(self):
        top = Path(tempfile.mkdtemp(prefix="dg-links-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(top)])
        top.chmod(0o755)
        # A root-only file, and a world-writable sticky folder like /tmp. The folder is
        # the other user's, so the kernel's guard of sticky folders (fs.protected_symlinks)
        # does not hide what the program itself follows.
        secret = top / "secret"
        secret.mkdir(mode=0o700)
        self.target = secret / "target"
        self.target.write_bytes(SECRET)
        self.target.chmod(0o600)
        self.shared = top / "shared"
        self.shared.mkdir()
        os.chown(self.shared, *UNPRIVILEGED)
        self.shared.chmod(0o1777)
        (self.shared / "digits.txt").write_bytes(SOURCE)
        self.watch = OpenWatch(self.target)
        self.addCleanup(self.watch.close)

    def test_link_replanted_while_root_converts(self):
        uid, gid = UNPRIVILEGED
        planter = subprocess.Popen(
            [python_for_everyone(), "-c", PLANTER, str(self.target), str(self.shared / "digits.dat")],
            user=uid, group=gid, extra_groups=[], stdin=subprocess.DEVNULL)
        self.addCleanup(planter.wait)
        self.addCleanup(planter.kill)
        outcomes = {}
        for _ in range(self.RUNS):
            done = subprocess.run([str(program("Dgpack"))], cwd=self.shared,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                  env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})
            name = self.shared / "digits.dat"
            if done.stdout == conversion(10, 10):
                # whatever the other user may replace it with later, root made a file of its own
                outcomes["converted"] = outcomes.get("converted", 0) + 1
            else:
                # the link refused (75), or the other user deleting root's new file first
                self.assertIn(done.stdout, (report_only(75), report_only(70)), done.stderr)
                outcomes[done.stdout] = outcomes.get(done.stdout, 0) + 1
            self.assertEqual(done.returncode, 0)
            self.assertEqual(self.watch.opens(), 0, f"the target was opened: {outcomes}")
            if not name.is_symlink() and name.exists() and name.stat().st_uid == 0:
                self.assertEqual(name.read_bytes()[:len(NEW)], NEW[:name.stat().st_size])
        self.assertEqual(self.target.read_bytes(), SECRET)
        self.assertIn(report_only(75), outcomes, "no run met the link")
        self.assertIsNone(planter.poll(), "the other user's loop ended")


class DanglingLinkTest(FinderTest):
    def test_missing_database_not_created_through_a_link(self):
        os.symlink("elsewhere", self.dir / "digits.dat")
        result = self.dgfinder("12", stdin="/dev/zero")
        self.assertEqual(result.out, report_only(53))
        self.assertFalse(os.path.lexists(self.dir / "elsewhere"))

    def test_link_to_an_existing_database_followed(self):
        self.dir.write("elsewhere", DB)
        os.symlink("elsewhere", self.dir / "digits.dat")
        self.assertRun(self.dgfinder("99", stdin="/dev/zero"), search(DB, b"99"))


class DescriptorLimitTest(ProgramTest):
    """Descriptors 0 to 2, the signals' wake-up, digits.txt and one handle for the old then
    the new digits.dat: at a limit of 6 Dgpack converts, below it the old database stays."""

    def test_converter_at_each_limit(self):
        for limit in range(4, 11):
            for old in (OLD, None):
                with self.subTest(limit=limit, old=old is not None):
                    self.fresh_dir()
                    if old is not None:
                        self.dir.write("digits.dat", old)
                    result = self.dgpack(SOURCE, limits={resource.RLIMIT_NOFILE: limit})
                    if limit >= 6:
                        self.assertRun(result, conversion(10, 10))
                        self.assertEqual(self.dir.read("digits.dat"), NEW)
                    else:
                        self.assertRun(result, report_only(67))
                        if old is None:
                            self.assertFalse(os.path.lexists(self.dir / "digits.dat"))
                        else:
                            self.assertEqual(self.dir.read("digits.dat"), old)

    def test_searcher_at_each_limit(self):
        # descriptors 0 to 2, the wake-up and the database
        for limit in range(4, 11):
            for db in (DB, None):
                with self.subTest(limit=limit, database=db is not None):
                    self.fresh_dir()
                    if db is not None:
                        self.dir.write("digits.dat", db)
                    result = self.dgfinder("99", stdin="/dev/zero",
                                           limits={resource.RLIMIT_NOFILE: limit})
                    if limit < 5:
                        self.assertRun(result, report_only(67))
                        self.assertEqual(os.path.lexists(self.dir / "digits.dat"),
                                         db is not None)
                    elif db is not None:
                        self.assertRun(result, search(DB, b"99"))
                    else:
                        self.assertRun(result, NOT_PACKED)
                        self.assertEqual(self.dir.read("digits.dat"), b"")


if __name__ == "__main__":
    unittest.main()
