#!/usr/bin/env python3
"""A stand-in for the desktop's ScreenCast portal (org.freedesktop.portal.ScreenCast) on a
test's own session bus. It answers CreateSession, SelectSources and Start with Request
objects and their Response signals, as the desktop's portal does after its chooser, hands
out the PipeWire node named on the command line and, on OpenPipeWireRemote, a connection
to the PipeWire daemon of PIPEWIRE_RUNTIME_DIR.

  screencast_portal.py --node-name NAME --ready FILE [--log FILE] [--answer grant|cancel|fail]
                       [--version 4] [--cursor-modes 7] [--source-types 3] [--chooser-ms N]

--chooser-ms: how long the desktop's chooser stays up before Start's Response (30 ms).

--log gets one JSON line per call (method and options); the control interface
org.brivane.test.PortalControl on /org/brivane/test sets the next answer (SetAnswer) and
closes every open session as the desktop would (CloseSessions)."""
import argparse
import json
import os
import socket
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.ScreenCast"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
CONTROL = "org.brivane.test.PortalControl"


def plain(value):
    """D-Bus values as JSON."""
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (int,)):
        return int(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return str(value)


def find_node(name, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        out = subprocess.run(["pw-dump"], capture_output=True, text=True, timeout=10).stdout
        try:
            objects = json.loads(out or "[]")
        except ValueError:
            objects = []
        for o in objects:
            props = (o.get("info") or {}).get("props") or {}
            if o.get("type", "").endswith(":Node") and props.get("node.name") == name:
                return int(o["id"])
        time.sleep(0.1)
    return None


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path
        self.closed = False

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.closed = True
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal
        self.options = {}

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.portal.log({"method": "Session.Close", "session": self.path})
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, PATH)
        self.bus = bus
        self.args = args
        self.answer = args.answer
        self.sessions = {}
        self.tokens = 0

    def log(self, record):
        if self.args.log:
            with open(self.args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(record) + "\n")

    def request(self, sender, options, method):
        token = str(options.get("handle_token", "t%d" % time.monotonic_ns()))
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        self.log({"method": method, "options": plain(options)})
        return Request(self.bus, path)

    def respond(self, req, code, results, delay_ms=30):
        # After the method's own answer, as the portal does once its dialog is done.
        def send():
            if not req.closed:
                req.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
                req.remove_from_connection()
            return False
        GLib.timeout_add(delay_ms, send)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s",
                         out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != IFACE:
            raise dbus.exceptions.DBusException("no such interface",
                                                name="org.freedesktop.DBus.Error.UnknownInterface")
        return dbus.Dictionary({
            "version": dbus.UInt32(self.args.version),
            "AvailableSourceTypes": dbus.UInt32(self.args.source_types),
            "AvailableCursorModes": dbus.UInt32(self.args.cursor_modes),
        }, signature="sv")

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        req = self.request(sender, options, "CreateSession")
        token = str(options.get("session_handle_token", "s%d" % time.monotonic_ns()))
        path = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        self.sessions[path] = Session(self.bus, path, self)
        self.respond(req, 0, {"session_handle": dbus.String(path)})
        return dbus.ObjectPath(req.path)

    @dbus.service.method(IFACE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        req = self.request(sender, options, "SelectSources")
        if str(session) in self.sessions:
            self.sessions[str(session)].options = dict(options)
            self.respond(req, 0, {})
        else:
            self.respond(req, 2, {})
        return dbus.ObjectPath(req.path)

    @dbus.service.method(IFACE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        req = self.request(sender, options, "Start")
        s = self.sessions.get(str(session))
        if self.answer == "cancel":
            self.respond(req, 1, {})
        elif self.answer == "fail" or s is None:
            self.respond(req, 2, {})
        else:
            node = find_node(self.args.node_name)
            if node is None:
                self.respond(req, 2, {})
                return dbus.ObjectPath(req.path)
            props = dbus.Dictionary({
                "source_type": dbus.UInt32(1),
                "size": dbus.Struct((dbus.Int32(self.args.width), dbus.Int32(self.args.height)),
                                    signature="ii"),
            }, signature="sv")
            results = {"streams": dbus.Array([dbus.Struct((dbus.UInt32(node), props),
                                                          signature="ua{sv}")],
                                             signature="(ua{sv})")}
            if "persist_mode" in s.options:
                self.tokens += 1
                results["restore_token"] = dbus.String("restore-%d-%d" % (os.getpid(),
                                                                          self.tokens))
            self.respond(req, 0, results, self.args.chooser_ms)
        return dbus.ObjectPath(req.path)

    @dbus.service.method(IFACE, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        self.log({"method": "OpenPipeWireRemote"})
        if str(session) not in self.sessions:
            raise dbus.exceptions.DBusException("no such session",
                                                name="org.freedesktop.portal.Error.NotAllowed")
        runtime = os.environ.get("PIPEWIRE_RUNTIME_DIR") or os.environ["XDG_RUNTIME_DIR"]
        conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        conn.connect(os.path.join(runtime, "pipewire-0"))
        fd = dbus.types.UnixFd(conn.fileno())
        conn.close()
        return fd

    def close_sessions(self):
        n = 0
        for s in list(self.sessions.values()):
            s.Closed(dbus.Dictionary({}, signature="sv"))
            s.remove_from_connection()
            n += 1
        self.sessions.clear()
        return n


class Control(dbus.service.Object):
    """What a test tells the stand-in."""

    def __init__(self, bus, portal):
        super().__init__(bus, "/org/brivane/test")
        self.portal = portal

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def SetAnswer(self, answer):
        self.portal.answer = str(answer)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def CloseSessions(self):
        return dbus.UInt32(self.portal.close_sessions())


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--node-name", required=True)
    p.add_argument("--ready", required=True)
    p.add_argument("--log")
    p.add_argument("--answer", default="grant", choices=["grant", "cancel", "fail"])
    p.add_argument("--version", type=int, default=4)
    p.add_argument("--cursor-modes", type=int, default=7)
    p.add_argument("--source-types", type=int, default=3)
    p.add_argument("--width", type=int, default=0)
    p.add_argument("--height", type=int, default=0)
    p.add_argument("--chooser-ms", type=int, default=30)
    args = p.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, args)
    control = Control(bus, portal)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    with open(args.ready, "w", encoding="utf-8") as f:
        f.write(str(os.getpid()))
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name, control
    return 0


if __name__ == "__main__":
    sys.exit(main())
