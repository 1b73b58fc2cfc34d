"""A StatusNotifierWatcher of a check's own, as a process on the session bus: a tray host that
the check starts late or restarts. It prints "watching" once it owns the watcher's name and
"registered SERVICE" for each item that registers; it ends on SIGTERM."""
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierItem(self, service):
        print("registered", service, flush=True)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    Watcher(bus, "/StatusNotifierWatcher")
    # Queued behind a watcher that is still going away, it gets the name once that one is gone.
    name = dbus.service.BusName(WATCHER, bus)  # noqa: F841 (held while we run)
    print("watching", flush=True)
    loop.run()
    return 0


sys.exit(main())
