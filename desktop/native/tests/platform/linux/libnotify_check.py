"""Runs notify_probe on a private session bus: with no notification service the show fails
silently; with a mock service the notification arrives with the program's name, the title and
the body, and nothing else set; with a service that never answers, neither the caller nor the
main loop waits for it, and at most sixteen shows wait behind it, the newest. Run under
dbus-run-session."""
import os
import queue
import subprocess
import sys
import threading
import time

import dbus

probe = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
bus = dbus.SessionBus()
NAME = "org.freedesktop.Notifications"


class Lines:
    """The lines a process prints, with a bounded wait for the next one."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.queue.put(line.strip())

    def expect(self, wanted, what, timeout=30):
        try:
            line = self.queue.get(timeout=timeout)
        except queue.Empty:
            sys.exit(f"timed out waiting for {what}")
        assert line == wanted, f"{what}: got {line!r}"


def wait_until(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"timed out waiting for {what}")
        time.sleep(0.02)


def run_probe(title, body, before_end=lambda: None, free_within=30):
    proc = subprocess.Popen([probe, title, body], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    lines = Lines(proc.stdout)
    lines.expect("returned", "the show to return")
    # Shows go to a thread of their own; a show run by the main loop would hold it up until
    # D-Bus gives up on the service (25 s).
    lines.expect("free", "the main loop to run what was pending", free_within)
    before_end()
    proc.stdin.write("end\n")
    proc.stdin.close()
    assert proc.wait(timeout=60) == 0, f"probe ended with {proc.returncode}"


def wait_for_name():
    wait_until(lambda: bus.name_has_owner(NAME), "the notification service to own its name")


def wait_for_name_gone():
    wait_until(lambda: not bus.name_has_owner(NAME), "the notification service to go")


# No service: nothing to reach, and the caller never learns of it.
run_probe("nobody listens", "body")

mock = subprocess.Popen([sys.executable, "-m", "dbusmock", "--session", "--template",
                         "notification_daemon"], stdout=subprocess.DEVNULL)
try:
    wait_for_name()
    server = bus.get_object(NAME, "/org/freedesktop/Notifications")

    def notify_calls():
        calls = server.GetCalls(dbus_interface="org.freedesktop.DBus.Mock")
        return [c for c in calls if c[1] == "Notify"]

    title = "Marvolin is backing up"
    body = "\u201cPixel\u201d \u2192 /home/jo/Pictures/Marvolin/Pixel"
    run_probe(title, body, lambda: wait_until(notify_calls, "the Notify call"))

    notify = notify_calls()
    assert len(notify) == 1, f"Notify calls: {notify}"
    app_name, replaces, icon, summary, text, actions = [notify[0][2][i] for i in range(6)]
    assert str(app_name) == "Marvolin", app_name
    assert str(summary) == title, summary
    assert str(text) == body, text
    assert int(replaces) == 0 and str(icon) == "" and len(actions) == 0
finally:
    mock.terminate()
    mock.wait()
wait_for_name_gone()


def start_stand_in():
    stand_in = subprocess.Popen([sys.executable, os.path.join(here, "notification_stand_in.py")],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    held = Lines(stand_in.stdout)
    held.expect("ready", "the stand-in service")
    wait_for_name()
    return stand_in, held


def stop_stand_in(stand_in):
    stand_in.terminate()
    stand_in.wait()
    wait_for_name_gone()


# A service that takes the call and never answers.
stand_in, held = start_stand_in()
try:
    run_probe("nobody answers", "body",
              lambda: held.expect("notify nobody answers", "the held Notify call"), free_within=10)
finally:
    stop_stand_in(stand_in)

# Twenty shows behind a held one: only the sixteen newest wait for the service.
stand_in, held = start_stand_in()
try:
    proc = subprocess.Popen([probe, "held", "body"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    lines = Lines(proc.stdout)
    lines.expect("returned", "the show to return")
    lines.expect("free", "the main loop to run what was pending")
    held.expect("notify held", "the held Notify call")
    proc.stdin.write("more 20\n")
    proc.stdin.flush()
    lines.expect("shown", "the twenty shows")
    stand_in.stdin.write("answer\n")
    stand_in.stdin.flush()
    for i in range(5, 21):
        held.expect(f"notify held {i}", f"the Notify call of show {i}")
    proc.stdin.write("end\n")
    proc.stdin.close()
    assert proc.wait(timeout=60) == 0, f"probe ended with {proc.returncode}"
    assert held.queue.empty(), f"a dropped show reached the service: {held.queue.get()}"
finally:
    stop_stand_in(stand_in)
print("ok")
