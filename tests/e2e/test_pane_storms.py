"""The multiplexer's own operations during a dense scan: panes split, killed, zoomed, laid out,
resized, swapped and rotated, windows switched, clients of other sizes attached and detached,
and the window narrowed to a few columns and rows and widened again. Every hit line of the
scrollback is checked against the database, as in the storms of test_screen_storms.

Below a few columns the multiplexer itself may lose text of a line written at full speed
(a plain writer of the same lines loses some too): there the scan's keys pace it, as in
the storms of test_screen_storms.

With DG_PANE_CONTROL=1 the same tests run a plain writer of the same lines in the scan's place,
paced by the same keys (the control): where it loses text, the multiplexer does. Not a check
of the programs, so not run by default."""

import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios
import threading
import time
import unittest

import harness.storms as storms
from harness.data import many_digits

RUNS = storms.RUNS
LAYOUTS = ("even-horizontal", "even-vertical", "main-horizontal", "main-vertical", "tiled")


class Client:
    """A client of the terminal's server attached from a pty of its own size, its output
    read and thrown away so that the server never waits for it."""

    def __init__(self, term, width, height):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", height, width, 0, 0))
        self.process = subprocess.Popen(
            ["tmux", "-L", term.socket, "-f", "/dev/null", "attach-session"],
            stdin=slave, stdout=slave, stderr=slave, env=dict(os.environ, TERM="screen"),
            start_new_session=True)
        os.close(slave)
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()

    def _drain(self):
        try:
            while os.read(self.master, 65536):
                pass
        except OSError:
            pass

    def detach(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.reader.join(timeout=30)
        os.close(self.master)


def pane_operations(count=80, within=1.0, clients=False):
    """`count` pane and window operations around the scan's pane, none of them ending it;
    with `clients`, clients of random sizes attaching and detaching among them, the window
    following the latest, the smallest or the largest. At the end the scan's pane is alone
    in its window again, current, with no client attached."""
    def changes(term, rng):
        scan = term.display("#{pane_id}")
        window = term.display("#{window_id}")
        attached = []

        def others():
            return [p for p in term.cmd("list-panes", "-s", "-F", "#{pane_id}").split()
                    if p != scan]

        def attach():
            attached.append(Client(term, rng.randint(20, 200), rng.randint(5, 60)))
            return ["set-option", "-w", "-t", window, "window-size",
                    rng.choice(["latest", "smallest", "largest"])]

        def detach():
            if attached:
                attached.pop(rng.randrange(len(attached))).detach()

        operations = [
            lambda: ["split-window", "-d", rng.choice(["-h", "-v"]), "-t", scan, "sleep 600"],
            lambda: ["split-window", rng.choice(["-h", "-v"]), "sleep 600"],
            lambda: ["kill-pane", "-t", rng.choice(others())] if others() else None,
            lambda: ["resize-pane", "-Z", "-t", scan],
            lambda: ["select-layout", "-t", window, rng.choice(LAYOUTS)],
            lambda: ["resize-pane", "-t", scan, rng.choice(["-L", "-R", "-U", "-D"]),
                     str(rng.randint(1, 15))],
            lambda: ["swap-pane", rng.choice(["-U", "-D"]), "-t", scan],
            lambda: ["rotate-window", rng.choice(["-U", "-D"]), "-t", window],
            lambda: ["new-window", "-d", "sleep 600"],
            lambda: ["select-window", "-t", rng.choice([":+", ":-", window])],
            lambda: ["select-pane", "-t", rng.choice(others() or [scan])],
        ]
        if clients:
            operations += [attach, attach, detach]
        try:
            for _ in range(count):
                args = rng.choice(operations)()
                if args:
                    # No room for another pane, say: the multiplexer refuses, the storm
                    # goes on.
                    try_cmd(term, *args)
                time.sleep(within / count)
        finally:
            for client in attached:
                client.detach()
        term.cmd("select-window", "-t", window, ";", "select-pane", "-t", scan)
        if term.display("#{window_zoomed_flag}") == "1":
            term.cmd("resize-pane", "-Z", "-t", scan)
        term.cmd("kill-pane", "-a", "-t", scan)
        for other in term.cmd("list-windows", "-F", "#{window_id}").split():
            if other != window:
                term.cmd("kill-window", "-t", other)
    return changes


def try_cmd(term, *args):
    try:
        term.cmd(*args)
    except AssertionError:
        pass


class PaneStormTest(storms.ScanUnderChanges):
    COMMAND = "Dgfinder '{query}' <keys"

    def test_pane_operations(self):
        # A hit line of a narrow pane takes several rows of the history.
        for run in range(RUNS):
            with self.subTest(run=run):
                self.fresh_terminal(history=2_000_000)
                self.scan_under(many_digits(1_000_000, run), "1", pane_operations(), run,
                                spread=5.0, command=self.COMMAND)

    def test_pane_operations_with_clients_of_other_sizes(self):
        for run in range(RUNS):
            with self.subTest(run=run):
                self.fresh_terminal(history=2_000_000)
                self.scan_under(many_digits(1_000_000, run), "1",
                                pane_operations(clients=True), run, spread=5.0,
                                command=self.COMMAND)

    def test_storm_through_a_few_columns_and_back(self):
        sizes = [(w, h) for w in (2, 3, 4, 5) for h in (1, 2, 3)] + [(80, 25), (132, 40), (200, 60)]
        for run in range(RUNS):
            with self.subTest(run=run):
                self.fresh_terminal()
                self.scan_under(many_digits(60_000, run), "1", self.storm(sizes), run,
                                command=self.COMMAND)


@unittest.skipUnless(os.environ.get("DG_PANE_CONTROL"), "the control runs with DG_PANE_CONTROL=1")
class PaneStormControl(PaneStormTest):
    COMMAND = f"{sys.executable} {storms.LINK} --write digits.dat '{{query}}' keys"


if __name__ == "__main__":
    unittest.main()
