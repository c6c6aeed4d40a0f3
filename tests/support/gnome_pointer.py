#!/usr/bin/python3
"""The user's mouse on a headless mutter, which has no pointer until
something moves it: a remote-desktop session of the test's own, through
mutter's org.gnome.Mutter.RemoteDesktop, moves the pointer onto the screen
and stays (the pointer stays with it). Prints "moved".
"""
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(path, interface, method, args=None, reply=None):
    return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, args,
                         GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000, None)


session = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
               None, "(o)").unpack()[0]
call(session, "org.gnome.Mutter.RemoteDesktop.Session", "Start")
for _ in range(4):
    call(session, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionRelative",
         GLib.Variant("(dd)", (150.0, 100.0)))
    time.sleep(0.05)
print("moved", flush=True)
GLib.MainLoop().run()
