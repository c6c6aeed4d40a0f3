#!/usr/bin/python3
"""Answers GNOME's remote-desktop dialog (xdg-desktop-portal-gnome) through
the accessibility bus, as a user would: "allow" ticks "Allow remote
interaction" and presses Share, "refuse" presses Cancel. Waits up to the
given seconds for the dialog; prints "answered", or ends with status 1.
usage: gnome_dialog.py allow|refuse [seconds]
"""
import sys
import time

import pyatspi

allow = sys.argv[1] == "allow"
deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 20)


def find(node, role, name_part, depth=0):
    if node is None or depth > 15:
        return None
    try:
        if node.getRoleName() == role and name_part in (node.name or ""):
            return node
        for i in range(node.childCount):
            hit = find(node.getChildAtIndex(i), role, name_part, depth + 1)
            if hit is not None:
                return hit
    except Exception:  # a window that goes away while it is looked at
        return None
    return None


def press(node):
    node.queryAction().doAction(0)


def dialog():
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        # What the accessibility library keeps of ended applications is
        # dropped, so that a new dialog is seen.
        desktop.clear_cache()
        for app in desktop:
            if app is not None and app.name == "xdg-desktop-portal-gnome":
                return find(app, "frame", "Remote desktop")
    except Exception:  # an application that ended while the list was read
        pass
    return None


# Answered once the dialog has gone; pressed again while it stays (a press
# that came before the dialog was ready for it).
answered = False
while time.monotonic() < deadline:
    frame = dialog()
    if frame is None:
        if answered:
            print("answered", flush=True)
            sys.exit(0)
        time.sleep(0.2)
        continue
    try:
        if allow:
            box = find(frame, "check box", "Allow remote interaction")
            if box is not None and not box.getState().contains(pyatspi.STATE_CHECKED):
                press(box)
                time.sleep(0.3)
            press(find(frame, "push button", "Share"))
        else:
            press(find(frame, "push button", "Cancel"))
        answered = True
    except Exception as error:  # the dialog changed under the press
        print("pressing again: %s" % error, file=sys.stderr)
    time.sleep(0.5)
print("the remote-desktop dialog did not appear or did not go", file=sys.stderr)
sys.exit(1)
