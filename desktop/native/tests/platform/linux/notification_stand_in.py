"""A notification service that takes every Notify call and holds it unanswered: prints "ready"
once it owns the name, and "notify SUMMARY" for each call. A line "answer" on standard input
answers the calls held and every later one at once. Run on a private session bus."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
held = []
answering = False


class StandIn(dbus.service.Object):
    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "test", "1", "1.2")

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["body"], signature="s")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout,
               reply, error):
        print("notify " + str(summary), flush=True)
        if answering:
            reply(dbus.UInt32(1))
        else:
            held.append(reply)


def read_command(source, _condition):
    global answering
    line = source.readline()
    if line.strip() == "answer":
        answering = True
        while held:
            held.pop(0)(dbus.UInt32(1))
    return bool(line)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName(NAME, bus)
StandIn(bus, "/org/freedesktop/Notifications")
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, read_command)
print("ready", flush=True)
GLib.MainLoop().run()
