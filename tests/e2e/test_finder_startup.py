"""Dgfinder from its start to the scan, on the stream route: the database open, the
command tail, the typed line, the usage text and the ways the program ends early."""

import stat
import unittest

from harness.finder import (ASK, BREAK, EMPTY_DATABASE, ENTER, REDO, FinderTest, header, scan,
                            search, title, typed, usage)
from harness.stream import CRLF, RETURNING, UNTRAPPED, report, report_only

DB = b"4512163792008224657572452110664285199118392902828905901969807538217802351952"
NOT_PACKED = EMPTY_DATABASE + CRLF + RETURNING + CRLF


def usage_after_title():
    return usage(title()).bytes()


def prompted(*lines):
    """The stream after the prompt and the typed lines, each refused line but the last
    followed by "Redo from start" and a new "? "."""
    stream = title().item(ENTER).item(ASK)
    for number, line in enumerate(lines):
        if number:
            stream.line_end().line(REDO).item(ASK)
        typed(stream, line)
    return stream


def prompted_search(query, *lines, keys=b"\x1b"):
    stream = header(prompted(*lines), len(DB), query)
    scan(stream, DB, query, keys)
    return stream.bytes()


def prompted_usage(*lines):
    return usage(prompted(*lines)).bytes()


class DatabaseOpenTest(FinderTest):
    def test_missing_database_is_created_empty_and_asked_for(self):
        for attempt in ("first run", "second run"):
            with self.subTest(attempt):
                self.assertRun(self.dgfinder("123", stdin="/dev/zero", umask=0o022), NOT_PACKED)
                path = self.dir / "digits.dat"
                self.assertTrue(path.is_file())
                self.assertEqual(path.stat().st_size, 0)
                self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o644)

    def test_empty_database_is_left_as_it_is(self):
        self.assertRun(self.dgfinder("/?", stdin="/dev/zero", db=b""), NOT_PACKED)
        self.assertEqual(self.dir.read("digits.dat"), b"")

    def test_read_only_database_is_searched(self):
        self.dir.write("digits.dat", DB, mode=0o444)
        self.assertRun(self.dgfinder("2?2", stdin="/dev/zero"), search(DB, b"2?2"))
        self.assertEqual(self.dir.read("digits.dat"), DB)

    def test_directory_in_place_of_the_database(self):
        (self.dir / "digits.dat").mkdir()
        self.dir.give_away(self.dir / "digits.dat")
        self.assertRun(self.dgfinder("12", stdin="/dev/zero"), report_only(75))

    def test_missing_database_in_a_directory_nobody_may_write(self):
        self.dir.path.chmod(0o555)
        self.assertRun(self.dgfinder("12", stdin="/dev/zero"), report_only(75))

    def test_open_failures(self):
        # errno of the read-write open -> the report's number; a refused access
        # (a sharing conflict too) is tried again narrower, and that try succeeds.
        cases = [
            ("EMFILE", report_only(67)),
            ("ENOTDIR", report_only(76)),
            ("ENOMEM", report_only(7)),
            ("EIO", report_only(57)),
            ("EACCES", search(DB, b"99")),
            ("ETXTBSY", search(DB, b"99")),
            # all three tries refused: a sharing conflict, or any other refusal
            ("ETXTBSY:1-3", report_only(70)),
            ("EACCES:1-3", report_only(75)),
            ("EROFS:1-3", report_only(75)),
        ]
        for error, expected in cases:
            with self.subTest(error):
                self.assertRun(self.dgfinder("99", stdin="/dev/zero", db=DB, seam=True,
                                             env={"DG_FAULT": f"open:{error}"}), expected)


class CommandTailTest(FinderTest):
    def test_tails(self):
        # arguments, standard input, expected stream
        cases = [
            (["/?"], b"", usage_after_title()),
            (["/? "], b"", usage_after_title()),
            (["/?", ""], b"", usage_after_title()),
            (["/", "?"], b"", usage_after_title()),
            (["abc"], b"", usage_after_title()),
            (["123 "], b"", usage_after_title()),
            (["12", "34"], b"", usage_after_title()),
            (["12-3"], b"", usage_after_title()),
            (["1\r2"], b"\x1b", search(DB, b"1", b"\x1b")),
            (["  99"], b"\x1b", search(DB, b"99", b"\x1b")),
            (["   "], b"45\r\x1b", prompted_search(b"45", b"45")),
            ([], b"45\r\x1b", prompted_search(b"45", b"45")),
        ]
        for args, stdin, expected in cases:
            with self.subTest(args=args):
                self.assertRun(self.dgfinder(*args, stdin=stdin, db=DB), expected)


