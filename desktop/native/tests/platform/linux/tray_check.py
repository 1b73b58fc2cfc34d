"""The tray from outside: a StatusNotifierWatcher of our own on a private session bus sees the
item register, reads its tooltip, picture and menu, activates it and chooses "quit"."""
import os
import subprocess
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from check_support import Ending, Lines, wait_until  # noqa: E402

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
registered = []


class Watcher(dbus.service.Object):
    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        registered.append((service, sender))


name = dbus.service.BusName("org.kde.StatusNotifierWatcher", bus)
watcher = Watcher(bus, "/StatusNotifierWatcher")
probe = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE,
                         env={"MARVOLIN_LANG": "en",
                              "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"]})
out = Lines(probe.stdout)
ending = Ending(probe)


def fail(message):
    probe.kill()
    print("FAIL:", message)
    sys.exit(1)


def pump(what, until, limit=20.0):
    try:
        wait_until(what, until, limit)
    except AssertionError as e:
        fail(e)


pump("the item to register", lambda: registered)
service = registered[0][0]
item = bus.get_object(service, "/StatusNotifierItem")
props = dbus.Interface(item, "org.freedesktop.DBus.Properties")
get = lambda p: props.Get("org.kde.StatusNotifierItem", p)

if get("Id") != "main":
    fail("id %r" % get("Id"))
tooltip = get("ToolTip")
if tooltip[2] != "Marvolin":
    fail("tooltip %r" % tooltip[2])
pixmaps = get("IconPixmap")
if len(pixmaps) != 1 or pixmaps[0][0] != 32 or len(pixmaps[0][2]) != 32 * 32 * 4:
    fail("icon pixmap")
first_icon = bytes(pixmaps[0][2])

signals = []
bus.add_signal_receiver(lambda *a, **k: signals.append(k["member"]),
                        dbus_interface="org.kde.StatusNotifierItem", member_keyword="member")

menu = dbus.Interface(bus.get_object(service, get("Menu")), "com.canonical.dbusmenu")
_, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
entries = []
for child in layout[2]:
    _, p, _ = child
    if p.get("type") == "separator":
        entries.append("-")
    else:
        entries.append((str(p.get("label")), bool(p.get("enabled", True))))
expected = [("Starting …", False), "-", ("Open folder", True), ("Connect a new device…", True),
            ("Settings…", True), ("Help…", True), "-", ("Version 1.0.12", False),
            ("Check for updates", True), "-", ("Quit", True)]
if entries != expected:
    fail("menu %r" % entries)

dbus.Interface(item, "org.kde.StatusNotifierItem").Activate(0, 0)
pump("the activation to reach the probe", lambda: out.find("opening pairing window"))
pump("the change signals", lambda: "NewIcon" in signals and "NewToolTip" in signals, 10)
if get("ToolTip")[2] != "Marvolin – Ready" or bytes(get("IconPixmap")[0][2]) == first_icon:
    fail("tooltip or picture did not change")

quit_id = layout[2][10][0]
try:
    menu.Event(quit_id, "clicked", dbus.String("", variant_level=1), 0)
except dbus.exceptions.DBusException as e:
    # The program may end before the menu's reply is on its way.
    if e.get_dbus_name() != "org.freedesktop.DBus.Error.NoReply":
        raise
try:
    code = ending.wait("quit to end the program", 10)
except AssertionError as e:
    fail(e)
if code != 0:
    fail("exit code %d" % code)
print("tray check passed")
