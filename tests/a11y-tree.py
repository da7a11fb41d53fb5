#!/usr/bin/python3
"""What a screen reader gets from the running launcher over AT-SPI.

Usage: a11y-tree.py PROGRAM-NAME
       a11y-tree.py --bus SECONDS
Waits (bounded) for the program on the accessibility bus, prints its tree
and checks it: every image is named, the logo of the page shown carries the
product's title, the start button is there by its German text. With --bus,
only waits until the bus and its registry answer.
"""
import sys
import time

import pyatspi

TITLE = "Merkanto"
START = "Datenbanksuche starten"


def walk(acc, depth, out):
    out.append((depth, acc))
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)
    return out


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def find_app(name, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            # The window is there once the application has children.
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.2)
    return None


def await_bus(seconds):
    # The first call starts the bus and the registry; it may fail while they
    # come up, and answers once they run.
    deadline = time.time() + seconds
    while True:
        try:
            pyatspi.Registry.getDesktop(0).childCount
            return
        except Exception as e:  # pylint: disable=broad-except
            if time.time() > deadline:
                sys.exit("FAIL: the accessibility bus did not answer within %d s: %s" % (seconds, e))
        time.sleep(0.2)


def main():
    if sys.argv[1] == "--bus":
        await_bus(int(sys.argv[2]))
        return
    app = find_app(sys.argv[1], 20)
    if app is None:
        sys.exit("FAIL: %s did not appear on the accessibility bus" % sys.argv[1])
    # The pages are laid out once the window shows: wait for the start page.
    deadline = time.time() + 10
    while True:
        nodes = walk(app, 0, [])
        shown = [a for _, a in nodes if showing(a)]
        if any(a.getRoleName() == "push button" and a.name == START for a in shown):
            break
        if time.time() > deadline:
            break
        time.sleep(0.2)
    for depth, acc in nodes:
        mark = "*" if showing(acc) else " "
        print("%s %s%s: %r" % (mark, "  " * depth, acc.getRoleName(), acc.name))

    faults = []
    images = [a for _, a in nodes if a.getRole() == pyatspi.ROLE_IMAGE]
    if not images:
        faults.append("no image at all")
    unnamed = [a for a in images if not a.name]
    if unnamed:
        faults.append("%d of %d images without a name" % (len(unnamed), len(images)))
    if not any(showing(a) and a.name == TITLE for a in images):
        faults.append("the logo shown is not named %r" % TITLE)
    if not any(showing(a) and a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == START
               for _, a in nodes):
        faults.append("no start button %r shown" % START)
    if faults:
        sys.exit("FAIL: " + "; ".join(faults))
    print("a screen reader gets the named logo and the German start button")


if __name__ == "__main__":
    main()
