"""Dgpack's failures: the number it reports, what it writes around it, the files it leaves.

Real conditions where Linux can make them (permissions, resource limits); the rest
through the seam copy, which makes one system call fail (DG_FAULT) or starts the
count high (DG_COUNT_START).
"""

import os
import resource
import stat
import unittest

from harness.programs import IS_ROOT, WORKER_COUNTS, workers
from harness.stream import UNTRAPPED, conversion, failed_conversion, report_only
from harness.workdir import ProgramTest

OLD = b"31415926"  # an old digits.dat
SOURCE = b"00001 0123456789\r\n"


def source_missing(d):
    d.write("digits.dat", OLD)


def source_directory(d):
    (d / "digits.txt").mkdir()
    d.write("digits.dat", OLD)


def source_unreadable(d):
    d.write("digits.txt", SOURCE, mode=0o000)
    d.write("digits.dat", OLD)


def database_read_only(d):
    d.write("digits.txt", SOURCE)
    d.write("digits.dat", OLD, mode=0o444)


def database_directory(d):
    d.write("digits.txt", SOURCE)
    (d / "digits.dat").mkdir()
    d.write("digits.dat/inside", OLD)


def folder_read_only_with_database(d):
    d.write("digits.txt", SOURCE)
    d.write("digits.dat", OLD)
    d.path.chmod(0o555)


def folder_read_only(d):
    d.write("digits.txt", SOURCE)
    d.path.chmod(0o555)


def with_old_database(d):
    d.write("digits.txt", SOURCE)
    d.write("digits.dat", OLD * 10)


def old_kept(d):
    return d.read("digits.dat") == OLD


def read_only_kept(d):
    return old_kept(d) and stat.S_IMODE(os.stat(d / "digits.dat").st_mode) == 0o444


def directory_kept(d):
    return (d / "digits.dat").is_dir() and d.read("digits.dat/inside") == OLD


def no_database(d):
    return not os.path.lexists(d / "digits.dat")


def first_five_digits(d):
    return d.read("digits.dat") == b"0123456789"[:5]


# name, setup, resource limits, expected output, check of the files left behind
REAL = [
    ("digits.txt missing", source_missing, {}, report_only(53), old_kept),
    ("digits.txt a directory", source_directory, {}, report_only(75), old_kept),
    ("digits.txt unreadable", source_unreadable, {}, report_only(75), old_kept),
    ("digits.dat read-only", database_read_only, {}, report_only(75), read_only_kept),
    ("digits.dat a directory", database_directory, {}, report_only(75), directory_kept),
    ("old digits.dat in a read-only folder", folder_read_only_with_database, {},
     report_only(75), old_kept),
    ("digits.dat not creatable", folder_read_only, {}, report_only(75), no_database),
    # descriptors 0 to 2 and the signals' wake-up: no handle left for the source text, and
    # the old database stays (every limit: test_links_and_limits)
    ("no free file handle", with_old_database, {resource.RLIMIT_NOFILE: 4},
     report_only(67), lambda d: d.read("digits.dat") == OLD * 10),
    ("disk full", with_old_database, {resource.RLIMIT_FSIZE: 5},
     failed_conversion(6, 61), first_five_digits),
]


class RealConditionTest(ProgramTest):
    def test_conditions(self):
        for name, setup, limits, out, files_left in REAL:
            with self.subTest(name):
                self.fresh_dir()
                setup(self.dir)
                self.assertRun(self.dgpack(limits=limits), out)
                self.assertTrue(files_left(self.dir), os.listdir(self.dir.path))

    @unittest.skipUnless(IS_ROOT, "needs root")
    def test_read_only_mark_holds_for_root(self):
        database_read_only(self.dir)
        self.assertRun(self.dgpack(as_root=True), report_only(75))
        self.assertTrue(read_only_kept(self.dir))


HIGHEST = 2147483647


def sparse_tail(offset, digits):
    def check(d):
        with open(d / "digits.dat", "rb") as f:
            f.seek(offset)
            return os.fstat(f.fileno()).st_size == offset + len(digits) and f.read() == digits
    return check


def database(content):
    return lambda d: d.read("digits.dat") == content


