"""The tray where no StatusNotifierWatcher runs, from outside: on an X server of our own with an
XEmbed system tray (trayer), the probe's icon ends up inside the tray's window, shown, with the
program's picture in it; a left click on it reaches the program, whose new picture the tray then
shows. A watcher that appears later takes the item, and the XEmbed icon goes, so that one icon
shows; once the watcher is gone again, the XEmbed icon is back. Run on a private session bus,
without a watcher at first.
Usage: gtk_status_icon_tray_check.py TRAY_PROBE"""
import os
import subprocess
import sys

from Xlib import X, display as xdisplay
from Xlib.error import XError
from Xlib.ext import damage, xtest
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from check_support import Lines, Xvfb, wait_until  # noqa: E402

WATCHER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_watcher.py")
PROBE_CLASS = "desktop-tray-probe"
TILE_BLUE = (0x16, 0x57, 0xB4)  # the house tile of every tray picture
READY_GREEN = (0x2D, 0xA7, 0x4D)  # the badge of "ready"


def wm_class(window):
    try:
        return window.get_wm_class() or ()
    except XError:
        return ()


def descendants(window):
    try:
        children = window.query_tree().children
    except XError:
        return
    for child in children:
        yield child
        yield from descendants(child)


def colour_share(window, colour):
    """The share of the window's pixels in COLOUR (the server's pixels, as shown)."""
    geometry = window.get_geometry()
    image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
    pixels = image.data
    matching = 0
    for i in range(0, len(pixels), 4):  # 24-bit depth comes as B, G, R, pad
        b, g, r = pixels[i], pixels[i + 1], pixels[i + 2]
        if abs(r - colour[0]) < 12 and abs(g - colour[1]) < 12 and abs(b - colour[2]) < 12:
            matching += 1
    return matching / max(1, geometry.width * geometry.height)


class TrayWatch:
    """Finds our icon inside the tray and wakes the main loop on every change that could
    matter: windows made, moved into another or mapped below the root, and every paint of a
    window of ours."""

    def __init__(self, name):
        self.x = xdisplay.Display(name)
        self.x.damage_query_version()
        self.root = self.x.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.watched = set()
        self.found = None
        self.shares = {}
        GLib.io_add_watch(self.x.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN,
                          lambda *_: GLib.SOURCE_CONTINUE)

    def _watch_ours(self):
        for window in descendants(self.root):
            if window.id in self.watched or wm_class(window)[:1] != (PROBE_CLASS,):
                continue
            self.watched.add(window.id)
            try:
                if window.get_attributes().win_class != X.InputOutput:
                    continue  # nothing is drawn there
                window.change_attributes(event_mask=X.StructureNotifyMask)
                window.damage_create(damage.DamageReportRawRectangles)
            except XError:
                pass

    def click(self, button):
        middle_x = self.found.get_geometry().width // 2
        middle_y = self.found.get_geometry().height // 2
        at = self.root.translate_coords(self.found, middle_x, middle_y)
        xtest.fake_input(self.x, X.MotionNotify, x=at.x, y=at.y)
        xtest.fake_input(self.x, X.ButtonPress, button)
        xtest.fake_input(self.x, X.ButtonRelease, button)
        self.x.sync()

    def _icon_in_tray(self):
        for top in self.root.query_tree().children:
            if wm_class(top)[1:] != ("trayer",):
                continue
            for window in descendants(top):
                if wm_class(window)[:1] == (PROBE_CLASS,):
                    return window
        return None

    def _viewable_icon(self):
        """Our icon in the tray once the events so far are seen, if it is viewable."""
        while self.x.pending_events():
            self.x.next_event()
        self._watch_ours()
        # Our selections are in force from here on: what changes later wakes us.
        self.x.sync()
        icon = self._icon_in_tray()
        try:
            if icon is not None and icon.get_attributes().map_state == X.IsViewable:
                return icon
        except XError:
            pass  # gone meanwhile
        return None

    def icon_shows(self, colour, share):
        """Whether our icon is in the tray, viewable, with at least SHARE of it in COLOUR."""
        while True:
            icon = self._viewable_icon()
            if icon is not None:
                self.found = icon
                self.shares[colour] = colour_share(icon, colour)
                if self.shares[colour] >= share:
                    return True
            if not self.x.pending_events():
                return False

    def icon_gone(self):
        """Whether no icon of ours shows in the tray."""
        while True:
            if self._viewable_icon() is None:
                return True
            if not self.x.pending_events():
                return False


def main():
    server = Xvfb()
    env = dict(os.environ, DISPLAY=server.display, NO_AT_BRIDGE="1", MARVOLIN_LANG="en")
    started = []
    try:
        watch = TrayWatch(server.display)
        probe = subprocess.Popen([sys.argv[1]], env=env, stdout=subprocess.PIPE)
        started.append(probe)
        out = Lines(probe.stdout)
        started.append(subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
             "--height", "32", "--SetDockType", "false"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        out.wait_for("tray ready", what="the probe's tray")
        try:
            wait_until("our icon shown inside the tray",
                       lambda: watch.icon_shows(TILE_BLUE, 0.25))
            watch.click(1)
            out.wait_for("opening pairing window", what="the left click to reach the probe")
            wait_until("the tray to show the ready picture",
                       lambda: watch.icon_shows(READY_GREEN, 0.05))

            watcher = subprocess.Popen(["/usr/bin/python3", WATCHER_SCRIPT], env=env,
                                       stdout=subprocess.PIPE)
            started.append(watcher)
            seen = Lines(watcher.stdout)
            seen.wait_for("registered ", what="the item to register with the late watcher")
            wait_until("the XEmbed icon to go once the watcher has the item", watch.icon_gone)
            watcher.terminate()
            watcher.wait()
            wait_until("the XEmbed icon back once the watcher is gone",
                       lambda: watch.icon_shows(READY_GREEN, 0.05))
        except AssertionError:
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                                  text=True).stdout
            print("window tree:", tree, "\nicon window:", watch.found,
                  "colour shares:", watch.shares, "\nprobe:", out.text())
            raise
        print("tray check passed")
    finally:
        for process in reversed(started):
            process.terminate()
            process.wait()
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
