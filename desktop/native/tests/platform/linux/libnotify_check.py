"""Runs notify_probe on a private session bus: with no notification service the show fails
silently; with a mock service the notification arrives with the program's name, the title and
the body, and nothing else set. Run under dbus-run-session."""
import subprocess
import sys
import time

import dbus

probe = sys.argv[1]
bus = dbus.SessionBus()
NAME = "org.freedesktop.Notifications"


def run_probe(title, body):
    result = subprocess.run([probe, title, body], timeout=60)
    assert result.returncode == 0, f"probe ended with {result.returncode}"


# No service: nothing to reach, and the caller never learns of it.
run_probe("nobody listens", "body")

mock = subprocess.Popen([sys.executable, "-m", "dbusmock", "--session", "--template",
                         "notification_daemon"], stdout=subprocess.DEVNULL)
try:
    for _ in range(500):
        if bus.name_has_owner(NAME):
            break
        time.sleep(0.02)
    else:
        sys.exit("the mock notification service did not start")

    title = "Marvolin is backing up"
    body = "\u201cPixel\u201d \u2192 /home/jo/Pictures/Marvolin/Pixel"
    run_probe(title, body)

    server = bus.get_object(NAME, "/org/freedesktop/Notifications")
    calls = server.GetCalls(dbus_interface="org.freedesktop.DBus.Mock")
    notify = [c for c in calls if c[1] == "Notify"]
    assert len(notify) == 1, f"Notify calls: {notify}"
    app_name, replaces, icon, summary, text, actions = [notify[0][2][i] for i in range(6)]
    assert str(app_name) == "Marvolin", app_name
    assert str(summary) == title, summary
    assert str(text) == body, text
    assert int(replaces) == 0 and str(icon) == "" and len(actions) == 0
finally:
    mock.terminate()
    mock.wait()
print("ok")
