"""The tray's item and its host coming and going, from outside, on a private session bus: the
item registers with a StatusNotifierWatcher that starts after the tray (a panel slower than an
autostart), again with one that restarts, and passes a token its host provides on to the
program. Usage: tray_host_check.py TRAY_PROBE"""
import os
import subprocess
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
from check_support import Lines, wait_until  # noqa: E402

WATCHER_SCRIPT = os.path.join(HERE, "sni_watcher.py")


def start_watcher(env):
    watcher = subprocess.Popen(["/usr/bin/python3", WATCHER_SCRIPT], env=env,
                               stdout=subprocess.PIPE)
    return watcher, Lines(watcher.stdout)


def stop(process):
    process.terminate()
    process.wait()


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    # No display: the item alone, as on Wayland.
    env = {"MARVOLIN_LANG": "en", "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"]}
    probe = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, env=env)
    out = Lines(probe.stdout)
    watchers = []
    try:
        out.wait_for("tray ready", what="the probe's tray")
        for round_ in ("a watcher that starts after the tray", "the watcher restarted"):
            watcher, seen = start_watcher(env)
            watchers.append(watcher)
            wait_until("the item to register with " + round_,
                       lambda: seen.find("registered ") or seen.closed)
            registered = seen.find("registered ")
            if registered is None:
                raise AssertionError("the watcher ended: %r" % seen.lines)
            service = registered.split(" ", 1)[1]
            if round_.startswith("a watcher"):
                stop(watcher)

        item = dbus.Interface(bus.get_object(service, "/StatusNotifierItem"),
                              "org.kde.StatusNotifierItem")
        item.ProvideXdgActivationToken("token-from-the-host_TIME42")
        out.wait_for("activation token token-from-the-host_TIME42",
                     what="the host's token to reach the program")
        item.Activate(0, 0)
        out.wait_for("opening pairing window", what="the activation after the token")
    finally:
        for watcher in watchers:
            if watcher.poll() is None:
                stop(watcher)
        probe.kill()
        probe.wait()
    print("tray host check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
