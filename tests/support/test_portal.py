#!/usr/bin/python3
"""A desktop portal for the tests, on the session bus the test started.

It owns org.freedesktop.portal.Desktop and serves, at
/org/freedesktop/portal/desktop, the documented RemoteDesktop and
GlobalShortcuts interfaces with their Request and Session objects, enough
for a client to create a session, select devices, start it, send pointer
buttons and key codes, and bind shortcuts. Every call is appended to the
record file, one line each, with the time it came in (time.monotonic(),
seconds):  <time> <Method> <arguments>.

The test steers it through test.PortalControl at /test/control:
  SetStartAnswer(u)        the Response code Start gives (0 allow, 1 refuse)
  CloseSessions()          the desktop ends every session (Session.Closed)
  Activate(s) / Deactivate(s)   a bound shortcut goes down / up
  ChangeTrigger(s, s)      the user gives a shortcut another trigger

Options: --record FILE, --remote-desktop-version N (0: not offered),
--shortcuts-version N (0: not offered), --start-answer N,
--restore-token TEXT (given at every approval on version 2),
--shortcuts-from SOURCE: where the shortcuts are taken: "bind" (BindShortcuts,
as documented), "create" (only CreateSession's "shortcuts" option, as KDE
Plasma 5.27 does; its BindShortcuts answers no shortcuts) or "nowhere" (nothing
is ever bound),
--serve-in-threads MAX_MS: each NotifyPointerButton and NotifyKeyboardKeycode
is served on a thread of its own after a random delay of up to MAX_MS and
recorded then, as a portal front end that serves calls on threads does: calls
sent without waiting for the reply of the one before come in out of order.
Prints "ready" once it owns the name. Written for the tests with Debian's
python3-gi; no library of this kind exists to take instead.
"""
import argparse
import random
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PATH = "/org/freedesktop/portal/desktop"

parser = argparse.ArgumentParser()
parser.add_argument("--record", required=True)
parser.add_argument("--remote-desktop-version", type=int, default=2)
parser.add_argument("--shortcuts-version", type=int, default=1)
parser.add_argument("--start-answer", type=int, default=0)
parser.add_argument("--restore-token", default="token-from-the-test-portal")
parser.add_argument("--serve-in-threads", type=float, default=0)
parser.add_argument("--shortcuts-from", choices=("bind", "create", "nowhere"), default="bind")
args = parser.parse_args()

record = open(args.record, "a", buffering=1)
record_lock = threading.Lock()


def note(method, *values):
    with record_lock:
        record.write("%.6f %s %s\n" % (time.monotonic(), method, " ".join(str(v) for v in values)))


REMOTE_DESKTOP = """
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyPointerButton"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="version" type="u" access="read"/>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
  </interface>"""
SHORTCUTS = """
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>"""
SESSION = """<node><interface name="org.freedesktop.portal.Session">
    <method name="Close"/><signal name="Closed"><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/></interface></node>"""
REQUEST = """<node><interface name="org.freedesktop.portal.Request"><method name="Close"/>
    <signal name="Response"><arg type="u"/><arg type="a{sv}"/></signal></interface></node>"""
CONTROL = """<node><interface name="test.PortalControl">
    <method name="SetStartAnswer"><arg type="u" direction="in"/></method>
    <method name="CloseSessions"/>
    <method name="Activate"><arg type="s" direction="in"/></method>
    <method name="Deactivate"><arg type="s" direction="in"/></method>
    <method name="ChangeTrigger"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
  </interface></node>"""

desktop_xml = "<node>"
if args.remote_desktop_version > 0:
    desktop_xml += REMOTE_DESKTOP
if args.shortcuts_version > 0:
    desktop_xml += SHORTCUTS
desktop_xml += "</node>"

state = {"start_answer": args.start_answer, "sessions": {}, "shortcut_session": None, "shortcuts": {}}
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
session_info = Gio.DBusNodeInfo.new_for_xml(SESSION).interfaces[0]
request_info = Gio.DBusNodeInfo.new_for_xml(REQUEST).interfaces[0]


def sender_part(sender):
    return sender[1:].replace(".", "_")


def respond(path, code, results):
    """The answer of a request, sent just after the call has returned."""
    def emit():
        bus.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (code, results)))
        return False
    GLib.idle_add(emit)


def new_request(sender, options):
    token = options.get("handle_token", "t%d" % time.monotonic_ns())
    path = "%s/request/%s/%s" % (PATH, sender_part(sender), token)
    bus.register_object(path, request_info, lambda *a: a[-1].return_value(None), None, None)
    return path


def session_call(connection, sender, path, interface, method, params, invocation):
    note("Session.Close", path)
    invocation.return_value(None)
    close_session(path)


def close_session(path):
    if path in state["sessions"]:
        bus.unregister_object(state["sessions"].pop(path))
        bus.emit_signal(None, path, "org.freedesktop.portal.Session", "Closed", GLib.Variant("(a{sv})", ({},)))


def new_session(sender, options):
    token = options.get("session_handle_token", "s%d" % time.monotonic_ns())
    path = "%s/session/%s/%s" % (PATH, sender_part(sender), token)
    state["sessions"][path] = bus.register_object(path, session_info, session_call,
                                                  lambda *a: GLib.Variant("u", 1), None)
    return path


