#!/usr/bin/python3
"""Presses a push button of a running program through AT-SPI, as assistive
technology does, whatever the display (also Wayland, where no X tool can).

Usage: a11y-press.py APP BUTTON [SECONDS]
APP is the application's name on the accessibility bus, BUTTON the button's
name; waits up to SECONDS (default 30) for the button to show."""
import sys
import time

import pyatspi


def find_button(app_name, button):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.name != app_name:
            continue
        stack = [app]
        while stack:
            acc = stack.pop()
            if acc is None:
                continue
            if (acc.getRoleName() == "push button" and acc.name == button
                    and acc.getState().contains(pyatspi.STATE_SHOWING)
                    and acc.getState().contains(pyatspi.STATE_ENABLED)):
                return acc
            stack.extend(acc.getChildAtIndex(j) for j in range(acc.childCount))
    return None


def main():
    app_name, button = sys.argv[1], sys.argv[2]
    deadline = time.time() + (float(sys.argv[3]) if len(sys.argv) > 3 else 30)
    while time.time() < deadline:
        try:
            acc = find_button(app_name, button)
        except Exception:  # an application going away meanwhile
            acc = None
        if acc is not None:
            try:
                acc.queryAction().doAction(0)
            except Exception as e:
                # The button's page may go with the press before the
                # answer: what the press did is for the caller to check.
                print("a11y-press: %s: %s" % (button, e), file=sys.stderr)
            return
        time.sleep(0.2)
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        apps = [desktop.getChildAtIndex(i).name for i in range(desktop.childCount)]
    except Exception:
        apps = []
    sys.exit("FAIL: no button %r of %s on the accessibility bus (applications: %s)"
             % (button, app_name, ", ".join(map(str, apps)) or "none"))


main()
