#!/usr/bin/python3
"""The built desktop program in its windowless test mode, seen from outside.

Runs it without network (loopback only) under a private session bus with a mock notification
service and a private system bus with a mock logind; pairs the test phone from pair-payload.json,
uploads one file, then checks the status lines, the notification, the inhibitor and the file;
a tray host of the test's own then chooses "Quit" in the tray menu, which ends the program with 0.
Usage: desktop_e2e_check.py MARVOLIN_DESKTOP MARVOLIN_PHONE
"""
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

import dbus
import dbus.bus
import dbus.service

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_support import Ending, Lines, wait_until  # noqa: E402

SKIP = 77
DEVICE_NAME = "Pixel: 7"


def blake3_text(path):
    hex_digest = subprocess.run(["b3sum", "--no-names", path], check=True,
                                capture_output=True, text=True).stdout.strip()
    return base64.urlsafe_b64encode(bytes.fromhex(hex_digest)).decode().rstrip("=")


def phone(phone_bin, tmp, *args):
    cmd = [phone_bin, "--host", "127.0.0.1", "--port", "8737",
           "--cert", os.path.join(tmp, "phone.pem"), "--key", os.path.join(tmp, "phone.key"),
           *args]
    # Bounded: a program that stopped answering fails the check with its output shown.
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed: {done.stdout} {done.stderr}")
    head, _, body = done.stdout.partition("\n\n")
    return int(head.split("\n")[0]), body


def display_lines(output):
    marker = " display text=\""
    return [line.split(marker, 1)[1].rstrip("\"") for line in output.lines if marker in line]


class Watcher(dbus.service.Object):
    """A tray host's StatusNotifierWatcher: keeps the names of the items that register."""

    def __init__(self, bus):
        self.registered = []
        super().__init__(bus, "/StatusNotifierWatcher")

    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s")
    def RegisterStatusNotifierItem(self, service):
        self.registered.append(service)


def start_tray_host():
    from dbus.mainloop.glib import DBusGMainLoop

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName("org.kde.StatusNotifierWatcher", bus)
    return bus, watcher.registered, (watcher, name)


def choose_quit(bus, service):
    item = bus.get_object(service, "/StatusNotifierItem")
    menu_path = dbus.Interface(item, "org.freedesktop.DBus.Properties").Get(
        "org.kde.StatusNotifierItem", "Menu")
    menu = dbus.Interface(bus.get_object(service, menu_path), "com.canonical.dbusmenu")
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    quit_id = layout[2][-1][0]
    assert str(layout[2][-1][1].get("label")) == "Quit", layout[2][-1]
    try:
        menu.Event(quit_id, "clicked", dbus.String("", variant_level=1), 0)
    except dbus.exceptions.DBusException as e:
        # The program may end before the menu's reply is on its way.
        if e.get_dbus_name() != "org.freedesktop.DBus.Error.NoReply":
            raise


def start_system_bus():
    """A private bus standing in for the system bus: (address, pid)."""
    done = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                           "--print-pid=1"], check=True, capture_output=True, text=True)
    address, pid = done.stdout.split()[:2]
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = address
    return int(pid)


def stop(program):
    if program.poll() is None:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(5)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()