def take_shortcuts(shortcuts):
    for sid, props in shortcuts:
        state["shortcuts"][sid] = {"description": props.get("description", ""),
                                  "trigger": props.get("preferred_trigger", "")}


def shortcut_list():
    return [(sid, {"description": GLib.Variant("s", d["description"]),
                   "trigger_description": GLib.Variant("s", d["trigger"])})
            for sid, d in state["shortcuts"].items()]


def desktop_call(connection, sender, path, interface, method, params, invocation):
    values = params.unpack()
    short = interface.rsplit(".", 1)[-1]
    if method in ("NotifyPointerButton", "NotifyKeyboardKeycode"):
        def serve(delay):
            time.sleep(delay)
            note(method, values[2], values[3])
            invocation.return_value(None)
        if args.serve_in_threads > 0:
            threading.Thread(target=serve, args=(random.uniform(0, args.serve_in_threads) / 1000,),
                             daemon=True).start()
        else:
            serve(0)
        return
    if method == "CreateSession":
        options = values[0]
        note(short + ".CreateSession", sorted(options), "session_handle_token=%s" % options.get("session_handle_token"),
             "shortcuts=%s" % ",".join("%s:%s" % (sid, p.get("preferred_trigger")) for sid, p in options.get("shortcuts", [])))
        request = new_request(sender, options)
        session = new_session(sender, options)
        if short == "GlobalShortcuts":
            state["shortcut_session"] = session
            if args.shortcuts_from == "create":
                take_shortcuts(options.get("shortcuts", []))
        invocation.return_value(GLib.Variant("(o)", (request,)))
        respond(request, 0, {"session_handle": GLib.Variant("s", session)})
    elif method == "SelectDevices":
        options = values[1]
        note("SelectDevices", "types=%s" % options.get("types"), "persist_mode=%s" % options.get("persist_mode"),
             "restore_token=%s" % options.get("restore_token"))
        request = new_request(sender, options)
        invocation.return_value(GLib.Variant("(o)", (request,)))
        respond(request, 0, {})
    elif method == "Start":
        options = values[2]
        note("Start", "answer=%d" % state["start_answer"])
        request = new_request(sender, options)
        invocation.return_value(GLib.Variant("(o)", (request,)))
        results = {}
        if state["start_answer"] == 0:
            results["devices"] = GLib.Variant("u", 3)
            if args.remote_desktop_version >= 2:
                results["restore_token"] = GLib.Variant("s", args.restore_token)
        respond(request, state["start_answer"], results)
    elif method == "BindShortcuts":
        session, shortcuts, parent, options = values
        for sid, props in shortcuts:
            note("BindShortcuts", sid, "preferred_trigger=%s" % props.get("preferred_trigger"),
                 "description=%s" % props.get("description"))
        if args.shortcuts_from == "bind":
            take_shortcuts(shortcuts)
        request = new_request(sender, options)
        invocation.return_value(GLib.Variant("(o)", (request,)))
        answer = shortcut_list() if args.shortcuts_from == "bind" else []
        respond(request, 0, {"shortcuts": GLib.Variant("a(sa{sv})", answer)})
    elif method == "ListShortcuts":
        note("ListShortcuts")
        request = new_request(sender, values[1])
        invocation.return_value(GLib.Variant("(o)", (request,)))
        respond(request, 0, {"shortcuts": GLib.Variant("a(sa{sv})", shortcut_list())})
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def desktop_property(connection, sender, path, interface, name):
    if interface.endswith("RemoteDesktop"):
        return GLib.Variant("u", args.remote_desktop_version if name == "version" else 3)
    return GLib.Variant("u", args.shortcuts_version)


def shortcut_signal(name, sid):
    session = state["shortcut_session"]
    if session is None:
        return
    bus.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", name,
                    GLib.Variant("(osta{sv})", (session, sid, int(time.monotonic() * 1000), {})))


def control_call(connection, sender, path, interface, method, params, invocation):
    values = params.unpack()
    if method == "SetStartAnswer":
        state["start_answer"] = values[0]
    elif method == "CloseSessions":
        for session in list(state["sessions"]):
            close_session(session)
    elif method in ("Activate", "Deactivate"):
        shortcut_signal(method + "d", values[0])
    elif method == "ChangeTrigger":
        if values[0] in state["shortcuts"]:
            state["shortcuts"][values[0]]["trigger"] = values[1]
        if state["shortcut_session"]:
            bus.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", "ShortcutsChanged",
                            GLib.Variant("(oa(sa{sv}))", (state["shortcut_session"], shortcut_list())))
    note("control." + method, *values)
    invocation.return_value(None)


for info in Gio.DBusNodeInfo.new_for_xml(desktop_xml).interfaces:
    bus.register_object(PATH, info, desktop_call, desktop_property, None)
bus.register_object("/test/control", Gio.DBusNodeInfo.new_for_xml(CONTROL).interfaces[0], control_call, None, None)

loop = GLib.MainLoop()


def acquired(*_):
    print("ready", flush=True)


def lost(*_):
    print("lost the name", file=sys.stderr, flush=True)
    loop.quit()


Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, acquired, lost)
loop.run()
