#!/usr/bin/env python3
"""Times Dgpack and Dgfinder on generated data beside their floors and peers, and checks results.

Each section is a table of cases (a name, a command, the case it is measured against, a check)
over one data set; the section's commands are timed in turns, one run of each per round, so a
program and its floor meet the same load. What is measured and why: bench/README.md.
"""

from __future__ import annotations

import argparse
import dataclasses
import hashlib
import os
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
MIB = 1 << 20
RUN_TIMEOUT = 900  # seconds; a run that takes longer has hung


# --- cases -------------------------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Goal:
    """What a case's figure must reach. kind "ratio": its time / the time of case `other`;
    "lines": hit lines per second; "peak": peak memory in MiB. No limit: only reported."""

    kind: str
    limit: float | None = None
    other: str = ""


PEAK = Goal("peak", 16)


@dataclasses.dataclass
class Check:
    ok: bool | None  # None: a note, neither passed nor failed
    text: str


@dataclasses.dataclass
class Case:
    name: str
    label: str
    command: str  # run by bash -c in the section's directory
    floor: str | None = None  # the case this one is a ratio to
    prepare: str = ""  # run untimed before each run
    stdin: str = "null"  # "pipe": an empty pipe held open until the command ends
    lines: int | None = None  # hit lines written, for lines per second
    digits: int | None = None  # positions searched, for ns per digit
    goals: tuple[Goal, ...] = ()
    check: Callable[[Path], Check] | None = None
    statuses: tuple[int, ...] = (0,)  # exit statuses of a good run
    is_floor: bool = False
    short: str = ""  # its name in the other cases' figures
    subdir: str = ""  # where it runs, in the section's directory
    when: bool = True  # False: left out (a peer not installed, an option not given)
    times: list[float] = dataclasses.field(default_factory=list)
    seconds: float = 0.0  # the median, less the launch cost
    peak_kib: int = 0


@dataclasses.dataclass
class Section:
    title: str
    directory: Path
    cases: list[Case]
    setup: Callable[[], None] = lambda: None
    checks: list[Callable[[Path], Check]] = dataclasses.field(default_factory=list)
    notes: list[str] = dataclasses.field(default_factory=list)
    launch: float = 0.0  # the cost of starting a command, taken off the section's times

    def __post_init__(self) -> None:
        self.cases = [case for case in self.cases if case.when]


class BenchError(Exception):
    pass


# --- measuring ---------------------------------------------------------------------------------


def run_once(case: Case, directory: Path, report: Path) -> tuple[float, int]:
    """One timed run of the case: (wall seconds, peak resident set in KiB).

    GNU time takes the peak, of the biggest process of a pipeline; a child forked from this
    Python would inherit Python's own high-water mark. The timer runs from before the fork to
    the child's end, read with wait4 (Popen.wait polls in steps)."""
    if case.prepare:
        subprocess.run(["bash", "-c", case.prepare], cwd=directory, check=True)
    # No dirty pages of the run before left for the kernel to write back during this one.
    os.sync()
    stdin = subprocess.PIPE if case.stdin == "pipe" else subprocess.DEVNULL
    start = time.perf_counter()
    child = subprocess.Popen(
        ["/usr/bin/time", "-f", "%M", "-o", str(report), "bash", "-c", case.command],
        stdin=stdin,
        cwd=directory,
        start_new_session=True,
    )
    timer = threading.Timer(RUN_TIMEOUT, os.killpg, (child.pid, signal.SIGKILL))
    timer.start()
    _, status, _ = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    timer.cancel()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.stdin:
        child.stdin.close()
    if child.returncode not in case.statuses:
        raise BenchError(f"exit status {child.returncode}: {case.command}")
    words = report.read_text().split()
    return elapsed, int(words[-1]) if words else 0


def measure(cases: list[Case], directory: Path, runs: int) -> float:
    """Times the cases in turns, `runs` rounds, each round begun by an empty command (the cost
    of starting one); each case keeps its median less that cost, which is returned."""
    launch = Case("launch", "", "true")
    with tempfile.NamedTemporaryFile(prefix="dgbench-time-") as report:
        for _ in range(runs):
            for case in [launch, *cases]:
                elapsed, peak = run_once(case, directory / case.subdir, Path(report.name))
                case.times.append(elapsed)
                case.peak_kib = max(case.peak_kib, peak)
    start = statistics.median(launch.times)
    for case in cases:
        case.seconds = max(statistics.median(case.times) - start, 1e-4)
    return start


# --- reading the programs' output ----------------------------------------------------------------

COUNT_LINE = re.compile(rb"(No|\d+)\s*digit sequences? found\.")


def tail(path: Path, size: int = 4096) -> bytes:
    with path.open("rb") as f:
        f.seek(max(path.stat().st_size - size, 0))
        return f.read()


def hit_count(path: Path) -> int | None:
    """The count in Dgfinder's count line, wherever the stream's fit rule broke it."""
    text = tail(path).replace(b"\x1d", b"").replace(b"\r\n", b"\n")
    found = COUNT_LINE.findall(text)
    if not found:
        return None
    return 0 if found[-1] == b"No" else int(found[-1])


def converted_line(path: Path) -> str:
    """Dgpack's "Converted" line, its line breaks and erased dots taken out."""
    text = path.read_bytes().replace(b"\x1d", b"").replace(b"\r\n", b" ")
    found = re.search(rb"Converted[^.]*\.?", text)
    return " ".join(found.group().decode("latin-1").split()) if found else "no Converted line"


@dataclasses.dataclass
class Digest:
    sha256: str
    size: int
    lines: int
    dot_steps: int = 0  # dots and erased dots taken out