class TypedLineTest(FinderTest):
    def test_lines(self):
        long_line = b"1" * 50
        cases = [
            ("blanks around", b"  123  \r\x1b", prompted_search(b"123", b"  123  ")),
            ("quoted", b'"123"\r\x1b', prompted_search(b"123", b'"123"')),
            ("quoted in blanks", b'  "123"  \r\x1b', prompted_search(b"123", b'  "123"  ')),
            ("quote left open", b'"123\r\x1b', prompted_search(b"123", b'"123')),
            ("blank inside quotes", b'"12 3"\r', prompted_usage(b'"12 3"')),
            ("comma inside quotes", b'"1,2"\r', prompted_usage(b'"1,2"')),
            ("comma", b"12,34\r56\r\x1b", prompted_search(b"56", b"12,34", b"56")),
            ("blank then comma", b"12 ,\r56\r\x1b", prompted_search(b"56", b"12 ,", b"56")),
            ("after closing quote", b'"12"3\r"12",\r7\r\x1b',
             prompted_search(b"7", b'"12"3', b'"12",', b"7")),
            ("enter at once", b"\r", prompted_usage(b"")),
            ("blanks alone", b"   \r", prompted_usage(b"   ")),
            ("lower case", b"ab\r", prompted_usage(b"ab")),
            ("high byte", b"1\xe92\r", prompted_usage(b"1\xe92")),
            ("escape erases", b"12\x1b34\r\x1b", prompted_search(b"34", b"1234")),
            ("backspace", b"12\x083\r\x1b", prompted_search(b"13", b"123")),
            ("backspace on empty line", b"\x08\x0812\r\x1b", prompted_search(b"12", b"12")),
            ("line feed ignored", b"1\n2\r\x1b", prompted_search(b"12", b"12")),
            ("ignored bytes", b"1\x7f\x01\x1d\x002\r\x1b", prompted_search(b"12", b"12")),
            ("long line echo", long_line + b"\r\x1b", prompted_search(long_line, long_line)),
            ("256th character refused", b"1" * 256 + b"2\r\x1b",
             prompted_search(b"1" * 255, b"1" * 255)),
            ("255 then backspace", b"1" * 255 + b"\x082\r\x1b",
             prompted_search(b"1" * 254 + b"2", b"1" * 255 + b"2")),
            # The byte after the CR is the scan's first key; then the input ends.
            ("line feed to the scan", b"45\r\n", prompted_search(b"45", b"45", keys=b"\n")),
        ]
        for name, stdin, expected in cases:
            with self.subTest(name):
                self.assertRun(self.dgfinder(stdin=stdin, db=DB), expected)

    def test_endings_at_the_prompt(self):
        def echoed(text):
            stream = title().item(ENTER).item(ASK)
            for byte in text:
                stream.item(bytes([byte]))
            return stream

        cases = [
            ("break", b"12\x03", echoed(b"12").bytes() + BREAK),
            ("break at the margin", b"1" * 58 + b"\x03", echoed(b"1" * 58).bytes() + BREAK),
            ("break after a refused line", b"1,2\r\x03",
             prompted(b"1,2").line_end().line(REDO).item(ASK).bytes() + BREAK),
            ("input ends", b"", report(echoed(b""), 62).bytes()),
            ("input ends after typing", b"12", report(echoed(b"12"), 62).bytes()),
            ("input ends far right", b"1" * 50, report(echoed(b"1" * 50), 62).bytes()),
        ]
        for name, stdin, expected in cases:
            with self.subTest(name):
                self.assertRun(self.dgfinder(stdin=stdin, db=DB), expected)


class FailureTest(FinderTest):
    def test_failing_close_at_the_end(self):
        # (arguments, standard input, stream before the report)
        cases = [
            (["9?9"], "/dev/zero", search(DB, b"9?9")),
            (["/?"], b"", usage_after_title()),
        ]
        for args, stdin, before in cases:
            with self.subTest(args=args):
                result = self.dgfinder(*args, stdin=stdin, db=DB, seam=True,
                                       env={"DG_FAULT": "close:EIO"})
                self.assertEqual(result.out[:len(before)], before)
                found = UNTRAPPED.match(result.out[len(before):])
                self.assertIsNotNone(found, result.out[len(before):])
                self.assertEqual(found["text"], b"Device I/O error")
                self.assertEqual(found["module"], b"DGFINDER")
                self.assertEqual(result.status, 255)

    def test_failing_close_after_the_empty_database_message(self):
        result = self.dgfinder("1", stdin="/dev/zero", db=b"", seam=True,
                               env={"DG_FAULT": "close:EIO"})
        self.assertEqual(result.out[:len(NOT_PACKED)], NOT_PACKED)
        self.assertIsNotNone(UNTRAPPED.match(result.out[len(NOT_PACKED):]), result.out)
        self.assertEqual(result.status, 255)

    def test_failing_read_during_the_scan(self):
        stream = header(title(), len(DB), b"12")
        self.assertRun(self.dgfinder("12", stdin="/dev/zero", db=DB, seam=True,
                                     env={"DG_FAULT": "pread:EIO"}),
                       report(stream, 57).bytes())


if __name__ == "__main__":
    unittest.main()