def inner(desktop, phone_bin):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    tmp = tempfile.mkdtemp(prefix="marvolin-e2e-")
    data, home, target = (os.path.join(tmp, d) for d in ("data", "home", "target"))
    for d in (data, home, target):
        os.makedirs(d)
    with open(os.path.join(data, "config.json"), "w") as f:
        json.dump({"target_dir": target, "server_name": "e2e", "preferred_port": 8737}, f)

    # Not dbusmock's helper: importing dbusmock here would take over our own bus objects.
    system_bus_pid = start_system_bus()
    # The mocks log the calls they get to their standard output.
    mocks = [
        subprocess.Popen([sys.executable, "-m", "dbusmock", "--template", "notification_daemon"],
                         stdout=subprocess.PIPE),
        subprocess.Popen([sys.executable, "-m", "dbusmock", "--system", "--template", "logind"],
                         stdout=subprocess.PIPE),
    ]
    notify_calls, logind_calls = (Lines(mock.stdout) for mock in mocks)
    bus, registered, _keep = start_tray_host()
    env = dict(os.environ, MARVOLIN_E2E="1", MARVOLIN_LANG="en", MARVOLIN_DATA_DIR=data, HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), NO_COLOR="1")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    system_bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    owned = set()
    for connection, name in ((bus, "org.freedesktop.Notifications"),
                             (system_bus, "org.freedesktop.login1")):
        connection.watch_name_owner(name, lambda owner, name=name: owner and owned.add(name))
    wait_until("the mock services", lambda: len(owned) == 2)
    program = subprocess.Popen([desktop], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    out = Lines(program.stdout)
    ending = Ending(program)
    try:
        out.wait_for("e2e: pair payload written")
        with open(os.path.join(data, "pair-payload.json"), encoding="utf-8") as f:
            payload = f.read()
        assert not payload.endswith("\n"), "the payload ends with a newline"
        assert json.loads(payload)["hints"] == [], payload

        status, body = phone(phone_bin, tmp, "--pair", payload, "--name", DEVICE_NAME,
                             "--new-cert", "e2e phone")
        assert status < 300, body
        wait_until("Ready after pairing", lambda: "Ready" in display_lines(out))

        picture = os.path.join(tmp, "IMG_0001.jpg")
        with open(picture, "wb") as f:
            f.write(os.urandom(200_000))
        size = os.path.getsize(picture)
        status, body = phone(phone_bin, tmp, "--data", json.dumps(
            {"name": "IMG_0001.jpg", "size": size, "hash": blake3_text(picture),
             "capture_time": "2023-01-02T03:04:05Z"}), "-H", "content-type: application/json",
            "POST", "/uploads")
        assert status == 201, body
        upload_id = json.loads(body)["upload_id"]
        # Two halves: the first leaves the upload open, so the status shows it receiving.
        half = size // 2
        for offset, length, expected_status in ((0, half, 204), (half, size - half, 201)):
            status, body = phone(phone_bin, tmp, "--data-file", picture, "--offset", str(offset),
                                 "--length", str(length), "-H", f"upload-offset: {offset}",
                                 "PATCH", f"/uploads/{upload_id}")
            assert status == expected_status, body
            if offset == 0:
                wait_until("the receiving line at 50 %", lambda: any(
                    line.startswith("Receiving from ") and line.endswith(" 50 %")
                    for line in display_lines(out)))

        out.wait_for("file stored")
        stored = [os.path.join(root, name) for root, _, names in os.walk(target)
                  for name in names if name == "IMG_0001.jpg"]
        assert stored, "no IMG_0001.jpg below the target folder"
        with open(stored[0], "rb") as a, open(picture, "rb") as b:
            assert a.read() == b.read(), "stored bytes differ"
        folder = os.path.relpath(stored[0], target).split(os.sep)[0]
        assert folder != DEVICE_NAME, "the test name must sanitise to another folder name"

        expected = f"\u201c{folder}\u201d \u2192 {os.path.join(target, folder)}"
        notify_calls.wait_for(expected, what="the notification")
        # The keep-awake task looks every 5 s whether a phone was active.
        logind_calls.wait_for("Inhibit", what="an inhibitor")

        def receiving_then_ready():
            lines = display_lines(out)
            return lines and lines[-1] == "Ready" and any(
                line.startswith(f"Receiving from {folder}") for line in lines) and lines
        # Ready again once the service has let the idle upload's progress go (every 5 s).
        lines = wait_until("receiving, then ready", receiving_then_ready)
        assert lines[0] == "No phone connected yet", lines
        print("display lines:", lines)
        assert program.poll() is None, "the program ended by itself"

        wait_until("the tray item", lambda: registered)
        choose_quit(bus, registered[0])
        code = ending.wait("the end after quit", 10)
        assert code == 0, f"quit ended with {code}"
    except Exception:
        # The program's whole output, a sanitizer's report at its end included.
        stop(program)
        out.wait_closed()
        print(out.text())
        print("notifications:", notify_calls.text())
        print("logind:", logind_calls.text())
        raise
    finally:
        stop(program)
        for mock in mocks:
            mock.terminate()
            mock.wait()
        os.kill(system_bus_pid, signal.SIGTERM)
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


def main():
    desktop, phone_bin = sys.argv[-2:]
    if "--inner" in sys.argv:
        return inner(desktop, phone_bin)
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        print("unshare -n not permitted here: skipped")
        return SKIP
    return subprocess.run(["unshare", "-n", "--", "dbus-run-session", "--", sys.executable,
                           os.path.abspath(__file__), "--inner", desktop, phone_bin]).returncode


if __name__ == "__main__":
    sys.exit(main())
