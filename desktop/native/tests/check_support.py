"""Support for the desktop checks. Waiting without sleeps: everything a check waits for (D-Bus
calls and signals, a process's output, a process's end) arrives through the GLib main loop, so
a wait blocks in the loop until something happens and then looks at its condition again.
Every wait has a bound and names its condition when it runs out."""
import os
import subprocess
import threading

from gi.repository import GLib


class TimedOut(AssertionError):
    pass


def wait_until(what, check, seconds=30.0):
    """Runs the default main loop until CHECK() gives a true value and returns that value."""
    context = GLib.MainContext.default()
    expired = []

    def expire():
        expired.append(True)
        return GLib.SOURCE_REMOVE

    timer = GLib.timeout_add(int(seconds * 1000), expire)
    try:
        while True:
            value = check()
            if value:
                return value
            if expired:
                raise TimedOut("timed out after %g s waiting for %s" % (seconds, what))
            context.iteration(True)
    finally:
        if not expired:
            GLib.source_remove(timer)


def _wake_main_loop():
    """Makes a wait blocked in the default main loop look at its condition again."""
    GLib.idle_add(lambda: GLib.SOURCE_REMOVE)


class Lines:
    """The lines a process writes to a pipe. A thread of its own reads them as they come, also
    while the check is busy outside the main loop, so the process never blocks on a full pipe
    (a sanitizer's report on its way out included); each read wakes the main loop."""

    def __init__(self, pipe):
        self._pipe = pipe  # kept open as long as we read from it
        self.lines = []
        self.closed = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        fd = self._pipe.fileno()
        partial = b""
        while chunk := os.read(fd, 65536):
            *complete, partial = (partial + chunk).split(b"\n")
            self.lines.extend(line.decode("utf-8", "replace") for line in complete)
            _wake_main_loop()
        if partial:
            self.lines.append(partial.decode("utf-8", "replace"))
        self.closed = True
        _wake_main_loop()

    def wait_closed(self, seconds=10.0):
        """Waits until the writer's end is closed, so every line it wrote is here; false when
        the pipe is still open after SECONDS (a child of the process may hold it)."""
        self._reader.join(seconds)
        return self.closed

    def text(self):
        return "\n".join(self.lines)

    def find(self, fragment):
        """The first line that holds FRAGMENT, or None."""
        return next((line for line in self.lines if fragment in line), None)

    def wait_for(self, fragment, seconds=30.0, what=None):
        return wait_until(what or "a line with %r" % fragment, lambda: self.find(fragment),
                          seconds)


class Ending:
    """Wakes the main loop when a process has ended (a pidfd turns readable), so that a wait
    for its end needs no polling; the process is reaped by its Popen as usual."""

    def __init__(self, process):
        self._process = process
        self._fd = os.pidfd_open(process.pid)
        GLib.io_add_watch(self._fd, GLib.PRIORITY_DEFAULT, GLib.IO_IN, self._ended)

    def _ended(self, fd, _condition):
        os.close(fd)
        return GLib.SOURCE_REMOVE

    def wait(self, what, seconds=30.0):
        wait_until(what, lambda: self._process.poll() is not None, seconds)
        return self._process.returncode



class Xvfb:
    """An X server of the check's own. It picks a free display itself and names it once it
    accepts connections, so checks running side by side never race for a display number."""

    def __init__(self, size="640x480x24"):
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", size],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        number = Lines(self.process.stdout)
        wait_until("Xvfb to name its display", lambda: number.lines or number.closed)
        if not number.lines:
            raise AssertionError("Xvfb ended without naming a display")
        self.display = ":" + number.lines[0].strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
