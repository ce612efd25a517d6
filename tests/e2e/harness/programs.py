"""The programs under test and how a test runs them.

BIN and SEAM_BIN are copies of the built programs (DG_BIN, DG_SEAM_BIN) made once per test
process; run() starts one in a folder with its standard input given explicitly and a
time-out, as an unprivileged user when the tests run as root (root ignores permission
bits), with resource limits set in the child only. DG_SANITIZE=1 marks a sanitizer build,
which gets longer time-outs.
"""

import atexit
import os
import resource
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

# Without DG_BIN: the build folder of the README, build/ at the top of the source tree.
BIN = Path(os.environ.get("DG_BIN", Path(__file__).resolve().parents[3] / "build" / "bin"))
SEAM_BIN = Path(os.environ.get("DG_SEAM_BIN", str(BIN.parent / "seam")))
SANITIZE = os.environ.get("DG_SANITIZE", "0").upper() not in ("", "0", "OFF", "FALSE", "NO")
TIMEOUT = 300 if SANITIZE else 60
IS_ROOT = os.geteuid() == 0
# The worker threads a test has the programs put to work (DG_TEST_WORKERS), in place of what
# the machine's cores allow: the converter's read-ahead workers and the scan's workers alike.
# None (the program's own thread reads and searches), one, and a few: a test of a path that
# depends on them takes each of these on any machine.
WORKER_COUNTS = (0, 1, 3)


def wait_until(predicate, what, timeout=TIMEOUT):
    """Waits for `predicate` to hold, failing with `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(what)
        time.sleep(0.005)


def workers(count):
    """The environment that has the programs put `count` worker threads to work."""
    return {"DG_TEST_WORKERS": str(count)}


def _snapshot(programs):
    """The programs under test, copied once per test process into a folder of their own that
    the unprivileged user can reach (a build in a private folder, a clone made by mktemp -d
    say, is not). A build that goes on meanwhile in the build folder (the package test's
    cpack builds what is out of date there) never swaps a program from under a test."""
    shared = Path(tempfile.mkdtemp(prefix="dg-programs-"))
    shared.chmod(0o755)
    atexit.register(shutil.rmtree, shared, ignore_errors=True)
    copies = []
    for label, folder, names in programs:
        copy = shared / label
        copy.mkdir()
        copy.chmod(0o755)
        for name in names:
            if (folder / name).is_file():
                shutil.copyfile(folder / name, copy / name)
                (copy / name).chmod(0o755)
        copies.append(copy)
    return copies


BIN, SEAM_BIN = _snapshot([("bin", BIN, ("Dgpack", "Dgfinder", "dgsample", "dgtable")),
                           ("seam", SEAM_BIN, ("Dgpack_seam", "Dgfinder_seam"))])


def program(name, seam=False):
    """Path of a built program; a seam copy is named <name>_seam."""
    path = SEAM_BIN / f"{name}_seam" if seam else BIN / name
    if not path.is_file():
        raise AssertionError(f"{path} is not built")
    return path


def _unprivileged_ids():
    import grp
    import pwd

    user = pwd.getpwnam("nobody")
    for group in ("nogroup", "nobody"):
        try:
            return user.pw_uid, grp.getgrnam(group).gr_gid
        except KeyError:
            continue
    return user.pw_uid, user.pw_gid


UNPRIVILEGED = _unprivileged_ids() if IS_ROOT else None


@dataclass
class Run:
    status: int  # exit status, or minus the signal number
    out: bytes
    err: bytes


def base_environment(extra=None):
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "HOME": "/nonexistent"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(extra or {})
    return env


def run(args, cwd, stdin=None, env=None, timeout=TIMEOUT, limits=None, as_root=False, umask=None,
        stdout=subprocess.PIPE, closed=()):
    """Runs args in cwd and returns its Run.

    stdin: None for /dev/null, bytes, or the path of a file.
    limits: {resource.RLIMIT_x: value}, set in the child only.
    as_root: keep root's rights when the tests run as root (default: drop to nobody).
    stdout: captured by default; or a file object or descriptor to write to.
    closed: descriptors closed in the child before the program starts.
    """
    limits = dict(limits or {})

    def child_setup():
        if umask is not None:
            os.umask(umask)
        for which, value in limits.items():
            resource.setrlimit(which, (value, value))
        for fd in closed:
            os.close(fd)

    ids = {}
    if IS_ROOT and not as_root:
        uid, gid = UNPRIVILEGED
        ids = {"user": uid, "group": gid, "extra_groups": []}
    opened = None
    if stdin is None:
        source, data = subprocess.DEVNULL, None
    elif isinstance(stdin, (bytes, bytearray)):
        source, data = None, bytes(stdin)
    else:
        opened = open(stdin, "rb")
        source, data = opened, None
    streams = {"input": data} if data is not None else {"stdin": source}
    try:
        done = subprocess.run(
            [str(a) for a in args], cwd=cwd, **streams, stdout=stdout,
            stderr=subprocess.PIPE, env=base_environment(env), timeout=timeout,
            preexec_fn=child_setup, **ids)
    finally:
        if opened:
            opened.close()
    return Run(done.returncode, done.stdout or b"", done.stderr)


def run_with_stdin_file(args, cwd, keys):
    """Runs a program of DG_BIN with the open file `keys` as its standard input, so that
    the test sees the offset the program leaves in it."""
    ids = {}
    if IS_ROOT:
        uid, gid = UNPRIVILEGED
        ids = {"user": uid, "group": gid, "extra_groups": []}
    done = subprocess.run([str(program(args[0])), *args[1:]], cwd=cwd, stdin=keys,
                          capture_output=True, env=base_environment(), timeout=TIMEOUT, **ids)
    return Run(done.returncode, done.stdout, done.stderr)
