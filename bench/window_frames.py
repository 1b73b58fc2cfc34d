"""What the screen shows from a click on a window's tray entry until its page is drawn.

Runs the program in its normal mode (configured, or not for the wizard) and, N times, chooses
the window's entry in its tray menu (as a tray host of our own), grabs the screen every 50 ms
from the click until the window has stood still for half a second, and closes the window. Each
grab is sorted against the screen before the click and the window's last grab (its drawn page):
  before       the screen as before the click
  page         the drawn page
  see-through  (X11) most of the window's inside shows what lay beneath it; "partly
               see-through" when more than 2 % of it does
  blank #rgb   (X11) the window's inside is one colour
  band         (Wayland) a black band where the page has none (a page drawn smaller than its
               window)
  moving       (X11) the window moved while it was grabbed (the page grows it after its show)
  other        anything else (the page partly drawn, a title bar not yet active ...)
It prints each open's grabs and the time from the click to the page, then the totals, with the
time to the first grab that is not the screen before (the window on screen) and to the page
(the window has not changed since: an overlay scroll bar that fades out counts as a change).

Kinds: help (on X11 with the settings window open beneath it, so that a see-through inside
differs from a blank one), settings (the first open builds the window, the others show it
again: closing it hides it), pair, wizard (the program unconfigured; the tray's settings entry
opens it while no service runs). On X11 windows are found by title and closed through the
window manager's close message; on Wayland (WAYLAND_DISPLAY set) the window is where the screen
changed, and it is closed by a click on its title bar's close button.

Run inside a display, a session bus and a network namespace: bench/window_frames.sh does that.
Usage: window_frames.py MARVOLIN_DESKTOP KIND [OPENS]"""
import os
import sys
import time

import dbus
import numpy
from gi.repository import GLib
from Xlib import X, display as xdisplay
from Xlib.error import BadWindow, XError
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_windows import TITLES, Program, TrayMenu, settle  # noqa: E402
from desktop_windows import start_tray_host, wait_until  # noqa: E402

PERIOD = 0.05
STILL = 0.5  # a window that has not changed for this long shows its page
GIVE_UP = 15.0
WAYLAND = bool(os.environ.get("WAYLAND_DISPLAY"))
# A folder to keep each open's grabs of neither kind and its page in (as PPM pictures).
KEEP = os.environ.get("FRAMES_KEEP")
KINDS = {  # tray entry, window title
    "help": ("Help…", TITLES["help"]),
    "settings": ("Settings…", TITLES["settings"]),
    "pair": ("Connect a new device…", TITLES["pair"]),
    "wizard": ("Settings…", "Set up Marvolin"),
}


