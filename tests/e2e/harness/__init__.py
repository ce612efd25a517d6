"""Harness of the program tests of Dgpack and Dgfinder, one module per role:

programs  the built programs, copied once per test process; runs with an explicit input,
          a time-out and, under root, an unprivileged user
workdir   a fresh folder per test, and ProgramTest, the test case that runs in one
stream    the bytes a redirected run writes: items, the progress dots, the converter's
          lines, the fatal-error reports
finder    the searcher's lines and scan on that model, and its test cases
data      digit texts: random digits, numbered tables, mixed bytes
fifo      a named pipe the test feeds, so that a program waits where the test wants
screen    what a terminal shows: colour cells, the hit lines in a scrollback
tmux      a private tmux server with one 80 x 25 window, and TerminalTest
storms    the size storms' scrollback check and the dense scan that meets the changes
terminal  a run on a pseudo-terminal of its own, every byte it wrote there as written
slowlink  a program for a tmux pane: a command behind a link of a set rate, and the control
          that writes a search's lines through the same link
xterm     an xterm under Xvfb: resized, typed into and read back through its own terminal
dotswriter the control of Dgpack's screen: its title rows, dots and closing lines written
          plainly, blind to the window's size

Each test file imports what it uses from these modules.
"""
