"""The desktop program's memory and paint times with its windows, seen from outside.

Runs the configured program in its normal mode (not the test mode) from the tray with its own
data folder, drives it through its tray menu as a tray host of our own (a StatusNotifierWatcher
on the session bus), and watches its windows on the X server. At each stage it prints the
resident and proportional memory of the program and all its descendants (WebKit's processes),
summed from /proc/<pid>/smaps_rollup, and the "session PSS": the proportional memory as if this
session (the program, its X server and bus) were alone on the machine, so that other programs'
use of the same libraries does not make ours look smaller.
For each window it prints the time from the program's open call (its "opening ... window" log
line) to the first frame of the window with the page drawn in it. Beside the program it measures
the floor: a bare WebKitGTK program (bench/webkit_floor.cpp) with one and with two windows of a
few lines of HTML, the least any program on this stack pays for a window.

Run inside a display, a session bus and a network namespace: bench/desktop_windows.sh does that.
Usage: desktop_windows.py MARVOLIN_DESKTOP WEBKIT_FLOOR [RUNS]"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone

import dbus
from gi.repository import GLib
from Xlib import X, display as xdisplay
from Xlib.error import XError
from Xlib.ext import damage
from Xlib.protocol import event as xevent

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop",
                                "native", "tests"))
from check_support import Ending, Lines, wait_until  # noqa: E402
from desktop_e2e_check import start_tray_host  # noqa: E402

PAGE = os.sysconf("SC_PAGE_SIZE")
TITLES = {"settings": "Marvolin settings", "help": "Marvolin help", "pair": "Connect a new device",
          "floor 1": "WebKit floor 1", "floor 2": "WebKit floor 2"}


# ---- memory of a process tree ---------------------------------------------------------------

def tree(pid):
    """PID and all its descendants that are still alive."""
    found = [pid]
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for child in children:
            found.extend(tree(child))
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def rollup(pid):
    """{field: kB} of /proc/PID/smaps_rollup."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    fields[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        pass
    return fields


