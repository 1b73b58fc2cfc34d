"""What the screen shows from a click on the tray's help entry until the help page is drawn.

Runs the configured program in its normal mode with the settings window open and, N times,
chooses "Help…" in its tray menu (as a tray host of our own), grabs the help window's part of
the screen every 50 ms from the click until the page shows, and sorts each grab: the screen as
it was before the click, the page, or neither; a grab of neither kind is named further: the
window's inside shows what lay beneath it (see-through), one colour (blank), or something else.
It prints each open's sequence of grabs and the time from the click to the map and to the
first grab with the page, then the totals.

Run inside a display (with a window manager or without), a session bus and a network
namespace: bench/help_window_frames.sh does that.
Usage: help_window_frames.py MARVOLIN_DESKTOP [OPENS]"""
import os
import sys
import time

import dbus
from gi.repository import GLib
from Xlib import X, display as xdisplay
from Xlib.error import BadWindow, XError
from Xlib.protocol import event as xevent

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_windows import TITLES, Program, TrayMenu, settle  # noqa: E402
from desktop_windows import start_tray_host, wait_until  # noqa: E402

PERIOD = 0.05
GIVE_UP = 10.0
PAGE_TOLERANCE = 2000  # pixels, of about 470,000
# A folder to keep the grabs of neither kind in (as PPM pictures), for a look at them.
KEEP = os.environ.get("HELP_FRAMES_KEEP")