def file_digest(path: Path) -> Digest:
    digest, size, lines = hashlib.sha256(), 0, 0
    with path.open("rb") as f:
        while chunk := f.read(16 * MIB):
            digest.update(chunk)
            size += len(chunk)
            lines += chunk.count(b"\n")
    return Digest(digest.hexdigest(), size, lines)


def last_hit_line_end(f, begin: int, size: int) -> int:
    """Where the last line that names a position ends (begin when there is none): searched from
    the end of the file back, a MiB at a time."""
    marker = b" is at position "
    pos = size
    while pos > begin:
        start = max(pos - MIB, begin)
        f.seek(start)
        # 64 bytes into the piece searched before: a line that spans the two.
        block = f.read(min(size, pos + 64) - start)
        at = block.rfind(marker)
        if at >= 0:
            return start + block.index(b"\r\n", at) + 2
        pos = start
    return begin


def hit_lines_digest(path: Path) -> Digest:
    """The hit lines of Dgfinder's output to a file, its title and count lines and the progress
    dots between the hit lines (a dot, or 29 ' ' 29 for an erased one) taken out."""
    header = b"Press <esc> to quit.\r\n"
    size = path.stat().st_size
    with path.open("rb") as f:
        begin = f.read(4096).find(header)
        if begin < 0:
            raise BenchError(f"{path}: no title lines")
        begin += len(header)
        end = last_hit_line_end(f, begin, size)
        digest, out_size, lines, steps = hashlib.sha256(), 0, 0, 0
        f.seek(begin)
        left, carry = end - begin, b""
        while left > 0 or carry:
            chunk = f.read(min(16 * MIB, left)) if left > 0 else b""
            left -= len(chunk)
            data = carry + chunk
            # Cut after a line end: no erased dot is split between two pieces.
            cut = data.rfind(b"\n") + 1 if left > 0 else len(data)
            data, carry = data[:cut], data[cut:]
            erased = data.count(b"\x1d \x1d")
            data = data.replace(b"\x1d \x1d", b"")
            dots = data.count(b".")
            data = data.replace(b".", b"")
            steps += erased + dots
            digest.update(data)
            out_size += len(data)
            lines += data.count(b"\n")
    return Digest(digest.hexdigest(), out_size, lines, steps)


# --- checks ----------------------------------------------------------------------------------


def expect_count(output: str, expected: Callable[[], int], what: str,
                 source: str = "as plain_scan") -> Callable[[Path], Check]:
    """Dgfinder's count line in `output` equals the expected count, which `source` names."""

    def check(directory: Path) -> Check:
        want = expected()
        got = hit_count(directory / output)
        if got == want:
            return Check(True, f"{what}: {got} hits, {source}")
        return Check(False, f"MISMATCH: {what} reports {got} hits, not {want} ({source})")

    return check


def expect_printed(output: str, expected: Callable[[], int], what: str) -> Callable[[Path], Check]:
    """A count printed alone (plain_scan, scan_floor) equals the expected count."""

    def check(directory: Path) -> Check:
        want = expected()
        text = (directory / output).read_text().strip()
        if text == str(want):
            return Check(True, f"{what}: {text} hits, as plain_scan")
        return Check(False, f"MISMATCH: {what} prints {text!r}, plain_scan {want}")

    return check


def expect_lines(output: str, expected: Callable[[], int], what: str,
                 source: str = "as plain_scan") -> Callable[[Path], Check]:
    """An output of one line per hit (Dgfinder --plain) has the expected number of lines."""

    def check(directory: Path) -> Check:
        want = expected()
        got = file_digest(directory / output).lines
        if got == want:
            return Check(True, f"{what}: {got} hit lines, {source}")
        return Check(False, f"MISMATCH: {what} writes {got} lines, not {want} ({source})")

    return check


def expect_floor_output(finder_out: str, floor_out: str, what: str) -> Callable[[Path], Check]:
    """The format floor writes exactly Dgfinder's hit lines, less the progress dots."""

    def check(directory: Path) -> Check:
        finder = hit_lines_digest(directory / finder_out)
        floor = file_digest(directory / floor_out)
        dots = (
            "no progress dots between the hit lines"
            if finder.dot_steps == 0
            else f"{finder.dot_steps} dot steps between hit lines taken out"
        )
        if (finder.sha256, finder.size) == (floor.sha256, floor.size):
            return Check(True, f"{what}: the floor's {floor.size} bytes are Dgfinder's hit lines "
                               f"({dots})")
        return Check(
            False,
            f"MISMATCH: {what}: the floor writes {floor.size} bytes in {floor.lines} lines, "
            f"Dgfinder's hit lines are {finder.size} bytes in {finder.lines} lines ({dots})",
        )

    return check


def expect_same_file(first: str, second: str, what: str) -> Callable[[Path], Check]:
    def check(directory: Path) -> Check:
        a, b = directory / first, directory / second
        if a.exists() and b.exists() and file_digest(a) == file_digest(b):
            return Check(True, f"{what} ({a.stat().st_size} bytes)")
        return Check(False, f"MISMATCH: {first} differs from {second}")

    return check


# --- the bench -------------------------------------------------------------------------------