def mappings(pid):
    """(start, end, {field: kB}) of each mapping of PID."""
    current = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split(None, 1)[0]
                if "-" in head and not head.endswith(":"):
                    if current:
                        yield current
                    start, end = (int(x, 16) for x in head.split("-"))
                    current = (start, end, {})
                elif current and line.rstrip().endswith("kB"):
                    parts = line.split()
                    current[2][parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        return
    if current:
        yield current


def shared_frames(pid):
    """(KiB only PID maps, {frame: times mapped}) of PID: mappings no other process shares
    count as they are; shared ones are resolved to physical frames through pagemap (needs
    root)."""
    private = 0
    frames = {}
    try:
        pagemap = open(f"/proc/{pid}/pagemap", "rb")
    except OSError:
        return 0, frames
    with pagemap:
        for start, end, f in mappings(pid):
            if f.get("Rss", 0) == 0:
                continue
            if f.get("Shared_Clean", 0) + f.get("Shared_Dirty", 0) == 0:
                private += f["Rss"]
                continue
            pagemap.seek(start // PAGE * 8)
            data = pagemap.read((end - start) // PAGE * 8)
            for i in range(0, len(data), 8):
                entry = int.from_bytes(data[i:i + 8], "little")
                if entry >> 63:
                    frame = entry & ((1 << 55) - 1)
                    frames[frame] = frames.get(frame, 0) + 1
    return private, frames


def session_processes():
    """The processes of the session this benchmark made (its X server, its bus and what the bus
    started), found below the nearest dbus-run-session above us, without ourselves."""
    pid = os.getpid()
    root = os.getppid()
    while pid > 1:
        with open(f"/proc/{pid}/stat") as f:
            parent = int(f.read().rsplit(")", 1)[1].split()[1])
        if process_name(parent).startswith("dbus-run-sess"):
            root = parent
            break
        pid = parent
    return [p for p in tree(root) if p != os.getpid()]


def session_pss_kib(pids, others):
    """The PSS of PIDS as if the session (PIDS and OTHERS) were alone on the machine: a page
    counts in full, or split among the session's processes that map it, never with processes
    outside."""
    scans = {p: shared_frames(p) for p in set(pids) | set(others)}
    mappers = {}
    for _, frames in scans.values():
        for frame, times in frames.items():
            mappers[frame] = mappers.get(frame, 0) + times
    total = 0.0
    for p in pids:
        private, frames = scans[p]
        total += private + sum(times / mappers[f] for f, times in frames.items()) * PAGE / 1024
    return total


def memory(pid):
    pids = tree(pid)
    rows = [(p, process_name(p), rollup(p)) for p in pids]
    return {
        "rss": sum(r.get("Rss", 0) for _, _, r in rows) / 1024,
        "pss": sum(r.get("Pss", 0) for _, _, r in rows) / 1024,
        "session": session_pss_kib(pids, session_processes()) / 1024,
        "processes": [(name, r.get("Pss", 0) / 1024) for _, name, r in rows],
    }


# ---- the tray host --------------------------------------------------------------------------

class TrayMenu:
    def __init__(self, bus, service):
        item = bus.get_object(service, "/StatusNotifierItem")
        path = dbus.Interface(item, "org.freedesktop.DBus.Properties").Get(
            "org.kde.StatusNotifierItem", "Menu")
        self.menu = dbus.Interface(bus.get_object(service, path), "com.canonical.dbusmenu")
        _, layout = self.menu.GetLayout(0, -1, dbus.Array([], signature="s"))
        self.ids = {str(p.get("label")): i for i, p, _ in layout[2] if p.get("label")}

    def choose(self, label):
        try:
            self.menu.Event(self.ids[label], "clicked", dbus.String("", variant_level=1), 0)
        except dbus.exceptions.DBusException as e:
            if e.get_dbus_name() != "org.freedesktop.DBus.Error.NoReply":
                raise


# ---- windows on the X server ----------------------------------------------------------------

class Screen:
    """The program's toplevel windows by title; the first frame of each with content in it
    (any two pixels differ: a window not drawn yet, or drawn blank, is one colour)."""

    def __init__(self):
        self.x = xdisplay.Display()
        self.x.damage_query_version()
        self.root = self.x.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.wm_delete = self.x.intern_atom("WM_DELETE_WINDOW")
        self.wm_protocols = self.x.intern_atom("WM_PROTOCOLS")
        self.windows = {}  # title -> window
        self.mapped = {}  # title -> bool
        self.painted = {}  # title -> time of the first frame with content
        self.stale = set()
        GLib.io_add_watch(self.x.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN, self._readable)
        self.x.flush()

    def _title(self, window):
        try:
            name = window.get_full_property(self.x.intern_atom("_NET_WM_NAME"), 0)
            if name:
                return name.value.decode("utf-8", "replace")
            return window.get_wm_name()
        except XError:
            return None

    def _readable(self, *_):
        self.pump()
        return GLib.SOURCE_CONTINUE

    def pump(self):
        while self.x.pending_events():
            e = self.x.next_event()
            if e.type == X.MapNotify:
                title = self._title(e.window)
                if title in TITLES.values():
                    self.windows[title] = e.window
                    self.mapped[title] = True
                    if title not in self.painted:
                        # What a window shows before its first drawing is what lay beneath:
                        # only what is drawn into it counts.
                        e.window.damage_create(damage.DamageReportRawRectangles)
            elif e.type == X.UnmapNotify:
                for title, w in self.windows.items():
                    if w.id == e.window.id:
                        self.mapped[title] = False
            elif e.type == X.DestroyNotify:
                for title, w in list(self.windows.items()):
                    if w.id == e.window.id:
                        del self.windows[title]
                        self.mapped[title] = False
            elif e.type == self.x.extension_event.DamageNotify:
                for title, w in self.windows.items():
                    if w.id == e.drawable.id and title not in self.painted:
                        self.stale.add(title)
        for title in list(self.stale):
            self.stale.discard(title)
            if self._has_content(self.windows.get(title)):
                self.painted[title] = time.time()
        self.x.flush()

    def _has_content(self, window):
        if window is None:
            return False
        try:
            g = window.get_geometry()
            data = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFF).data
        except XError:
            return False
        return data != data[:4] * (len(data) // 4)

    def forget(self):
        self.windows.clear()
        self.mapped.clear()
        self.painted.clear()

    def move_aside(self, title):
        """Moves a window to the screen's top left corner, out of the way of the next one: a
        window newly mapped shows what lay beneath it until it draws, which must not pass for
        its page."""
        self.windows[title].configure(x=0, y=0)
        self.x.sync()

    def close(self, title):
        window = self.windows[title]
        message = xevent.ClientMessage(window=window, client_type=self.wm_protocols,
                                       data=(32, [self.wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        self.x.flush()


# ---- one run --------------------------------------------------------------------------------

def log_time(line):
    """The UTC time stamp at the start of a log line, as seconds since the epoch."""
    stamp = line.split()[0].rstrip("Z")
    return datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%f").replace(
        tzinfo=timezone.utc).timestamp()


def settle(seconds):
    done = []
    GLib.timeout_add(int(seconds * 1000), lambda: done.append(True) and False)
    wait_until("%g s to pass" % seconds, lambda: done, seconds + 5)


class Program:
    """One run of the program with a data folder of its own, configured, without a phone."""

    def __init__(self, binary, args, registered):
        self.tmp = tempfile.mkdtemp(prefix="marvolin-bench-")
        data, home, target, run = (os.path.join(self.tmp, d)
                                   for d in ("data", "home", "target", "run"))
        for d in (data, home, target):
            os.makedirs(d)
        # A runtime folder of its own: two runs as one user would otherwise share the single
        # start's gate, and the later one would hand over to the earlier.
        os.makedirs(run, 0o700)
        with open(os.path.join(data, "config.json"), "w") as f:
            json.dump({"target_dir": target, "server_name": "bench"}, f)
        env = dict(os.environ, MARVOLIN_LANG="en", MARVOLIN_DATA_DIR=data, HOME=home,
                   XDG_RUNTIME_DIR=run,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), NO_AT_BRIDGE="1",
                   NO_COLOR="1", DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/bus")
        env.pop("MARVOLIN_E2E", None)
        registered.clear()
        self.started = time.time()
        self.process = subprocess.Popen([binary, *args], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.out = Lines(self.process.stdout)
        self.ending = Ending(self.process)
        self.pid = self.process.pid

    def opened_at(self, label, count):
        """The time of the COUNT-th "opening LABEL window" line, or None."""
        lines = [line for line in self.out.lines if "opening %s window" % label in line]
        return log_time(lines[count - 1]) if len(lines) >= count else None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def stage(program, rows, name):
    m = memory(program.pid)
    rows[name] = m
    parts = ", ".join("%s %.0f" % kv for kv in sorted(m["processes"]))
    print("  %-26s RSS %6.1f  PSS %6.1f  session PSS %6.1f MiB  (PSS: %s)" %
          (name, m["rss"], m["pss"], m["session"], parts), flush=True)


def run_once(binary, bus, registered, screen, number):
    rows = {}
    # The first window of a start: the start window (the pairing window without a phone).
    screen.forget()
    program = Program(binary, [], registered)
    try:
        wait_until("the start window's first frame", lambda: TITLES["pair"] in screen.painted,
                   30)
        rows["start to first paint"] = (screen.painted[TITLES["pair"]] - program.started) * 1000
        wait_until("the tray item to register", lambda: registered, 30)
        TrayMenu(bus, registered[0]).choose("Quit")
        program.ending.wait("quit to end the program", 30)
    finally:
        program.stop()

    # Windows opened from the tray of a program started without one.
    screen.forget()
    program = Program(binary, ["--autostart"], registered)
    opened = {}

    def open_window(entry, label, case=None):
        title = TITLES[label]
        name = "first paint, " + label + (" " + case if case else "")
        opened[label] = opened.get(label, 0) + 1
        screen.painted.pop(title, None)
        menu.choose(entry)
        wait_until("the %s window's first frame with the page" % label,
                   lambda: title in screen.painted, 30)
        at = program.opened_at(label, opened[label])
        if at is not None:
            rows[name] = (screen.painted[title] - at) * 1000
            print("  %-26s %.0f ms from the open call" % (name, rows[name]), flush=True)

    def close_window(label, hides=False):
        title = TITLES[label]
        screen.close(title)
        if hides:
            wait_until("the %s window to hide" % label, lambda: not screen.mapped.get(title),
                       30)
        else:
            wait_until("the %s window to go" % label, lambda: title not in screen.windows, 30)

    try:
        wait_until("the tray item to register", lambda: registered, 30)
        menu = TrayMenu(bus, registered[0])
        print("run %d: start window painted %.0f ms after exec" %
              (number, rows["start to first paint"]), flush=True)
        settle(10)
        stage(program, rows, "idle, no window")
        open_window("Help…", "help")
        settle(5)
        stage(program, rows, "help open")
        close_window("help")
        settle(5)
        stage(program, rows, "help closed")
        open_window("Settings…", "settings")
        settle(5)
        stage(program, rows, "settings open")
        screen.move_aside(TITLES["settings"])
        open_window("Help…", "help", "(2nd)")
        settle(5)
        stage(program, rows, "settings and help open")
        close_window("help")
        close_window("settings", hides=True)
        settle(2)
        stage(program, rows, "both closed")
        settle(20)
        stage(program, rows, "both closed, 20 s later")
        menu.choose("Quit")
        program.ending.wait("quit to end the program", 30)
    finally:
        program.stop()
    return rows


def floor_once(binary, screen, rows):
    """The bare WebKitGTK program with one window, then with two, each measured once shown."""
    for windows in (1, 2):
        screen.forget()
        process = subprocess.Popen([binary, str(windows)], stderr=subprocess.DEVNULL,
                                   env=dict(os.environ, NO_AT_BRIDGE="1"))
        try:
            titles = [TITLES["floor %d" % i] for i in range(1, windows + 1)]
            # Mapped, not painted: a bare page draws before the screen can watch it.
            wait_until("the floor's windows to show",
                       lambda: all(screen.mapped.get(t) for t in titles), 30)
            settle(5)
            name = "WebKit floor, %d window%s" % (windows, "s" if windows > 1 else "")
            stage(process, rows, name)
        finally:
            process.kill()
            process.wait()


def main():
    binary, floor = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    bus, registered, _keep = start_tray_host()
    screen = Screen()
    with open("/proc/loadavg") as f:
        print("load average at start: %s" % " ".join(f.read().split()[:3]))
    results = [run_once(binary, bus, registered, screen, n + 1) for n in range(runs)]
    for n, rows in enumerate(results):
        print("floor, run %d:" % (n + 1), flush=True)
        floor_once(floor, screen, rows)
    with open("/proc/loadavg") as f:
        print("load average at end: %s" % " ".join(f.read().split()[:3]))
    print("\nranges over %d runs:" % runs)
    for name, first in results[0].items():
        if isinstance(first, dict):
            for key, label in (("session", "session PSS"), ("pss", "PSS"), ("rss", "RSS")):
                values = [r[name][key] for r in results]
                print("  %-26s %-11s %6.1f - %6.1f MiB" % (name, label, min(values),
                                                            max(values)))
        else:
            values = [r[name] for r in results if name in r]
            print("  %-26s %-11s %6.0f - %6.0f ms" % (name, "", min(values), max(values)))


if __name__ == "__main__":
    main()