def keep(name, data, width, height):
    if not KEEP:
        return
    os.makedirs(KEEP, exist_ok=True)
    pixels = bytearray(width * height * 3)
    pixels[0::3] = data[2::4]
    pixels[1::3] = data[1::4]
    pixels[2::3] = data[0::4]
    with open(os.path.join(KEEP, name + ".ppm"), "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        f.write(pixels)


class Screen:
    """The X server: grabs of the screen, windows by title, and when each was last mapped,
    taken from the server's notices as the main loop runs (a toplevel is made as a child of
    the root, where a window manager may move it into a frame of its own)."""

    def __init__(self):
        self.x = xdisplay.Display()
        self.root = self.x.screen().root
        self.net_wm_name = self.x.intern_atom("_NET_WM_NAME")
        self.wm_delete = self.x.intern_atom("WM_DELETE_WINDOW")
        self.wm_protocols = self.x.intern_atom("WM_PROTOCOLS")
        self.mapped_at = {}  # title -> time.monotonic() of its last map
        self.x.set_error_handler(self._error)
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        GLib.io_add_watch(self.x.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN, self._readable)
        self.x.flush()

    @staticmethod
    def _error(error, request):
        # A window may go between its notice and our request about it.
        if not isinstance(error, BadWindow):
            print("X error: %s" % error, file=sys.stderr)

    def _readable(self, *_):
        self.events()
        return GLib.SOURCE_CONTINUE

    def events(self):
        while self.x.pending_events():
            e = self.x.next_event()
            if e.type == X.CreateNotify and e.parent.id == self.root.id:
                # Its own map is told to it wherever it goes.
                e.window.change_attributes(event_mask=X.StructureNotifyMask,
                                           onerror=lambda *a: None)
            elif e.type == X.MapNotify:
                title = self._title(e.window)
                if title:
                    self.mapped_at[title] = time.monotonic()
        self.x.flush()

    def _title(self, window):
        try:
            name = window.get_full_property(self.net_wm_name, 0)
            return name.value.decode("utf-8", "replace") if name else window.get_wm_name()
        except XError:
            return None

    def grab_now(self, rect):
        """A grab of RECT and the time it was asked for; notices that came before it are
        handled first."""
        self.events()
        at = time.monotonic()
        return at, self.grab(rect)

    def find(self, title, parent=None):
        """The client window with TITLE, searched below PARENT (a window manager puts clients
        in frames of its own), or None."""
        parent = parent or self.root
        try:
            children = parent.query_tree().children
        except XError:
            return None
        for child in children:
            if self._title(child) == title:
                return child
            found = self.find(title, child)
            if found:
                return found
        return None

    def viewable(self, window):
        try:
            return window is not None and window.get_attributes().map_state == X.IsViewable
        except XError:
            return False

    def client_rect(self, window):
        """The window's inside in root co-ordinates: (x, y, width, height)."""
        g = window.get_geometry()
        at = window.translate_coords(self.root, 0, 0)
        return (-at.x, -at.y, g.width, g.height)

    def outer_rect(self, window):
        """The window with its frame: the root's child that holds it."""
        top = window
        while True:
            parent = top.query_tree().parent
            if parent is None or parent.id == self.root.id:
                break
            top = parent
        g = top.get_geometry()
        return (g.x, g.y, g.width, g.height)

    def grab(self, rect):
        x, y, w, h = rect
        return self.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFF).data

    def close(self, window):
        message = xevent.ClientMessage(window=window, client_type=self.wm_protocols,
                                       data=(32, [self.wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        self.x.flush()


def crop(data, outer, inner):
    """The part INNER of a grab of OUTER (both rectangles in root co-ordinates, 4 bytes a
    pixel)."""
    ox, oy, ow, _ = outer
    ix, iy, iw, ih = inner
    rows = []
    for row in range(iy - oy, iy - oy + ih):
        start = (row * ow + (ix - ox)) * 4
        rows.append(data[start:start + iw * 4])
    return b"".join(rows)


def near(data, reference, limit):
    """True when DATA differs from REFERENCE in LIMIT pixels at most: the engine does not draw
    every edge of a page alike twice, so a page drawn again may differ in a few pixels of
    anti-aliasing."""
    if data == reference:
        return True
    if len(data) != len(reference):
        return False
    differing = 0
    step = 4096
    for start in range(0, len(data), step):
        a, b = data[start:start + step], reference[start:start + step]
        if a == b:
            continue
        differing += sum(1 for i in range(0, len(a), 4) if a[i:i + 3] != b[i:i + 3])
        if differing > limit:
            return False
    return True


def one_colour(data):
    return data == data[:4] * (len(data) // 4)


def steady_grab(screen, rect, what):
    """A grab of RECT once two in a row, 200 ms apart, are alike."""
    previous = screen.grab(rect)
    for _ in range(100):
        settle(0.2)
        current = screen.grab(rect)
        if current == previous:
            return current
        previous = current
    raise AssertionError("the screen did not settle: " + what)


def pump(seconds):
    """Runs the main loop (tray replies, the program's output) for about SECONDS."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not context.iteration(False):
            time.sleep(min(0.005, max(0.0, end - time.monotonic())))


def click(menu, label):
    """Chooses LABEL without waiting for the menu's reply."""
    menu.menu.Event(menu.ids[label], "clicked", dbus.String("", variant_level=1), 0, reply_handler=lambda *a: None,
                    error_handler=lambda *a: None)


def open_help(screen, menu, outer, client, page, number=0):
    """One open: [(seconds from the click, kind)], seconds to the map, seconds to the page."""
    before = screen.grab(outer)
    before_client = crop(before, outer, client)
    frames = []
    screen.mapped_at.pop(TITLES["help"], None)
    clicked = time.monotonic()
    click(menu, "Help…")
    tick = 0
    while True:
        tick += 1
        pump(max(0.0, clicked + tick * PERIOD - time.monotonic()))
        at, data = screen.grab_now(outer)
        at -= clicked
        mapped = screen.mapped_at.get(TITLES["help"])
        mapped_at = mapped - clicked if mapped is not None else None
        inside = crop(data, outer, client)
        if near(inside, page, PAGE_TOLERANCE):
            frames.append((at, "page"))
            return frames, mapped_at, at
        if data == before:
            kind = "before"
        elif inside == before_client:
            kind = "see-through"
        elif one_colour(inside):
            kind = "blank"
        else:
            kind = "other"
        frames.append((at, kind))
        if kind != "before" and len(frames) < 40:
            keep("open%02d-%05.2f-%s" % (number, at, kind), inside, client[2], client[3])
        if at > GIVE_UP:
            return frames, mapped_at, None


def close_help(screen, outer, before):
    window = screen.find(TITLES["help"])
    screen.close(window)
    wait_until("the help window to go", lambda: screen.find(TITLES["help"]) is None, 30)
    wait_until("the screen beneath the help window to be as before",
               lambda: screen.grab(outer) == before, 30)


def main():
    binary = sys.argv[1]
    opens = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    bus, registered, _keep = start_tray_host()
    screen = Screen()
    program = Program(binary, ["--autostart"], registered)
    try:
        wait_until("the tray item to register", lambda: registered, 30)
        menu = TrayMenu(bus, registered[0])
        # The pointer in a corner, away from both windows: hovering over the page would
        # change it after its first frame.
        screen.root.warp_pointer(0, 0)
        screen.x.sync()
        menu.choose("Settings…")
        wait_until("the settings window", lambda: screen.viewable(screen.find(TITLES["settings"])),
                   30)
        settle(3)

        # A first open finds where the help window goes and what its page looks like.
        full = (0, 0, screen.root.get_geometry().width, screen.root.get_geometry().height)
        before_all = steady_grab(screen, full, "before the first open")
        menu.choose("Help…")
        wait_until("the help window", lambda: screen.viewable(screen.find(TITLES["help"])), 30)
        window = screen.find(TITLES["help"])
        settle(2)
        client = screen.client_rect(window)
        outer = screen.outer_rect(window)
        page = crop(steady_grab(screen, outer, "the help page"), outer, client)
        keep("page", page, client[2], client[3])
        before = crop(before_all, full, outer)
        close_help(screen, outer, before)
        print("help window: %dx%d at %d,%d (inside %dx%d at %d,%d)" %
              (outer[2], outer[3], outer[0], outer[1], client[2], client[3], client[0],
               client[1]), flush=True)

        totals = {"before": 0, "see-through": 0, "blank": 0, "other": 0, "page": 0}
        to_page, to_map, opens_with_neither, gaps = [], [], 0, []
        for n in range(1, opens + 1):
            settle(1)
            frames, mapped_at, page_at = open_help(screen, menu, outer, client, page, n)
            neither = sum(1 for _, kind in frames if kind not in ("before", "page"))
            opens_with_neither += neither > 0
            for _, kind in frames:
                totals[kind] += 1
            times = [0.0] + [at for at, _ in frames]
            gaps.append(max(b - a for a, b in zip(times, times[1:])))
            if page_at is not None:
                to_page.append(page_at)
            if mapped_at is not None:
                to_map.append(mapped_at)
            sequence = " ".join("%s@%.2f" % (kind, at) for at, kind in frames
                                if kind != "before")
            print("open %2d: map %s s, page %s s, neither %d: %s" %
                  (n, "%.2f" % mapped_at if mapped_at is not None else "-",
                   "%.2f" % page_at if page_at is not None else "never", neither, sequence),
                  flush=True)
            settle(1)
            close_help(screen, outer, before)

        print("\n%d opens, a grab every %d ms from the click to the page:" %
              (opens, PERIOD * 1000))
        print("  grabs: %s; longest time between two grabs %.0f ms" %
              (", ".join("%s %d" % kv for kv in totals.items()), max(gaps) * 1000))
        print("  opens with a grab of neither the screen before nor the page: %d of %d" %
              (opens_with_neither, opens))
        if to_map:
            print("  click to map:  %.2f - %.2f s (median %.2f)" %
                  (min(to_map), max(to_map), sorted(to_map)[len(to_map) // 2]))
        if to_page:
            print("  click to page: %.2f - %.2f s (median %.2f), over 1 s: %d" %
                  (min(to_page), max(to_page), sorted(to_page)[len(to_page) // 2],
                   sum(1 for t in to_page if t > 1.0)))
        with open("/proc/loadavg") as f:
            print("  load average at end: %s" % " ".join(f.read().split()[:3]))
        menu.choose("Quit")
        program.ending.wait("quit to end the program", 30)
    finally:
        program.stop()


if __name__ == "__main__":
    main()