# name, environment, digits.txt, old digits.dat (its content, or content and mode),
# expected output, check of the files
SEAM = [
    ("open of digits.txt: no medium", {"DG_FAULT": "open:ENOMEDIUM"}, SOURCE, OLD,
     report_only(71), old_kept),
    # the old digits.dat is opened to be locked before it is deleted
    ("open of the old digits.dat: no medium", {"DG_FAULT": "open:ENOMEDIUM:2"}, SOURCE, OLD,
     report_only(71), old_kept),
    ("open of digits.dat: no medium", {"DG_FAULT": "open:ENOMEDIUM:3"}, SOURCE, OLD,
     report_only(71), no_database),
    # another converter holds the old digits.dat, or the new one before this one could
    ("old digits.dat locked", {"DG_FAULT": "flock:EWOULDBLOCK:1"}, SOURCE, OLD,
     report_only(70), old_kept),
    ("new digits.dat locked", {"DG_FAULT": "flock:EWOULDBLOCK:2"}, SOURCE, OLD,
     report_only(70), database(b"")),
    # a file system without locks holds nothing off
    ("no locks", {"DG_FAULT": "flock:ENOLCK:1-2"}, SOURCE, OLD,
     conversion(10, 10), database(b"0123456789")),
    # gone between the existence test and the deletion: as good as deleted
    ("old digits.dat vanished", {"DG_FAULT": "unlink:ENOENT"}, SOURCE, OLD,
     conversion(10, 10), database(b"0123456789")),
    # the type of an opened file asked and refused: each open reports as itself
    ("type of digits.txt refused", {"DG_FAULT": "fstat:EOVERFLOW:1"}, SOURCE, OLD,
     report_only(53), old_kept),
    ("type of digits.dat refused", {"DG_FAULT": "fstat:EOVERFLOW:3"}, SOURCE, OLD,
     report_only(75), database(b"")),
    ("existence test: I/O error", {"DG_FAULT": "lstat:EIO"}, SOURCE, OLD,
     report_only(57), old_kept),
    # an old file that the existence test does not see is written over from position 1
    ("existence test: refused", {"DG_FAULT": "lstat:EACCES"}, b"00001 0123\r\n", OLD,
     conversion(4, 4), database(b"0123" + OLD[4:])),
    # ... and when it is read-only, it is opened for reading alone and the write is refused
    ("existence test: refused, file read-only", {"DG_FAULT": "lstat:EACCES"}, SOURCE,
     (OLD, 0o444), failed_conversion(1, 75), old_kept),
    ("deletion: read-only file system", {"DG_FAULT": "unlink:EROFS"}, SOURCE, OLD,
     report_only(70), old_kept),
    # the first read, by a read-ahead worker or by the converter's own thread
    *(("reading digits.txt: I/O error, %d workers" % count,
       {"DG_FAULT": ("pread" if count else "read") + ":EIO:@0", **workers(count)}, SOURCE, OLD,
       failed_conversion(0, 57), database(b"")) for count in WORKER_COUNTS),
    ("writing the first digit: I/O error", {"DG_FAULT": "pwrite:EIO"}, SOURCE, None,
     failed_conversion(1, 57), database(b"")),
    ("writing the first digit: no space", {"DG_FAULT": "pwrite:ENOSPC"}, SOURCE, None,
     failed_conversion(1, 61), database(b"")),
    # the eighth digit would be written at position 2147483648
    ("count passing the highest position", {"DG_COUNT_START": str(HIGHEST - 7)}, SOURCE, None,
     failed_conversion(8, 63), sparse_tail(HIGHEST - 7, b"0123456")),
    ("count reaching the highest position", {"DG_COUNT_START": str(HIGHEST - 10)}, SOURCE,
     None, conversion(10, HIGHEST), sparse_tail(HIGHEST - 10, b"0123456789")),
]


class SeamTest(ProgramTest):
    def test_injected_failures(self):
        for name, env, source, old, out, files_left in SEAM:
            with self.subTest(name):
                self.fresh_dir()
                if old is not None:
                    content, mode = old if isinstance(old, tuple) else (old, 0o666)
                    self.dir.write("digits.dat", content, mode=mode)
                self.assertRun(self.dgpack(source, seam=True, env=env), out)
                self.assertTrue(files_left(self.dir), os.listdir(self.dir.path))


LONG_LINE = b"00001" + b"5" * 32762 + b"\r\n"  # one character over the limit

# name, DG_FAULT, digits.txt, resource limits, what is written before the untrapped-error
# report, the digits of digits.dat
CLOSING = [
    ("after the exit sequence", "close:EIO", SOURCE, {}, conversion(10, 10), b"0123456789"),
    ("ending the fatal-error report", "close:EIO", LONG_LINE, {}, failed_conversion(0, 5), b""),
    # the first close is the database's, at the moment the disk is full
    ("after a full disk", "close:EIO:2", SOURCE, {resource.RLIMIT_FSIZE: 5},
     failed_conversion(6, 61), b"01234"),
]


class ClosingFailureTest(ProgramTest):
    def test_untrapped_error_report(self):
        for name, fault, source, limits, before, digits in CLOSING:
            with self.subTest(name):
                self.fresh_dir()
                result = self.dgpack(source, seam=True, env={"DG_FAULT": fault}, limits=limits)
                self.assertEqual(result.status, 255, result.out)
                self.assertEqual(result.out[:len(before)], before)
                tail = UNTRAPPED.fullmatch(result.out[len(before):])
                self.assertIsNotNone(tail, result.out[len(before):])
                self.assertEqual(tail["text"], b"Device I/O error")
                self.assertEqual(tail["module"], b"DGPACK  ")
                self.assertEqual(self.dir.read("digits.dat"), digits)


if __name__ == "__main__":
    unittest.main()
