#!/usr/bin/python3
"""A stand-in for the XDG desktop portal on the test session bus.

Owns org.freedesktop.portal.Desktop and serves the parts Talvex uses:
GlobalShortcuts (CreateSession, BindShortcuts, Activated, Deactivated) and
RemoteDesktop (CreateSession, SelectDevices, Start, NotifyKeyboardKeysym,
NotifyKeyboardKeycode) and Settings (the org.freedesktop.appearance
color-scheme, ReadOne and Read), with Request and Session objects as the real portal
makes them. Tests drive it through org.talvex.PortalStandIn on the same
object: Press/Release send Activated/Deactivated for every bound shortcut,
Keys returns the keys typed so far.

  portal_standin.py [--shortcuts ok|refuse|cancel|absent|no-deactivated]
                    [--remote ok|refuse|absent] [--remote-version N]
                    [--color-scheme 0|1|2|absent]  (1 dark, 2 light, 0 no preference)

Prints "ready" on standard output once the name is owned.
"""
import argparse
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
CONTROL = "org.talvex.PortalStandIn"
PROPS = "org.freedesktop.DBus.Properties"
SETTINGS = "org.freedesktop.portal.Settings"


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal, kind):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal
        self.kind = kind
        self.shortcuts = []
        self.devices_selected = 0
        self.started = False
        self.closed = False

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.closed = True
        self.portal.sessions.pop(self.path, None)
        GLib.idle_add(self.remove_from_connection)

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


