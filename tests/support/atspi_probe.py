#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What a screen reader finds in the top-level windows named TITLE, read off the accessibility
bus as assistive technology reads it.

    atspi_probe.py TITLE               one line per object: role, tab, name, tab, "showing" or "-"
    atspi_probe.py TITLE press NAME    runs the first action of the first object named NAME
"""
import sys

import pyatspi

# A window's tree is shallow; the bound keeps a looping tree from hanging the test.
MAX_DEPTH = 40


def windows(title):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is None:
            continue
        for window in application:
            if window is not None and window.name == title:
                yield window


def walk(node, depth=0):
    yield node
    if depth >= MAX_DEPTH:
        return
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child, depth + 1)


def main(arguments):
    if len(arguments) not in (1, 3) or (len(arguments) == 3 and arguments[1] != "press"):
        print(__doc__, file=sys.stderr)
        return 2
    found = [node for window in windows(arguments[0]) for node in walk(window)]
    if len(arguments) == 3:
        for node in found:
            if node.name == arguments[2]:
                node.queryAction().doAction(0)
                return 0
        return 1
    for node in found:
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
        print(f"{node.getRoleName()}\t{node.name}\t{'showing' if showing else '-'}")
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
