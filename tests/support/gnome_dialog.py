#!/usr/bin/python3
"""Answers GNOME's remote-desktop dialog (xdg-desktop-portal-gnome) through
the accessibility bus, as a user would: "allow" ticks "Allow remote
interaction" and presses Share, "refuse" presses Cancel. Waits up to the
given seconds for the dialog; prints "answered", or ends with status 1 and
what it saw.

On a loaded machine every step may be slow: each accessibility call may
take seconds (the library's own limit is under one), the dialog's window
may be listed before its buttons are, and a press may come before the
dialog takes it. So each look starts afresh (the library's cache of ended
applications cleared), the dialog is the window that holds the Share
button, in whichever application lists it, the box is pressed until it
reads as ticked before Share is pressed, and a press is repeated while the
dialog stays.
usage: gnome_dialog.py allow|refuse [seconds]
"""
import sys
import time

import pyatspi

allow = sys.argv[1] == "allow"
deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 120)
# Milliseconds for one accessibility call, and for an application that is
# still starting.
pyatspi.setTimeout(15000, 60000)
seen = []


def note(text):
    if not seen or seen[-1] != text:
        seen.append(text)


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
    except Exception as error:  # a window that goes away while it is looked at
        note("looking at %s: %s" % (role, error))
        return None
    return None


def dialog():
    """The dialog's window and its Share button, or (None, None)."""
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        desktop.clear_cache()
        names = []
        for app in desktop:
            if app is None:
                continue
            # An application that has ended may stay in the list: it is
            # passed over, and the others are still looked at.
            try:
                names.append(app.name or "?")
                windows = [app.getChildAtIndex(i) for i in range(app.childCount)]
            except Exception as error:
                names.append("(gone: %s)" % error)
                continue
            for window in windows:
                share = find(window, "push button", "Share")
                if share is not None:
                    return window, share
        note("applications: %s" % ", ".join(names))
    except Exception as error:  # an application that ended while the list was read
        note("listing the applications: %s" % error)
    return None, None


def ticked(box):
    try:
        box.clear_cache()
        return box.getState().contains(pyatspi.STATE_CHECKED)
    except Exception as error:
        note("reading the box: %s" % error)
        return False


# Answered once the dialog has gone; pressed again while it stays.
answered = False
while time.monotonic() < deadline:
    window, share = dialog()
    if window is None:
        if answered:
            print("answered", flush=True)
            sys.exit(0)
        time.sleep(0.2)
        continue
    try:
        if allow:
            box = find(window, "check box", "Allow remote interaction")
            if box is None:
                note("the dialog has no box yet")
                time.sleep(0.2)
                continue
            if not ticked(box):
                box.queryAction().doAction(0)
                # Share only once the box reads as ticked.
                until = time.monotonic() + 10
                while not ticked(box) and time.monotonic() < until:
                    time.sleep(0.1)
                if not ticked(box):
                    note("the box did not take the press")
                    continue
            share.queryAction().doAction(0)
        else:
            cancel = find(window, "push button", "Cancel")
            if cancel is None:
                note("the dialog has no Cancel yet")
                time.sleep(0.2)
                continue
            cancel.queryAction().doAction(0)
        answered = True
    except Exception as error:  # the dialog changed under the press
        note("pressing again: %s" % error)
    time.sleep(0.5)
print("the remote-desktop dialog did not appear or did not go; seen: %s" % " / ".join(seen[-8:]),
      file=sys.stderr)
sys.exit(1)
