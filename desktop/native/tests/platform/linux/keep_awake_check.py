"""Keep-awake against python3-dbusmock's logind on a private system bus: one idle:sleep block
inhibitor while held (a second hold takes no second lock), none after the release."""
import subprocess
import sys
import time

import dbus
import dbusmock


class KeepAwakeCheck(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.dbus_con = cls.get_dbus(system_bus=True)

    def setUp(self):
        self.logind, _ = self.spawn_server_template("logind", {}, stdout=subprocess.DEVNULL)
        self.manager = dbus.Interface(
            self.dbus_con.get_object("org.freedesktop.login1", "/org/freedesktop/login1"),
            "org.freedesktop.login1.Manager")
        self.probe = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)

    def tearDown(self):
        self.probe.stdin.close()
        self.probe.wait(timeout=10)
        self.logind.terminate()
        self.logind.wait()

    def send(self, line):
        self.probe.stdin.write(line + "\n")
        self.probe.stdin.flush()
        self.assertEqual(self.probe.stdout.readline().strip(), "ok")

    def inhibitors(self, expected):
        for _ in range(500):
            found = [tuple(str(x) for x in i[:4]) for i in self.manager.ListInhibitors()]
            if len(found) == expected:
                return found
            time.sleep(0.01)
        return found

    def test_hold_and_release(self):
        self.send("hold")
        self.send("hold")
        found = self.inhibitors(1)
        self.assertEqual(len(found), 1)
        self.assertEqual(found[0][0], "idle:sleep")
        self.assertEqual(found[0][1], "Marvolin")
        self.assertEqual(found[0][3], "block")
        self.send("release")
        self.assertEqual(self.inhibitors(0), [])


if __name__ == "__main__":
    import unittest
    unittest.main(argv=[sys.argv[0]])
