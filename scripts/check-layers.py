#!/usr/bin/env python3
"""Checks that no source file includes a header of a layer above its own.

Each folder below may include the project headers of the folders listed for
it, and its own; the programs' folders sit on top. Exit status 1 names every
include that breaks the layering."""
import pathlib
import re
import sys

# folder -> the folders whose headers it may include, besides its own
ALLOWED = {
    "cpu": set(),
    "files": set(),
    "terminal": set(),
    "console": {"terminal"},
    "program": {"console", "terminal", "files"},
    "searcher/scan": {"files", "cpu"},
    "searcher/prompt": {"console", "terminal"},
    "searcher": {"searcher/scan", "searcher/prompt", "program", "console", "terminal", "files", "cpu"},
    "converter": {"program", "console", "terminal", "files", "cpu"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    """The layer folder a header or source belongs to: the longest that holds it."""
    text = path.as_posix()
    best = None
    for folder in ALLOWED:
        if text.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    problems = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp"):
            continue
        relative = source.relative_to(root)
        own = folder_of(relative)
        if own is None:
            continue
        for header in INCLUDE.findall(source.read_text(errors="replace")):
            target = folder_of(pathlib.PurePosixPath(header))
            if target is None:
                # Only the seam twin of the POSIX calls includes a folder-less header.
                if header == "FaultSeam.h" and own == "files":
                    continue
                problems.append(f"{relative}: includes \"{header}\", which names no layer folder")
            elif target != own and target not in ALLOWED[own]:
                problems.append(f"{relative}: includes \"{header}\" of {target}/, above {own}/")
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("layers: every include stays at or below its own layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
