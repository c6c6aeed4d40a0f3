#!/usr/bin/python3
"""The user's keyboard and mouse on a headless desktop: a RemoteDesktop
session of the test's own, through the desktop's portal
(org.freedesktop.portal.Desktop), does what it is told on standard input,
one line each:
  tap <evdev code>    presses and releases the key
  move <dx> <dy>      moves the pointer by so many pixels
Each press and motion waits for the portal's reply before the next goes
out. Prints "ready" once the desktop has started the session, then "done"
after each line. Ends when standard input ends.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
KEYBOARD_AND_POINTER = 3
SECONDS = 60  # each answer, on a loaded machine
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
sender = bus.get_unique_name()[1:].replace(".", "_")
count = [0]


def request(method, make_args):
    """Calls a portal method that answers through a Request; its results."""
    count[0] += 1
    token = "vz_keyboard_%d" % count[0]
    path = "%s/request/%s/%s" % (PATH, sender, token)
    answer = {}
    loop = GLib.MainLoop()

    def on_response(_conn, _sender, _path, _iface, _signal, params, _data):
        answer["response"] = params.unpack()
        loop.quit()

    sub = bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", path, None,
                               Gio.DBusSignalFlags.NONE, on_response, None)
    bus.call_sync(PORTAL, PATH, REMOTE, method, make_args(GLib.Variant("s", token)), None,
                  Gio.DBusCallFlags.NONE, SECONDS * 1000, None)
    timer = GLib.timeout_add_seconds(SECONDS, loop.quit)
    if "response" not in answer:
        loop.run()
    if "response" in answer:
        GLib.source_remove(timer)
    bus.signal_unsubscribe(sub)
    if "response" not in answer:
        sys.exit("%s: no answer in %d s" % (method, SECONDS))
    code, results = answer["response"]
    if code != 0:
        sys.exit("%s: the desktop answered %d" % (method, code))
    return results


session = request("CreateSession", lambda token: GLib.Variant("(a{sv})", ({
    "handle_token": token, "session_handle_token": GLib.Variant("s", "vz_keyboard")},)))["session_handle"]
request("SelectDevices", lambda token: GLib.Variant("(oa{sv})", (session, {
    "handle_token": token, "types": GLib.Variant("u", KEYBOARD_AND_POINTER)})))
request("Start", lambda token: GLib.Variant("(osa{sv})", (session, "", {"handle_token": token})))
print("ready", flush=True)


def notify(method, signature, *values):
    bus.call_sync(PORTAL, PATH, REMOTE, method, GLib.Variant(signature, (session, {}) + values),
                  None, Gio.DBusCallFlags.NONE, SECONDS * 1000, None)


for line in sys.stdin:
    words = line.split()
    if len(words) == 2 and words[0] == "tap":
        notify("NotifyKeyboardKeycode", "(oa{sv}iu)", int(words[1]), 1)
        notify("NotifyKeyboardKeycode", "(oa{sv}iu)", int(words[1]), 0)
    elif len(words) == 3 and words[0] == "move":
        notify("NotifyPointerMotion", "(oa{sv}dd)", float(words[1]), float(words[2]))
    else:
        sys.exit("unknown line: %s" % line.strip())
    print("done", flush=True)