class Bench:
    def __init__(self, args: argparse.Namespace) -> None:
        self.args = args
        self.runs = args.runs
        self.build = Path(args.build).resolve()
        self.work = Path(args.work).resolve()
        self.bin = self.build / "bin"
        self.dgsample = self.bin / "dgsample"
        self.dgpack = self.bin / "Dgpack"
        self.dgfinder = self.bin / "Dgfinder"
        self.plain_scan = self.build / "bench" / "plain_scan"
        self.scan_floor = self.build / "bench" / "scan_floor"
        self.format_floor = self.build / "bench" / "format_floor"
        self.base = shlex.quote(str(Path(args.baseline).resolve())) if args.baseline else ""
        self.base_pack = (shlex.quote(str(Path(args.baseline_dgpack).resolve()))
                          if args.baseline_dgpack else "")
        self.affinity = sorted(os.sched_getaffinity(0))
        self.cores = len(self.affinity)
        self.core = self.affinity[0]  # the one core of the one-core rows
        if args.quick:
            self.source_digits, self.database_digits, self.dense_digits = 10**7, 64 * MIB, 10**6
            self.periodic_digits = 10**7
        else:
            self.source_digits, self.database_digits, self.dense_digits = 10**8, 1 << 30, 10**7
            self.periodic_digits = 10**8
        self.sections: list[Section] = []
        self.checks: list[Check] = []
        self.notes: list[str] = []
        self.counts: dict[tuple[Path, str], int] = {}

    # --- tools ---

    def q(self, path: Path) -> str:
        return shlex.quote(str(path))

    def one_core(self, command: str) -> str:
        return f"taskset -c {self.core} {command}"

    def sample(self, directory: Path, digits: int, name: str, raw: bool) -> None:
        raw_flag = ["--raw"] if raw else []
        subprocess.run([self.dgsample, *raw_flag, str(digits), "-o", name], cwd=directory,
                       check=True)
        warm(directory / name)

    def plain_count(self, directory: Path, query: str) -> int:
        """plain_scan's count of the query in the directory's digits.dat, taken once."""
        key = (directory, query)
        if key not in self.counts:
            out = subprocess.run(
                [self.plain_scan, query], cwd=directory, check=True, capture_output=True, text=True
            )
            self.counts[key] = int(out.stdout)
        return self.counts[key]

    def expected(self, directory: Path, query: str) -> Callable[[], int]:
        return lambda: self.plain_count(directory, query)

    def need_space(self, directory: Path, size: int) -> None:
        free = shutil.disk_usage(directory).free
        if free < size:
            raise BenchError(f"{directory} has {free // MIB} MiB free, "
                             f"the bench needs {size // MIB} MiB")

    def build_programs(self) -> None:
        log = self.work / "build.log"
        jobs = str(min(self.cores, 8))  # the machine is shared with builds of others
        with log.open("w") as out:
            if not (self.build / "CMakeCache.txt").exists():
                subprocess.run(
                    ["cmake", "-S", ROOT, "-B", self.build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DDG_BUILD_BENCH=ON"],
                    stdout=out, stderr=subprocess.STDOUT, check=True,
                )
            targets = ["dgsample", "plain_scan", "scan_floor", "format_floor"]
            if subprocess.run(["cmake", "--build", self.build, "-j", jobs, "--target", *targets],
                              stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                raise BenchError(f"building the bench's tools failed (see {log})")
            for target, binary in (("Dgpack", self.dgpack), ("Dgfinder", self.dgfinder)):
                if subprocess.run(["cmake", "--build", self.build, "-j", jobs, "--target", target],
                                  stdout=out, stderr=subprocess.STDOUT).returncode == 0:
                    continue
                if binary.exists():
                    self.notes.append(f"warning: building {target} failed (see {log}); "
                                      "timing the old binary")
                else:
                    self.notes.append(f"note: {target} is not built (see {log})")

    def has_rg(self) -> bool:
        if shutil.which("rg") is None and self.args.install_peers:
            install = ["apt-get", "install", "-y", "ripgrep"]
            if subprocess.run(install, stdout=subprocess.DEVNULL).returncode != 0:
                subprocess.run(["apt-get", "update"], stdout=subprocess.DEVNULL)
                subprocess.run(install, stdout=subprocess.DEVNULL)
        return shutil.which("rg") is not None

    def finder_has_plain(self) -> bool:
        """Whether the built Dgfinder takes --plain: its --help names it."""
        with tempfile.TemporaryDirectory(prefix="dgbench-") as empty:
            try:
                out = subprocess.run(
                    [self.dgfinder, "--help"], cwd=empty, stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=30,
                )
            except subprocess.TimeoutExpired:
                return False
        return b"--plain" in out.stdout

    # --- sections: the tables of cases ---

    def converter(self) -> list[Section]:
        directory = self.work / "converter"
        dgpack = self.q(self.dgpack)

        def setup() -> None:
            self.need_space(directory, self.source_digits * 5)
            self.sample(directory, self.source_digits, "digits.txt", raw=False)

        # Every writer starts without its old output, whose deletion would cost one a removal
        # and another a truncation. cp copies inside the kernel (copy_file_range) where the file
        # system allows; dd copies through user space, as Dgpack must.
        cases = [
            Case("dd", "dd bs=128K (floor: a copy through user space)",
                 "dd if=digits.txt of=copy2.txt bs=128K status=none",
                 prepare="rm -f copy2.txt", is_floor=True, short="dd"),
            # Before this Dgpack, so that the check finds this one's digits.dat.
            Case("base", "baseline Dgpack", f"{self.base_pack} </dev/null >base.out",
                 floor="dd", prepare="rm -f digits.dat", short="the baseline",
                 when=bool(self.base_pack)),
            Case("dgpack", "Dgpack </dev/null >file", f"{dgpack} </dev/null >dgpack.out",
                 floor="dd", prepare="rm -f digits.dat",
                 goals=(Goal("ratio", 1.0, "dd"), Goal("ratio", None, "cp"), PEAK)),
            Case("cp", "cp digits.txt copy.txt", "cp digits.txt copy.txt",
                 floor="dd", prepare="rm -f copy.txt"),
            Case("cut", "cut -c6- digits.txt | tr -cd 0-9 >out",
                 "cut -c6- digits.txt | tr -cd 0-9 >cut.out",
                 floor="dd", prepare="rm -f cut.out"),
        ]
        if self.base_pack:
            add_goal(cases, "dgpack", Goal("ratio", 1.0, "base"))
        section = Section(f"Converter: digits.txt of {self.source_digits:,} digits",
                          directory, cases, setup)
        section.checks += [
            expect_same_file("digits.dat", "cut.out", "digits.dat equals the cut | tr output"),
            lambda d: Check(None, f"Dgpack says: {converted_line(d / 'dgpack.out')}"),
        ]
        return [section]

    def searcher(self, have_rg: bool, have_plain: bool) -> list[Section]:
        directory = self.work / "searcher"
        finder, floor = self.q(self.dgfinder), self.q(self.scan_floor)
        plain, format_floor = self.q(self.plain_scan), self.q(self.format_floor)
        cores = self.cores
        one = self.one_core
        hits = lambda query: self.expected(directory, query)
        tty_command = shlex.quote(f"{finder} 999999 >finder_tty.out")

        def setup() -> None:
            # The database, and two outputs of query 12 at about 0.3 bytes a digit.
            self.need_space(directory, self.database_digits * 17 // 10 + 64 * MIB)
            self.sample(directory, self.database_digits, "digits.dat", raw=True)

        cat_goal = 0.5 if cores >= 4 else 1.0 if cores >= 2 else 2.0
        cases = [
            Case("floor", f"scan_floor 999999, {cores} threads (floor)",
                 f"{floor} -t {cores} 999999 >floor.count", is_floor=True, short="the scan floor",
                 check=expect_printed("floor.count", hits("999999"),
                                      f"scan_floor, {cores} threads")),
            Case("finder", f"Dgfinder 999999 </dev/zero, {cores} cores",
                 f"{finder} 999999 </dev/zero >finder.out", floor="floor", short="the stream route",
                 goals=(Goal("ratio", 1.3, "floor"), Goal("ratio", cat_goal, "cat"), PEAK),
                 check=expect_count("finder.out", hits("999999"), "Dgfinder 999999")),
            Case("finder_tty", "Dgfinder 999999, standard input a terminal",
                 f"script -qec {tty_command} /dev/null >/dev/null", stdin="pipe",
                 floor="floor", goals=(Goal("ratio", None, "cat"), PEAK),
                 check=expect_count("finder_tty.out", hits("999999"),
                                    "Dgfinder 999999 (terminal)")),
            Case("cat", "cat digits.dat >/dev/null", "cat digits.dat >/dev/null", floor="floor"),
            Case("grep", "grep -ob 999999 | wc -l",
                 "grep -ob 999999 digits.dat | wc -l >grep.count", floor="floor"),
            Case("rg", "rg -ob 999999 | wc -l",
                 "rg -ob 999999 digits.dat | wc -l >rg.count", floor="floor", when=have_rg),
            Case("plain", "plain_scan 999999", f"{plain} 999999 >plain.count", floor="floor"),
            Case("floor_any", f"scan_floor ?99999, {cores} threads (floor)",
                 f"{floor} -t {cores} '?99999' >floor_any.count", is_floor=True,
                 short="the scan floor",
                 check=expect_printed("floor_any.count", hits("?99999"), "scan_floor ?99999")),
            Case("finder_any", "Dgfinder ?99999 </dev/zero",
                 f"{finder} '?99999' </dev/zero >finder_any.out", floor="floor_any", goals=(PEAK,),
                 check=expect_count("finder_any.out", hits("?99999"), "Dgfinder ?99999")),
            Case("plain_any", "plain_scan ?99999", f"{plain} '?99999' >plain_any.count",
                 floor="floor_any"),
            # One core: pinned to the first core the bench may use, the scan runs without workers.
            Case("floor_one", "scan_floor 999999, one thread, one core (floor)",
                 one(f"{floor} -t 1 999999 >floor_one.count"), is_floor=True,
                 short="the scan floor",
                 check=expect_printed("floor_one.count", hits("999999"), "scan_floor, one thread")),
            Case("finder_one", "Dgfinder 999999, one core",
                 one(f"{finder} 999999 </dev/zero >finder_one.out"), floor="floor_one",
                 goals=(Goal("ratio", None, "cat_one"), PEAK),
                 check=expect_count("finder_one.out", hits("999999"), "Dgfinder 999999, one core")),
            Case("cat_one", "cat, one core", one("cat digits.dat >/dev/null"), floor="floor_one",
                 short="cat"),
            Case("base", "baseline Dgfinder 999999", f"{self.base} 999999 </dev/zero >base.out",
                 floor="floor", short="the baseline", when=bool(self.base)),
            Case("base_one", "baseline Dgfinder 999999, one core",
                 one(f"{self.base} 999999 </dev/zero >base_one.out"), floor="floor_one",
                 short="the baseline", when=bool(self.base)),
            # --plain ends with status 1 when there is no hit.
            Case("finder_plain", "Dgfinder --plain 999999 (against the stream route)",
                 f"{finder} --plain 999999 </dev/zero >finder_plain.out", floor="finder",
                 statuses=(0, 1), goals=(Goal("ratio", None, "floor"), PEAK), when=have_plain,
                 check=expect_lines("finder_plain.out", hits("999999"), "Dgfinder --plain 999999")),
        ]
        if self.base:
            add_goal(cases, "finder", Goal("ratio", 1.0, "base"))
            add_goal(cases, "finder_one", Goal("ratio", 1.0, "base_one"))
        sparse = Section(f"Searcher: digits.dat of {self.database_digits:,} digits",
                         directory, cases, setup)

        def overlap_note(d: Path) -> Check:
            counts = ", ".join(f"{name} {(d / f'{name}.count').read_text().strip()}"
                               for name in ("grep", "rg") if (d / f"{name}.count").exists())
            return Check(None, "grep -o and rg -o count non-overlapping matches only, "
                               f"so not compared: {counts}")

        sparse.checks.append(overlap_note)
        if not have_rg:
            sparse.notes.append("rg -ob: skipped, ripgrep is not installed (--install-peers)")
        if not have_plain:
            sparse.notes.append("Dgfinder --plain: skipped, the built Dgfinder's --help "
                                "names no --plain")

        # Query 12: a hit line every hundred positions or so, over the same database.
        lines_12 = hits("12")
        twelve = Section(
            f"Searcher, query 12 to a file: digits.dat of {self.database_digits:,} digits",
            directory, [
                Case("format_12", "format_floor 12 >file (floor)",
                     f"{format_floor} 12 >format_12.out", prepare="rm -f format_12.out",
                     is_floor=True, short="the format floor", goals=(Goal("lines"),)),
                Case("finder_12", "Dgfinder 12 </dev/zero >file",
                     f"{finder} 12 </dev/zero >finder_12.out", prepare="rm -f finder_12.out",
                     floor="format_12", goals=(Goal("lines"), PEAK),
                     check=expect_count("finder_12.out", lines_12, "Dgfinder 12")),
            ])
        twelve.setup = lambda: set_lines(twelve.cases, lines_12())
        twelve.checks.append(
            expect_floor_output("finder_12.out", "format_12.out", "format_floor 12"))

        return [sparse, twelve, *self.dense(have_rg, have_plain), *self.growth(),
                *self.adversarial()]

    def dense(self, have_rg: bool, have_plain: bool) -> list[Section]:
        directory = self.work / "searcher" / "dense"
        finder, format_floor = self.q(self.dgfinder), self.q(self.format_floor)
        digits = self.dense_digits
        one = self.one_core
        every = lambda: digits

        def setup() -> None:
            self.need_space(directory, digits * 200)  # up to seven outputs of 27 bytes a hit
            self.sample(directory, digits, "digits.dat", raw=True)

        lines = Goal("lines")
        n = self.cores
        many = n > 1
        two = f"taskset -c {self.affinity[0]},{self.affinity[1]} " if n > 2 else ""
        cases = [
            Case("format", "format_floor ? >file (floor)", f"{format_floor} '?' >format.out",
                 prepare="rm -f format.out", is_floor=True, short="the format floor",
                 goals=(lines,)),
            Case("format_t", f"format_floor -t {n} ? >file ({n} threads)",
                 f"{format_floor} -t {n} '?' >format_t.out", prepare="rm -f format_t.out",
                 is_floor=True, short=f"the {n}-thread format floor", goals=(lines,),
                 when=many),
            Case("dense", "Dgfinder ? </dev/zero >file", f"{finder} '?' </dev/zero >dense.out",
                 prepare="rm -f dense.out", floor="format", short="the stream route",
                 goals=(Goal("ratio", 1.5, "format"), Goal("lines", 40e6), PEAK,
                        *((Goal("ratio", None, "format_t"),) if many else ())),
                 check=expect_count("dense.out", every, "Dgfinder ?", "one per position")),
            # To /dev/null the writes cost nothing: the formatting and its hand-over are the
            # work, and the floor on all cores is the threads' formatting.
            Case("format_null", "format_floor ? >/dev/null (floor)",
                 f"{format_floor} '?' >/dev/null", is_floor=True,
                 short="the format floor to /dev/null",
                 goals=(lines,)),
            Case("format_null_t", f"format_floor -t {n} ? >/dev/null ({n} threads, floor)",
                 f"{format_floor} -t {n} '?' >/dev/null", is_floor=True,
                 short=f"the {n}-thread floor to /dev/null", goals=(lines,), when=many),
            Case("dense_null", "Dgfinder ? </dev/zero >/dev/null",
                 f"{finder} '?' </dev/zero >/dev/null", floor="format_null_t" if many else
                 "format_null", goals=(Goal("ratio", 1.5, "format_null_t" if many else
                                            "format_null"), lines, PEAK)),
            Case("dense_null_two", "Dgfinder ? >/dev/null, two cores",
                 f"{two}{finder} '?' </dev/zero >/dev/null", floor="format_null_t",
                 goals=(lines,), when=bool(two)),
            Case("dense_null_one", "Dgfinder ? >/dev/null, one core",
                 one(f"{finder} '?' </dev/zero >/dev/null"), floor="format_null",
                 goals=(lines,)),
            Case("dense_one", "Dgfinder ?, one core",
                 one(f"{finder} '?' </dev/zero >dense_one.out"),
                 prepare="rm -f dense_one.out", floor="format", goals=(lines, PEAK),
                 check=expect_count("dense_one.out", every, "Dgfinder ?, one core",
                                    "one per position")),
            Case("dense_base", "baseline Dgfinder ?", f"{self.base} '?' </dev/zero >dense_base.out",
                 prepare="rm -f dense_base.out", floor="format", goals=(lines,),
                 short="the baseline", when=bool(self.base)),
            Case("dense_base_one", "baseline Dgfinder ?, one core",
                 one(f"{self.base} '?' </dev/zero >dense_base_one.out"),
                 prepare="rm -f dense_base_one.out", floor="format", goals=(lines,),
                 short="the baseline", when=bool(self.base)),
            Case("dense_rg", "rg -ob '[0-9]' >file", "rg -ob '[0-9]' digits.dat >rg.out",
                 prepare="rm -f rg.out", floor="format", goals=(lines,), when=have_rg),
            Case("dense_plain", "Dgfinder --plain ? >file (against the stream route)",
                 f"{finder} --plain '?' </dev/zero >dense_plain.out",
                 prepare="rm -f dense_plain.out", floor="dense",
                 goals=(Goal("ratio", None, "format"), lines, PEAK), when=have_plain,
                 check=expect_lines("dense_plain.out", every, "Dgfinder --plain ?",
                                    "one per position")),
        ]
        if self.base:
            add_goal(cases, "dense", Goal("ratio", 1.0, "dense_base"))
            add_goal(cases, "dense_one", Goal("ratio", 1.0, "dense_base_one"))
        set_lines(cases, digits)
        section = Section(f"Searcher, dense query ?: digits.dat of {digits:,} digits, "
                          "every position a hit", directory, cases, setup)
        section.checks.append(expect_floor_output("dense.out", "format.out", "format_floor ?"))
        if many:
            section.checks.append(expect_floor_output("dense.out", "format_t.out",
                                                      f"format_floor -t {n} ?"))
        return [section]

    def adversarial(self) -> list[Section]:
        """Periodic databases and near-periodic queries, the data where the cost of a scan once
        grew with the query's length: one section of few hits per database, timed on one core
        against the pread floor (scan_floor 999999, which finds no candidate there), and one of
        many hits (a run of '?'), against the format floor of the same query. The counts are
        checked against those the period gives (plain_scan would take minutes here)."""
        root = self.work / "searcher" / "periodic"
        finder, floor = self.q(self.dgfinder), self.q(self.scan_floor)
        format_floor, one = self.q(self.format_floor), self.one_core
        sections = []
        for name, period in PERIODS:
            for many in (False, True) if name not in FAIL_LATE_ONLY else (False,):
                directory = root / (f"{name}-many" if many else name)
                digits = PERIODIC_MANY_DIGITS if many else self.periodic_digits

                def setup(directory: Path = directory, period: str = period,
                          digits: int = digits) -> None:
                    directory.mkdir(parents=True, exist_ok=True)
                    write_repeated(directory / "digits.dat", period, digits)
                    warm(directory / "digits.dat")

                if many:
                    queries = [(f"holes {n}", near_periodic(period, n, "holes"))
                               for n in PERIODIC_LENGTHS]
                else:
                    queries = [] if name in FAIL_LATE_ONLY else [
                        (f"{kind} {n}", near_periodic(period, n, kind))
                        for n in PERIODIC_LENGTHS for kind in ("front", "middle", "end")]
                    queries += EXTRA_QUERIES.get(name, [])
                    # Few hits: a query with a hit in ten thousand positions or more is left
                    # out here, its time being the printing of its lines.
                    many_hits = [label for label, query in queries
                                 if periodic_count(period, digits, query) > digits // 10_000]
                    queries = [(label, query) for label, query in queries
                               if label not in many_hits]
                cases = []
                if not many:
                    cases.append(Case("floor", "scan_floor 999999, one core (pread floor)",
                                      one(f"{floor} -t 1 999999 >floor.count"), is_floor=True,
                                      short="the pread floor"))
                for label, query in queries:
                    key = re.sub(r"\W+", "_", label)
                    hits = (lambda period=period, digits=digits, query=query:
                            periodic_count(period, digits, query))
                    if many:
                        cases.append(Case(f"format_{key}", f"format_floor, {label} (floor)",
                                          one(f"{format_floor} '{query}' >format_{key}.out"),
                                          prepare=f"rm -f format_{key}.out", is_floor=True,
                                          short="the format floor"))
                    goal = (Goal("ratio", 1.5, f"format_{key}") if many
                            else Goal("ratio", 3.0, "floor"))
                    cases.append(Case(
                        key, f"Dgfinder, {label}, one core",
                        one(f"{finder} '{query}' </dev/zero >{key}.out"),
                        floor=f"format_{key}" if many else "floor", prepare=f"rm -f {key}.out",
                        goals=(goal, PEAK),
                        check=expect_count(f"{key}.out", hits, f"{name}, {label}",
                                           "as the period gives")))
                    if self.base and not many:
                        cases.append(Case(
                            f"base_{key}", f"baseline Dgfinder, {label}, one core",
                            one(f"{self.base} '{query}' </dev/zero >base_{key}.out"),
                            floor="floor", prepare=f"rm -f base_{key}.out"))
                what = "many hits, a run of '?'" if many else "few hits"
                section = Section(f"Periodic data, {what}: {digits:,} digits of {name}",
                                  directory, cases, setup)
                if not many and many_hits:
                    section.notes.append("left out, more than a hit in ten thousand positions: "
                                         + ", ".join(many_hits))
                sections.append(section)
        return sections

    def growth(self) -> list[Section]:
        """Sparse databases (their holes read as zero bytes, so no hit) from a million digits up
        to the largest a database may have, each in a folder of its own."""
        directory = self.work / "searcher" / "growth"
        finder = self.q(self.dgfinder)
        sizes = (1_000_000, 1 << 24, 1 << 28, 2**31 - 1)

        def setup() -> None:
            for digits in sizes:
                database = directory / str(digits) / "digits.dat"
                database.parent.mkdir(exist_ok=True)
                database.unlink(missing_ok=True)
                with database.open("wb") as f:
                    f.truncate(digits)
                warm(database)

        cases = []
        for digits in sizes:
            cases += [
                Case(f"grow{digits}", f"{digits:,} digits", f"{finder} 999999 </dev/zero >grow.out",
                     digits=digits, subdir=str(digits)),
                Case(f"grow_one{digits}", f"{digits:,} digits, one core",
                     self.one_core(f"{finder} 999999 </dev/zero >grow.out"), digits=digits,
                     subdir=str(digits)),
            ]
        return [Section("Growth: Dgfinder 999999 over sparse databases", directory, cases, setup)]

    # --- running ---

    def run(self) -> int:
        self.work.mkdir(parents=True, exist_ok=True)
        if not os.access("/usr/bin/time", os.X_OK):
            raise BenchError("GNU time (/usr/bin/time, Debian package time) is needed")
        os.environ["LC_ALL"] = "C"  # the peers' fastest setting
        self.build_programs()

        if self.args.converter and not (self.args.adversarial_only or self.args.dense_only):
            if self.dgpack.exists():
                self.sections += self.converter()
            else:
                self.notes.append(f"Converter skipped: {self.dgpack} is not built")
        if self.args.adversarial_only or self.args.dense_only:
            if self.dgfinder.exists():
                self.sections += (self.adversarial() if self.args.adversarial_only else
                                  self.dense(self.has_rg(), self.finder_has_plain()))
            else:
                self.notes.append(f"Searcher skipped: {self.dgfinder} is not built")
        elif self.args.searcher:
            if self.dgfinder.exists():
                self.sections += self.searcher(self.has_rg(), self.finder_has_plain())
            else:
                self.notes.append(f"Searcher skipped: {self.dgfinder} is not built")

        for section in self.sections:
            print(f"{section.title}: {len(section.cases)} commands, {self.runs} rounds", flush=True)
            section.directory.mkdir(parents=True, exist_ok=True)
            section.setup()
            section.launch = measure(section.cases, section.directory, self.runs)
            for case in section.cases:
                if case.check:
                    self.checks.append(case.check(section.directory))
            for check in section.checks:
                self.checks.append(check(section.directory))
            self.tidy(section)

        self.report()
        return 1 if any(check.ok is False for check in self.checks) else 0

    def tidy(self, section: Section) -> None:
        """Takes away the big outputs; the database stays for the next run."""
        for pattern in ("*.out", "*/*.out", "copy*.txt"):
            for path in section.directory.glob(pattern):
                path.unlink()
        for case in section.cases:
            if case.digits:  # a sparse database, made again each time
                (section.directory / case.subdir / "digits.dat").unlink(missing_ok=True)

    # --- the results table ---

    def report(self) -> None:
        print()
        runs = f"the median of {self.runs} runs" if self.runs > 1 else "one run"
        print(f"Results: {runs} of each command, the commands of a section timed in turns; "
              f"wall clock less the time it takes to start a command; {self.cores} cores.")
        print()
        print(f"  {'case':<50} {'time s':>8} {'peak MiB':>9}  {'x floor':>8}  goals and figures")
        verdicts: list[bool] = []
        for section in self.sections:
            print(f"{section.title} (start of a command: {section.launch * 1000:.1f} ms)")
            by_name = {case.name: case for case in section.cases}
            for case in section.cases:
                if case.is_floor:
                    ratio = "floor"
                elif case.floor:
                    ratio = f"{case.seconds / by_name[case.floor].seconds:.2f}"
                else:
                    ratio = "-"
                figures = [self.figure(case, goal, by_name, verdicts) for goal in case.goals]
                if case.digits:
                    figures.append(f"{case.seconds / case.digits * 1e9:.2f} ns/digit")
                print(f"  {case.label:<50} {case.seconds:8.3f} {case.peak_kib / 1024:9.1f}  "
                      f"{ratio:>8}  " + "; ".join(figures))
            for note in section.notes:
                print(f"  {note}")
        print()
        print(f"Goals: {verdicts.count(True)} met, {verdicts.count(False)} missed "
              "(a missed goal does not fail the run).")
        for note in self.notes:
            print(note)
        print("Checks:")
        for check in self.checks:
            verdict = "note" if check.ok is None else "ok" if check.ok else "FAILED"
            print(f"  {verdict}: {check.text}")

    def figure(self, case: Case, goal: Goal, by_name: dict[str, Case],
               verdicts: list[bool]) -> str:
        """The goal's figure for the case, and whether it is met (noted in verdicts)."""
        if goal.kind == "ratio":
            other = by_name[goal.other]
            value = case.seconds / other.seconds
            text = f"{value:.2f} x {other.short or other.name}"
            upper = True
        elif goal.kind == "lines":
            value = (case.lines or 0) / case.seconds
            text, upper = f"{value / 1e6:.1f} M lines/s", False
        else:
            value = case.peak_kib / 1024
            text, upper = f"{value:.1f} MiB", True
        if goal.limit is None:
            return text
        met = value <= goal.limit if upper else value >= goal.limit
        verdicts.append(met)
        limit = f"{goal.limit / 1e6:g} M" if goal.kind == "lines" else f"{goal.limit:g}"
        return f"{text} ({'<=' if upper else '>='} {limit}: {'met' if met else 'MISSED'})"


# The periodic databases: their names and the digits repeated. Period 150 is random digits.
PERIODS = (
    ("one digit", "1"),
    ("12 repeated", "12"),
    ("period 7", "2718281"),
    ("period 150", "".join(str((i * 7919 + i * i * 104729 + 13) % 10) for i in range(150))),
    ("ones with a 2 every 150", "1" * 149 + "2"),
    ("12 with a 21 every 60", "12" * 29 + "21"),
    ("12 with a 21 every 300", "12" * 149 + "21"),
)
# Databases timed only on their own queries (EXTRA_QUERIES), made to fail them late.
FAIL_LATE_ONLY = {"12 with a 21 every 60", "12 with a 21 every 300"}
# The databases of few hits are 100,000,000 digits (10,000,000 with --quick); those of many,
# where every hit line is written, 1,000,000.
PERIODIC_MANY_DIGITS = 1_000_000
PERIODIC_LENGTHS = (10, 50, 150, 300)


def twelves_with_holes(length: int) -> str:
    """12 repeated, `length` long, with '?' every seventh place."""
    return "".join("?" if j % 7 == 6 else "12"[j % 2] for j in range(length))


# Queries over the ones with a 2 whose candidates are every offset and fail late, on a 2 of the
# window: ones (the 2 rules out the starts up to the next one), and ones with '?' every seventh
# place (the 2 rules out only the starts up to a '?', so the scan goes bit-parallel).
EXTRA_QUERIES = {
    "ones with a 2 every 150": [
        ("ones 150", "1" * 150),
        ("ones 300", "1" * 300),
        ("ones 300, ? every 7th", "".join("?" if j % 7 == 6 else "1" for j in range(300))),
    ],
    # Two digit values: the even starts agree with the query but on the 21 of their window,
    # which two '?' never both take, so every other start is a candidate that fails, at any
    # place; the bit-parallel matcher's words are 1, 5 and 8.
    "12 with a 21 every 60": [("12 x 30, ? every 7th", twelves_with_holes(60))],
    "12 with a 21 every 300": [("12 x 150, ? every 7th", twelves_with_holes(300)),
                               ("12 x 250, ? every 7th", twelves_with_holes(500))],
}


def near_periodic(period: str, length: int, kind: str) -> str:
    """The database's pattern from its first digit, `length` long, with one digit raised by one
    at the front, the middle or the end, or a run of a fifth of it made '?' from a third on."""
    query = list((period * (length // len(period) + 1))[:length])
    at = {"front": 0, "middle": length // 2, "end": length - 1}.get(kind)
    if at is not None:
        query[at] = str((int(query[at]) + 1) % 10)
    if kind == "holes":
        for i in range(length // 3, length // 3 + length // 5 + 1):
            query[i] = "?"
    return "".join(query)


def periodic_count(period: str, digits: int, query: str) -> int:
    """The hits of the query in `digits` digits of the period repeated: a start's hit depends
    only on its place in the period, so one period of starts is tried."""
    starts = digits - len(query) + 1
    text = period * (len(query) // len(period) + 2)
    count = 0
    for phase in range(min(len(period), max(starts, 0))):
        if all(q in ("?", text[phase + j]) for j, q in enumerate(query)):
            count += (starts - phase + len(period) - 1) // len(period)
    return count


def write_repeated(path: Path, period: str, digits: int) -> None:
    unit = (period * (MIB // len(period) + 1))[: MIB // len(period) * len(period)].encode()
    with path.open("wb") as f:
        left = digits
        while left > 0:
            f.write(unit[:left])
            left -= min(left, len(unit))


def set_lines(cases: list[Case], lines: int) -> None:
    for case in cases:
        case.lines = lines


def add_goal(cases: list[Case], name: str, goal: Goal) -> None:
    case = next(case for case in cases if case.name == name)
    case.goals += (goal,)


def warm(path: Path) -> None:
    """Reads the file once, so that every command finds it in the page cache."""
    with path.open("rb") as f:
        while f.read(16 * MIB):
            pass


def main() -> int:
    parser = argparse.ArgumentParser(
        prog="bench/run.py",
        description="Times Dgpack and Dgfinder beside their floors and peers; see bench/README.md.",
    )
    parser.add_argument("--quick", action="store_true",
                        help="10,000,000-digit source text and 64 MiB database instead of "
                             "100,000,000 digits and 1 GiB")
    only = parser.add_mutually_exclusive_group()
    only.add_argument("--converter-only", dest="searcher", action="store_false",
                      help="only the Dgpack bench")
    only.add_argument("--searcher-only", dest="converter", action="store_false",
                      help="only the Dgfinder bench")
    only.add_argument("--adversarial-only", action="store_true",
                      help="only the periodic databases and near-periodic queries")
    only.add_argument("--dense-only", action="store_true",
                      help="only the dense query ?, to a file and to /dev/null")
    parser.add_argument("--install-peers", action="store_true",
                        help="apt-get install ripgrep when rg is missing (otherwise rg is skipped)")
    parser.add_argument("--build", metavar="DIR", default=os.environ.get("DG_BUILD", ROOT / "build"),
                        help="build directory (default $DG_BUILD or build/); "
                             "built with cmake --build")
    parser.add_argument("--work", metavar="DIR", default=os.environ.get("DG_BENCH_WORK", HERE / "work"),
                        help="scratch directory (default $DG_BENCH_WORK or bench/work/)")
    parser.add_argument("--runs", metavar="N", type=int, default=5,
                        help="timed runs per command, the median counts (default 5)")
    parser.add_argument("--baseline", metavar="DGFINDER",
                        help="another Dgfinder (an older build, say) timed beside this one")
    parser.add_argument("--baseline-dgpack", metavar="DGPACK",
                        help="another Dgpack timed beside this one, in the same rounds")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs needs at least 1")
    try:
        return Bench(args).run()
    except (BenchError, subprocess.CalledProcessError) as error:
        print(f"error: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
