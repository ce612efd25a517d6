#!/usr/bin/env python3
"""Checks that no source file includes a header of a layer above its own.

The layers are the build's: each library of the project (build/layers.txt,
written by the configuration) holds the sources of its folders, whose files
may include the headers of their own folder and of the folders of every
library it links, directly or through another. The programs' folders sit on
top. Usage: check-layers.py [BUILD_FOLDER]; without one, a configuration of
its own in a temporary folder gives the table. Exit status 1 names every
include that breaks the layering."""
import pathlib
import re
import subprocess
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_table(build):
    """folder -> the folders whose headers its files may include, its own among them."""
    folders_of, links_of = {}, {}
    for line in (build / "layers.txt").read_text().splitlines():
        head, _, linked = line.partition(":")
        target, *folders = head.split()
        folders_of[target] = folders
        links_of[target] = linked.split()
    allowed = {}
    for target, folders in folders_of.items():
        below, todo = set(), list(links_of[target])
        while todo:
            link = todo.pop()
            if link not in below:
                below.add(link)
                todo.extend(links_of.get(link, []))
        seen = set(folders)
        for link in below:
            seen.update(folders_of.get(link, []))
        for folder in folders:
            allowed.setdefault(folder, set()).update(seen)
    return allowed


def folder_of(path, allowed):
    """The layer folder a header or source belongs to: the longest that holds it."""
    text = path.as_posix()
    best = None
    for folder in allowed:
        if text.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def check(root, allowed):
    problems = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp"):
            continue
        relative = source.relative_to(root)
        own = folder_of(relative, allowed)
        if own is None:
            continue
        for header in INCLUDE.findall(source.read_text(errors="replace")):
            target = folder_of(pathlib.PurePosixPath(header), allowed)
            if target is None:
                # Only the seam twin of the POSIX calls includes a folder-less header.
                if header == "FaultSeam.h" and own == "files":
                    continue
                problems.append(f"{relative}: includes \"{header}\", which names no layer folder")
            elif target not in allowed[own]:
                problems.append(f"{relative}: includes \"{header}\" of {target}/, above {own}/")
    return problems


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    if len(sys.argv) > 1:
        allowed = read_table(pathlib.Path(sys.argv[1]))
    else:
        with tempfile.TemporaryDirectory() as build:
            subprocess.run(["cmake", "-S", str(root), "-B", build, "-DDG_BUILD_TESTS=OFF"],
                           check=True, stdout=subprocess.DEVNULL)
            allowed = read_table(pathlib.Path(build))
    problems = check(root, allowed)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("layers: every include stays at or below its own layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