class RemoteSessions(dbus.service.Object):
    # RemoteDesktop.CreateSession has the same name as GlobalShortcuts'; a
    # base class lets both exist, dispatched by interface.
    @dbus.service.method(REMOTE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        return self._create(options, sender, "remote")


class Portal(RemoteSessions):
    def __init__(self, bus, args):
        super().__init__(bus, PATH)
        self.bus = bus
        self.args = args
        self.sessions = {}
        self.keys = []
        self.requests = 0
        self.created = {}
        self.device_types = []
        self.restore_tokens = []
        self.persist_modes = []

    # --- requests -------------------------------------------------------
    def _request(self, sender, options, code, results):
        token = str(options.get("handle_token", "t%d" % self.requests))
        self.requests += 1
        path = "%s/request/%s/%s" % (PATH, sender_part(sender), token)
        request = Request(self.bus, path)

        def answer():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.timeout_add(5, answer)
        return dbus.ObjectPath(path)

    def _new_session(self, sender, options, kind):
        token = str(options.get("session_handle_token", "s%d" % len(self.sessions)))
        path = "%s/session/%s/%s" % (PATH, sender_part(sender), token)
        self.sessions[path] = Session(self.bus, path, self, kind)
        return path

    def _session(self, handle, kind):
        session = self.sessions.get(str(handle))
        if session is None or session.kind != kind:
            raise dbus.exceptions.DBusException("no such session", name="org.freedesktop.portal.Error.NotFound")
        return session

    # --- GlobalShortcuts -------------------------------------------------
    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        return self._create(options, sender, "shortcuts")

    def _create(self, options, sender, kind):
        mode = self.args.shortcuts if kind == "shortcuts" else self.args.remote
        if mode == "absent":
            raise dbus.exceptions.DBusException("interface absent", name="org.freedesktop.DBus.Error.UnknownMethod")
        path = self._new_session(sender, options, kind)
        self.created[kind] = self.created.get(kind, 0) + 1
        return self._request(sender, options, 0, {"session_handle": dbus.String(path)})

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session_handle, shortcuts, parent_window, options, sender=None):
        session = self._session(session_handle, "shortcuts")
        code = {"refuse": 2, "cancel": 1}.get(self.args.shortcuts, 0)
        if code == 0:
            session.shortcuts = [(str(sid), dict(props)) for sid, props in shortcuts]
        bound = dbus.Array([dbus.Struct((sid, dbus.Dictionary(
            {"description": props.get("description", ""),
             "trigger_description": props.get("preferred_trigger", "")}, signature="sv")))
            for sid, props in session.shortcuts], signature="(sa{sv})")
        return self._request(sender, options, code, {"shortcuts": bound} if code == 0 else {})

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    # --- RemoteDesktop ----------------------------------------------------
    @dbus.service.method(REMOTE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session_handle, options, sender=None):
        session = self._session(session_handle, "remote")
        session.devices_selected = int(options.get("types", 7))
        session.restore_token = str(options.get("restore_token", ""))
        session.persist_mode = int(options.get("persist_mode", 0))
        self.device_types.append(session.devices_selected)
        self.restore_tokens.append(session.restore_token)
        self.persist_modes.append(session.persist_mode)
        return self._request(sender, options, 0, {})

    @dbus.service.method(REMOTE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session_handle, parent_window, options, sender=None):
        session = self._session(session_handle, "remote")
        if self.args.remote == "refuse":
            return self._request(sender, options, 1, {})
        session.started = True
        results = {"devices": dbus.UInt32(session.devices_selected)}
        if self.args.remote_version >= 2 and session.persist_mode:
            results["restore_token"] = dbus.String("token-%d" % self.requests)
        self.starts = getattr(self, "starts", 0) + 1
        return self._request(sender, options, 0, results)

    def _typing_session(self, session_handle):
        session = self._session(session_handle, "remote")
        if not session.started or not (session.devices_selected & 1):
            raise dbus.exceptions.DBusException("session not started for the keyboard",
                                                name="org.freedesktop.portal.Error.NotAllowed")
        return session

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session_handle, options, keysym, state):
        self._typing_session(session_handle)
        self.keys.append(("keysym", int(keysym), int(state)))

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeycode(self, session_handle, options, keycode, state):
        self._typing_session(session_handle)
        self.keys.append(("keycode", int(keycode), int(state)))

    # --- settings ---------------------------------------------------------
    def _setting(self, namespace, key):
        if self.args.color_scheme != "absent" and namespace == "org.freedesktop.appearance" and key == "color-scheme":
            return dbus.UInt32(int(self.args.color_scheme), variant_level=1)
        raise dbus.exceptions.DBusException("no such setting",
                                            name="org.freedesktop.portal.Error.NotFound")

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        if self.args.color_scheme == "absent":
            raise dbus.exceptions.DBusException("no such interface",
                                                name="org.freedesktop.DBus.Error.UnknownMethod")
        return self._setting(namespace, key)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        """The older form: the value wrapped in one more variant."""
        if self.args.color_scheme == "absent":
            raise dbus.exceptions.DBusException("no such interface",
                                                name="org.freedesktop.DBus.Error.UnknownMethod")
        return dbus.UInt32(int(self._setting(namespace, key)), variant_level=2)

    # --- properties -------------------------------------------------------
    def _props(self, interface):
        if interface == SHORTCUTS and self.args.shortcuts != "absent":
            return {"version": dbus.UInt32(1)}
        if interface == SETTINGS and self.args.color_scheme != "absent":
            return {"version": dbus.UInt32(2)}
        if interface == REMOTE and self.args.remote != "absent":
            return {"version": dbus.UInt32(self.args.remote_version), "AvailableDeviceTypes": dbus.UInt32(7)}
        raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        props = self._props(interface)
        if name not in props:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props(interface)

    # --- control for tests -------------------------------------------------
    def _shortcut_sessions(self):
        return [s for s in self.sessions.values() if s.kind == "shortcuts" and s.shortcuts]

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Press(self):
        sessions = self._shortcut_sessions()
        for s in sessions:
            for sid, _ in s.shortcuts:
                self.Activated(dbus.ObjectPath(s.path), sid, dbus.UInt64(GLib.get_monotonic_time() // 1000), {})
        return len(sessions)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Release(self):
        sessions = self._shortcut_sessions()
        if self.args.shortcuts == "no-deactivated":
            return len(sessions)
        for s in sessions:
            for sid, _ in s.shortcuts:
                self.Deactivated(dbus.ObjectPath(s.path), sid, dbus.UInt64(GLib.get_monotonic_time() // 1000), {})
        return len(sessions)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def EndShortcutSessions(self):
        """Ends every shortcut session from the desktop's side, as when the user revokes it."""
        sessions = self._shortcut_sessions()
        for s in sessions:
            s.Closed({})
            self.sessions.pop(s.path, None)
            s.remove_from_connection()
        return len(sessions)

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(siu)")
    def Keys(self):
        return dbus.Array([dbus.Struct((k, v, dbus.UInt32(s))) for k, v, s in self.keys], signature="(siu)")

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(sa{sv})")
    def BoundShortcuts(self):
        out = []
        for s in self._shortcut_sessions():
            for sid, props in s.shortcuts:
                out.append(dbus.Struct((sid, dbus.Dictionary(props, signature="sv"))))
        return dbus.Array(out, signature="(sa{sv})")

    @dbus.service.method(CONTROL, in_signature="", out_signature="a{sv}")
    def Stats(self):
        remote = [s for s in self.sessions.values() if s.kind == "remote"]
        return {"remoteSessions": dbus.UInt32(len(remote)),
                "remoteCreated": dbus.UInt32(self.created.get("remote", 0)),
                "shortcutsCreated": dbus.UInt32(self.created.get("shortcuts", 0)),
                "starts": dbus.UInt32(getattr(self, "starts", 0)),
                "deviceTypes": dbus.Array([dbus.UInt32(t) for t in self.device_types], signature="u"),
                "restoreTokens": dbus.Array(self.restore_tokens, signature="s"),
                "persistModes": dbus.Array([dbus.UInt32(m) for m in self.persist_modes], signature="u"),
                "shortcutSessions": dbus.UInt32(len(self._shortcut_sessions()))}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shortcuts", default="ok",
                        choices=["ok", "refuse", "cancel", "absent", "no-deactivated"])
    parser.add_argument("--remote", default="ok", choices=["ok", "refuse", "absent"])
    parser.add_argument("--remote-version", type=int, default=2)
    parser.add_argument("--color-scheme", default="0", choices=["0", "1", "2", "absent"])
    args = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, args)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)  # noqa: F841 (kept for the name's lifetime)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
