"""--help and --version of both programs: answered before anything else, alone on the command
line only. Nothing in the folder is opened, created or changed, the text is plain LF lines on
standard output with status 0, and on a terminal nothing but that text reaches it."""

import unittest
from pathlib import Path

from harness.data import numbered, only_digits, random_digits
from harness.finder import EMPTY_DATABASE, title, usage
from harness.programs import program, run
from harness.stream import conversion, report_only
from harness.terminal import run_on_terminal
from harness.workdir import ProgramTest

TITLES = {"Dgpack": b"Dgpack v1.0a", "Dgfinder": b"Dgfinder v1.1a"}

SOURCE_DATA = random_digits(3000, 18)
SOURCE = numbered(SOURCE_DATA)
OLD_DATABASE = b"31415926"


def with_files(d):
    d.write("digits.txt", SOURCE)
    d.write("digits.dat", OLD_DATABASE)


def empty(d):
    pass


FOLDERS = [("empty folder", empty), ("folder with files", with_files)]


def snapshot(path):
    """Every entry below path: its kind and mode, size, change times and bytes."""
    entries = {}
    for entry in sorted(Path(path).rglob("*")):
        status = entry.lstat()
        content = entry.read_bytes() if entry.is_file() else None
        entries[str(entry.relative_to(path))] = (status.st_mode, status.st_size,
                                                 status.st_mtime_ns, status.st_ctime_ns, content)
    return entries


class StandingOptionTest(ProgramTest):
    def assertPlainText(self, text):
        """LF-ended lines of printable ASCII: no CR, tab, colour or other control byte."""
        self.assertTrue(text.endswith(b"\n"), text[-40:])
        self.assertEqual([b for b in text if b != 10 and not 32 <= b <= 126], [])

    def check_text(self, name, option, text):
        self.assertPlainText(text)
        lines = text.decode().split("\n")
        if option == "--version":
            self.assertEqual(lines[0].encode(), TITLES[name])
            self.assertIn("MIT", text.decode())
            self.assertIn("the DigitTools authors", text.decode())
        else:
            synopsis = {"Dgpack": ["Dgpack --help", "Dgpack --version"],
                        "Dgfinder": ["Dgfinder --plain QUERY", "Dgfinder /?", "Dgfinder --help",
                                     "Dgfinder --version", "Escape"]}[name]
            for wanted in synopsis + [f"man {name}"]:
                self.assertIn(wanted, text.decode())

    def test_options_change_nothing(self):
        for name in ("Dgpack", "Dgfinder"):
            for option in ("--help", "--version"):
                for folder, prepare in FOLDERS:
                    with self.subTest(name=name, option=option, folder=folder):
                        self.fresh_dir()
                        prepare(self.dir)
                        before = snapshot(self.dir.path)
                        result = run([program(name), option], self.dir.path)
                        self.assertEqual(result.status, 0, result.err)
                        self.assertEqual(result.err, b"")
                        self.check_text(name, option, result.out)
                        self.assertEqual(snapshot(self.dir.path), before)

    def test_options_on_a_terminal(self):
        # Standard input and output the controlling terminal, keys typed ahead: only the text
        # reaches the terminal, no key is taken and the settings stay as they were.
        typed = b"12\x1b[A\r"
        for name in ("Dgpack", "Dgfinder"):
            for option in ("--help", "--version"):
                with self.subTest(name=name, option=option):
                    self.fresh_dir()
                    with_files(self.dir)
                    before = snapshot(self.dir.path)
                    result = run_on_terminal([program(name), option], self.dir.path, typed=typed)
                    self.assertEqual(result.status, 0, result.err)
                    self.check_text(name, option, result.terminal)
                    self.assertEqual(result.unread, typed)
                    self.assertTrue(result.settings_kept)
                    self.assertEqual(snapshot(self.dir.path), before)

    def test_text_that_cannot_be_written(self):
        for name in ("Dgpack", "Dgfinder"):
            with self.subTest(name=name):
                with open("/dev/full", "wb") as full:
                    result = run([program(name), "--help"], self.dir.path, stdout=full)
                self.assertEqual(result.status, 2)
                self.assertEqual(result.err, f"{name}: standard output: 61 Disk full\n".encode())


class NotStandingAloneTest(ProgramTest):
    """Any other command line is the program's own: Dgpack ignores it and converts, Dgfinder
    takes it as its command tail."""

    TAILS = [["--help", "x"], ["x", "--help"], ["--version", "--help"], ["-h"], ["-V"],
             ["--HELP"], ["--help="], [" --help"], ["--help "], ["--vers"]]

    def test_dgpack_converts(self):
        for tail in self.TAILS:
            for folder, prepare in FOLDERS:
                with self.subTest(tail=tail, folder=folder):
                    self.fresh_dir()
                    prepare(self.dir)
                    result = run([program("Dgpack"), *tail], self.dir.path)
                    if prepare is empty:
                        self.assertRun(result, report_only(53))
                    else:
                        digits = only_digits(SOURCE_DATA)
                        self.assertRun(result, conversion(len(SOURCE_DATA), len(digits)))
                        self.assertEqual(self.dir.read("digits.dat"), digits)

    def test_dgfinder_takes_them_as_its_query(self):
        # Every one of these tails is a query with a refused character: the usage text; where
        # there is no database, the empty one made and asked for.
        for tail in self.TAILS:
            for folder, prepare in FOLDERS:
                with self.subTest(tail=tail, folder=folder):
                    self.fresh_dir()
                    prepare(self.dir)
                    result = self.dgfinder(*tail, stdin="/dev/zero")
                    if prepare is empty:
                        self.assertRun(result, EMPTY_DATABASE + b"\r\nReturning to system.\r\n")
                        self.assertEqual(self.dir.read("digits.dat"), b"")
                    else:
                        self.assertRun(result, usage(title()).bytes())


if __name__ == "__main__":
    unittest.main()