class Screen:
    """The X server's screen: grabs as arrays, windows by title and their maps (X11)."""

    def __init__(self):
        self.x = xdisplay.Display()
        self.root = self.x.screen().root
        g = self.root.get_geometry()
        self.size = (g.width, g.height)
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
        if not isinstance(error, BadWindow):
            print("X error: %s" % error, file=sys.stderr)

    def _readable(self, *_):
        self.events()
        return GLib.SOURCE_CONTINUE

    def events(self):
        while self.x.pending_events():
            e = self.x.next_event()
            if e.type == X.CreateNotify and e.parent.id == self.root.id:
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

    def grab(self):
        """The whole screen as an array of rows of BGRX pixels."""
        w, h = self.size
        data = self.root.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFF).data
        return numpy.frombuffer(data, dtype=numpy.uint8).reshape(h, w, 4)[:, :, :3]

    def find(self, title, parent=None):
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
        """The window's inside in root co-ordinates: (x, y, width, height), or None."""
        try:
            g = window.get_geometry()
            at = window.translate_coords(self.root, 0, 0)
        except XError:
            return None
        return (-at.x, -at.y, g.width, g.height)

    def close(self, window):
        message = xevent.ClientMessage(window=window, client_type=self.wm_protocols,
                                       data=(32, [self.wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        self.x.flush()

    def click(self, x, y):
        xtest.fake_input(self.x, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.x, X.ButtonPress, 1)
        xtest.fake_input(self.x, X.ButtonRelease, 1)
        self.x.sync()

    def point_away(self):
        xtest.fake_input(self.x, X.MotionNotify, x=0, y=0)
        self.root.warp_pointer(0, 0)
        self.x.sync()


def keep(name, frame):
    if not KEEP:
        return
    os.makedirs(KEEP, exist_ok=True)
    with open(os.path.join(KEEP, name + ".ppm"), "wb") as f:
        f.write(b"P6 %d %d 255\n" % (frame.shape[1], frame.shape[0]))
        f.write(numpy.ascontiguousarray(frame[:, :, ::-1]).tobytes())


def changed_box(a, b):
    """The bounding box (x, y, width, height) of the pixels that differ, or None."""
    rows, cols = numpy.nonzero((a != b).any(axis=2))
    if rows.size == 0:
        return None
    return (int(cols.min()), int(rows.min()), int(cols.max() - cols.min() + 1),
            int(rows.max() - rows.min() + 1))


def part(frame, rect):
    x, y, w, h = rect
    return frame[y:y + h, x:x + w]


def sort(frame, before, page, box, inside, last_inside):
    """The kind of FRAME (see the module's text). BOX: where BEFORE and PAGE differ; INSIDE:
    the window's inside at this grab and LAST_INSIDE at the page's (X11), or None: a window
    may still move and grow once it shows."""
    if numpy.array_equal(frame, before):
        return "before"
    if numpy.array_equal(frame, page):
        return "page"
    if inside == "moving":
        return "moving"
    if inside and last_inside:
        width, height = min(inside[2], last_inside[2]), min(inside[3], last_inside[3])
        here = (inside[0], inside[1], width, height)
        f, b = part(frame, here), part(before, here)
        p = part(page, (last_inside[0], last_inside[1], width, height))
        # A window filled with one colour before its page is drawn tells nothing where what
        # lies beneath has that colour too.
        colours, counts = numpy.unique(f.reshape(-1, 3), axis=0, return_counts=True)
        fill = colours[counts.argmax()]
        differs = (b != p).any(axis=2) & (b != fill).any(axis=2)
        beneath = ((f == b).all(axis=2) & differs).sum()
        if differs.sum() and beneath > differs.sum() // 2:
            return "see-through"
        if differs.sum() and beneath > differs.sum() // 50:
            return "partly see-through"
        flat = f.reshape(-1, 3)
        if (flat == flat[0]).all():
            bgr = flat[0]
            return "blank #%02x%02x%02x" % (bgr[2], bgr[1], bgr[0])
    if box and not inside:
        f, p = part(frame, box), part(page, box)
        black = (f == 0).all(axis=2) & ~(p == 0).all(axis=2)
        if black.sum() > box[2] * box[3] // 100:
            return "band"
    return "other"


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not context.iteration(False):
            time.sleep(min(0.005, max(0.0, end - time.monotonic())))


def click_entry(menu, label):
    """Chooses LABEL without waiting for the menu's reply."""
    menu.menu.Event(menu.ids[label], "clicked", dbus.String("", variant_level=1), 0,
                    reply_handler=lambda *a: None, error_handler=lambda *a: None)


def steady(screen, what):
    previous = screen.grab()
    for _ in range(100):
        settle(0.5)
        current = screen.grab()
        if numpy.array_equal(current, previous):
            return current
        previous = current
    raise AssertionError("the screen did not settle: " + what)


def open_once(screen, menu, kind, before):
    """One open: [(seconds from the click, frame, the window's inside (X11) or None)], seconds
    to the map (X11)."""
    entry, title = KINDS[kind]
    screen.mapped_at.pop(title, None)
    frames = []
    clicked = time.monotonic()
    click_entry(menu, entry)
    tick = 0
    still_since = None
    while True:
        tick += 1
        pump(max(0.0, clicked + tick * PERIOD - time.monotonic()))
        screen.events()
        at = time.monotonic() - clicked
        window = None if WAYLAND or title not in screen.mapped_at else screen.find(title)
        inside = screen.client_rect(window) if window else None
        frame = screen.grab()
        if inside and screen.client_rect(window) != inside:
            inside = "moving"
        if frames and numpy.array_equal(frame, frames[-1][1]):
            still_since = still_since or frames[-1][0]
        else:
            still_since = None
        frames.append((at, frame, inside))
        shown = not numpy.array_equal(frame, before) if WAYLAND else title in screen.mapped_at
        if shown and still_since is not None and at - still_since >= STILL:
            break
        if at > GIVE_UP:
            break
    mapped = screen.mapped_at.get(title)
    return frames, (mapped - clicked) if mapped else None


def close_window(screen, kind, box, page):
    title = KINDS[kind][1]
    if WAYLAND:
        # The close button: the darkest spot at the right end of the title bar.
        x, y, w, h = box
        area = part(page, (x + max(0, w - 120), y, min(w, 120), min(h, 90))).astype(int)
        light = area.sum(axis=2)
        dark = numpy.argwhere(light < min(light.min() + 60, 300))
        if light.min() > 300:
            raise AssertionError("no close button found")
        row, col = dark.mean(axis=0)
        screen.click(int(x + max(0, w - 120) + col), int(y + row))
        screen.point_away()
        wait_until("the window to go", lambda: not numpy.array_equal(part(screen.grab(), box),
                                                                     part(page, box)), 30)
    else:
        screen.close(screen.find(title))
        wait_until("the window to go", lambda: not screen.viewable(screen.find(title)), 30)


def main():
    binary, kind = sys.argv[1], sys.argv[2]
    opens = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    bus, registered, _keep = start_tray_host()
    screen = Screen()
    screen.point_away()
    empty = steady(screen, "before the start")
    program = Program(binary, ["--autostart"], registered)
    if kind == "wizard":
        # Unconfigured (the program reads its settings long after its start): the wizard opens
        # at the start, and from the tray while no service runs.
        os.remove(os.path.join(program.tmp, "data", "config.json"))
    try:
        wait_until("the tray item to register", lambda: registered, 30)
        menu = TrayMenu(bus, registered[0])
        if kind == "wizard":
            wait_until("the wizard", lambda: not numpy.array_equal(screen.grab(), empty), 30)
            start = steady(screen, "the wizard at the start")
            close_window(screen, kind, changed_box(empty, start), start)
        if kind == "help" and not WAYLAND:
            menu.choose("Settings…")
            wait_until("the settings window",
                       lambda: screen.viewable(screen.find(TITLES["settings"])), 30)
        settle(3)

        totals = {}
        to_page, to_window, opens_with = [], [], {}
        for n in range(1, opens + 1):
            # Afresh for each open: the pages beneath may change meanwhile.
            before = steady(screen, "before open %d" % n)
            frames, mapped_at = open_once(screen, menu, kind, before)
            page, last_inside = frames[-1][1], frames[-1][2]
            box = changed_box(before, page)
            kinds = [(at, sort(f, before, page, box, inside, last_inside))
                     for at, f, inside in frames]
            # The page from its first grab on; the still grabs after it do not count.
            first_page = next(i for i, (_, k) in enumerate(kinds) if k == "page")
            kinds = kinds[:first_page + 1]
            for (at, k), (_, frame, _) in zip(kinds, frames):
                totals[k] = totals.get(k, 0) + 1
                if k not in ("before", "page"):
                    keep("open%02d-%05.2f-%s" % (n, at, k), frame)
            keep("open%02d-page" % n, page)
            for k in {k for _, k in kinds if k not in ("before", "page")}:
                opens_with[k] = opens_with.get(k, 0) + 1
            to_page.append(kinds[-1][0])
            to_window.append(next(at for at, k in kinds if k != "before"))
            print("open %2d: map %s s, page %.2f s: %s" %
                  (n, "%.2f" % mapped_at if mapped_at is not None else "-", kinds[-1][0],
                   " ".join("%s@%.2f" % (k, at) for at, k in kinds if k != "before")),
                  flush=True)
            if box is None:
                raise AssertionError("the window did not appear")
            close_window(screen, kind, box, page)

        print("\n%s, %s, %d opens, a grab every %d ms from the click to the page:" %
              (kind, "Wayland (weston)" if WAYLAND else "X11", opens, PERIOD * 1000))
        print("  grabs: %s" % ", ".join("%s %d" % kv for kv in sorted(totals.items())))
        print("  opens with a grab of: %s" %
              (", ".join("%s %d" % kv for kv in sorted(opens_with.items())) or "none but "
               "before and page"))
        for what, times in (("window", to_window), ("page", to_page)):
            print("  click to %s: %.2f - %.2f s (median %.2f)" %
                  (what, min(times), max(times), sorted(times)[len(times) // 2]))
        with open("/proc/loadavg") as f:
            print("  load average at end: %s" % " ".join(f.read().split()[:3]))
        menu.choose("Quit")
        program.ending.wait("quit to end the program", 30)
    finally:
        program.stop()


if __name__ == "__main__":
    main()
