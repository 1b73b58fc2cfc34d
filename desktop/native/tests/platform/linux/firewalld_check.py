'''The firewall of the built program against a firewalld of the test's own on a private system
bus, in a network namespace of its own with two interfaces: "mvhome0" bound to the zone "home"
and "mvwork0" bound to none (so the default zone "public" serves it). The state judges the zone
of each interface; the helper run, the user's own process, opens the service's port in each with
interactive authorization; a declined prompt is the helper's "declined" answer and the command's
cancel text; a service on a fallback port has that port opened; no firewalld is no firewall.'''

import glob
import os
import socket
import subprocess
import sys
import tempfile
import unittest

import dbus
import dbusmock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from check_support import Lines, wait_until  # noqa: E402

SKIP = 77
DESKTOP, PROBE = sys.argv[-2:]
HERE = os.path.dirname(os.path.abspath(__file__))
PORT = '18737'
TEST_IFACE = 'org.marvolin.Test'
CANCELLED = 'rejected: Windows did not grant permission \u2013 the firewall rule was not added.'


class FirewalldCheck(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.bus = cls.get_dbus(system_bus=True)

    def setUp(self):
        self.data = tempfile.TemporaryDirectory()
        self.write_config(PORT)
        self.env = dict(os.environ, MARVOLIN_DATA_DIR=self.data.name, NO_COLOR='1',
                        MARVOLIN_LANG='en', MARVOLIN_E2E='1', HOME=self.data.name)
        self.mock = None

    def tearDown(self):
        if self.mock:
            self.mock.terminate()
            self.mock.wait()
            wait_until("the firewalld mock's output to end", lambda: self.mock_out.closed)
            self.mock.stdout.close()
        self.data.cleanup()

    def write_config(self, port):
        with open(os.path.join(self.data.name, 'config.json'), 'w', encoding='utf-8') as f:
            f.write('{"target_dir": "%s", "server_name": "Test PC", "preferred_port": %s, '
                    '"folder_layout": "month"}' % (os.path.join(self.data.name, 'target'), port))

    def start_firewalld(self):
        self.mock = subprocess.Popen(['/usr/bin/python3', os.path.join(HERE, 'firewalld_mock.py')],
                                     stdout=subprocess.PIPE)
        self.mock_out = Lines(self.mock.stdout)
        wait_until("the firewalld mock to own its name",
                   lambda: self.mock_out.find('ready') or self.mock_out.closed)
        self.assertEqual(self.mock_out.lines[:1], ['ready'])
        self.firewalld = self.bus.get_object('org.fedoraproject.FirewallD1',
                                             '/org/fedoraproject/FirewallD1')
        self.firewalld.BindInterface('mvhome0', 'home', dbus_interface=TEST_IFACE)

    def control(self, method, *args):
        return self.firewalld.get_dbus_method(method, TEST_IFACE)(*args)

    def probe(self, *args):
        out = subprocess.run([PROBE, *args], env=self.env, check=True, capture_output=True,
                             text=True, timeout=180)
        return out.stdout.strip().splitlines()

    def state(self):
        return self.probe('state')[-1]

    def allow(self):
        '''The command's reply: the probe's last line (the child's log lines come before it).'''
        return self.probe('allow', DESKTOP)[-1]

    def helper(self, port=PORT):
        run = subprocess.run([DESKTOP, '--firewall-allow', '--firewall-port=' + port],
                             env=self.env, capture_output=True, text=True, timeout=180)
        return run.returncode, self.log()

    def log(self):
        text = ''
        for path in sorted(glob.glob(os.path.join(self.data.name, 'logs', 'desktop.log.*'))):
            with open(path, encoding='utf-8') as f:
                text += f.read()
        return text

    def ports(self):
        runtime, permanent = self.control('Ports')
        return [str(p) for p in runtime], [str(p) for p in permanent]

    def open_in(self, *zones, port=PORT):
        opened = sorted('%s %s/tcp' % (z, port) for z in zones)
        return opened, opened

    def test_no_firewalld_is_no_firewall(self):
        self.assertEqual(self.state(), 'not_needed')
        code, log = self.helper()
        self.assertEqual(code, 1)
        self.assertRegex(log, r' ERROR marvolin_desktop_lib: firewall helper failed error=.*'
                              r'\(0x80070426\)\n')

    def test_the_mock_refuses_changes_that_cannot_ask_the_user(self):
        self.start_firewalld()
        with self.assertRaises(dbus.exceptions.DBusException) as refused:
            self.firewalld.addPort('public', PORT, 'tcp', 0,
                                   dbus_interface='org.fedoraproject.FirewallD1.zone')
        self.assertEqual(refused.exception.get_dbus_name(),
                         'org.freedesktop.DBus.Error.InteractiveAuthorizationRequired')
        self.assertEqual(self.ports(), ([], []))

    def test_helper_opens_the_port_in_the_zone_of_each_interface(self):
        self.start_firewalld()
        self.assertEqual(self.state(), 'blocked')
        code, log = self.helper()
        self.assertEqual(code, 0, log)
        self.assertEqual(self.ports(), self.open_in('home', 'public'))
        self.assertEqual(list(self.control('Uninteractive')), [])
        self.assertIn(' INFO marvolin_desktop_lib::firewall::win: firewall allow rule added exe=',
                      log)
        self.assertEqual(self.state(), 'allowed')

        # One zone closed at run time is enough to block.
        self.control('CloseRuntimePort', 'home', PORT, 'tcp')
        self.assertEqual(self.state(), 'blocked')

        # A second run replaces the rule it finds, and opens the closed zone again without
        # closing the open one in between.
        before = len(self.control('Changes'))
        code, log = self.helper()
        self.assertEqual(code, 0, log)
        self.assertIn('removed firewall rule for this EXE rule=Marvolin allow=true', log)
        self.assertEqual(self.ports(), self.open_in('home', 'public'))
        self.assertEqual([str(c) for c in self.control('Changes')[before:]], ['addPort home'])
        self.assertEqual(self.state(), 'allowed')

    def test_a_second_run_that_fails_in_one_zone_leaves_the_other_open(self):
        self.start_firewalld()
        code, log = self.helper()
        self.assertEqual(code, 0, log)
        self.control('CloseRuntimePort', 'home', PORT, 'tcp')
        self.control('FailChangesIn', 'home')
        code, log = self.helper()
        self.assertEqual(code, 1, log)
        self.assertIn('firewall helper failed error=ZONE_CONFLICT: home (0x80004005)\n', log)
        runtime, permanent = self.ports()
        self.assertEqual(runtime, ['public %s/tcp' % PORT])
        self.assertEqual(permanent, self.open_in('home', 'public')[1])

    def test_a_zone_that_accepts_everything_needs_no_port(self):
        self.start_firewalld()
        self.control('BindInterface', 'mvhome0', 'trusted')
        self.assertEqual(self.state(), 'blocked')
        code, log = self.helper()
        self.assertEqual(code, 0, log)
        self.assertEqual(self.ports(), self.open_in('public'))
        self.assertEqual(self.state(), 'allowed')

        self.control('BindInterface', 'mvwork0', 'trusted')
        self.assertEqual(self.state(), 'not_needed')

    def test_a_declined_prompt_is_cancelled_and_other_refusals_fail(self):
        self.start_firewalld()
        self.control('Answer', 'decline')
        code, log = self.helper()
        self.assertEqual(code, 2, log)
        self.assertIn(' ERROR marvolin_desktop_lib: firewall helper failed error=Not Authorized'
                      '(polkit): org.fedoraproject.FirewallD1.config (0x800704C7)\n', log)
        self.assertEqual(self.allow(), CANCELLED)

        self.control('Answer', 'ZONE_CONFLICT: home')
        self.assertEqual(self.allow(), 'rejected: The firewall rule could not be added: '
                                       'helper exit code 1 (see the log)')
        self.assertIn('firewall helper failed error=ZONE_CONFLICT: home (0x80004005)\n',
                      self.log())
        self.assertEqual(self.ports(), ([], []))
        self.assertEqual(self.state(), 'blocked')

    def test_a_change_left_unanswered_ends_at_the_deadline_and_none_is_asked_after_it(self):
        self.start_firewalld()
        self.control('Stall')
        self.assertEqual(self.probe('add', PORT, '1000')[-1],
                         'failed: Timeout was reached (0x80004005)')
        changes = [str(c) for c in self.control('Changes')]
        self.assertEqual(len(changes), 1, changes)
        self.assertEqual(self.probe('add', PORT, '0')[-1][:8], 'failed: ')
        self.assertEqual(len(self.control('Changes')), 1)
        self.assertEqual(self.ports(), ([], []))

    def test_firewall_allow_runs_the_real_child_for_the_configured_port(self):
        self.start_firewalld()
        self.assertEqual(self.allow(), '"allowed"')
        self.assertEqual(self.ports(), self.open_in('home', 'public'))

    def test_a_service_on_a_fallback_port_has_that_port_opened(self):
        self.start_firewalld()
        with socket.socket() as taken:
            taken.bind(('0.0.0.0', 0))
            taken.listen()
            preferred = str(taken.getsockname()[1])
            self.write_config(preferred)
            lines = self.probe('serve', DESKTOP)
        bound = [l.split()[1] for l in lines if l.startswith('bound ')]
        self.assertEqual(len(bound), 1, lines)
        self.assertNotEqual(bound[0], preferred)
        self.assertEqual(lines[-1], '"allowed"')
        self.assertEqual(self.ports(), self.open_in('home', 'public', port=bound[0]))


def add_interfaces():
    '''Two interfaces with IPv4 addresses: veth pairs whose peers have none.'''
    for name, net in (('mvhome0', '10.77.1.1/24'), ('mvwork0', '10.77.2.1/24')):
        subprocess.run(['ip', 'link', 'add', name, 'type', 'veth', 'peer', 'name', name + 'p'],
                       check=True)
        subprocess.run(['ip', 'addr', 'add', net, 'dev', name], check=True)


def main():
    if '--inner' in sys.argv:
        add_interfaces()
        run = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False)
        return 0 if run.result.wasSuccessful() else 1
    if subprocess.run(['unshare', '-n', 'true'], capture_output=True).returncode != 0:
        print('unshare -n not permitted here: skipped')
        return SKIP
    return subprocess.run(['unshare', '-n', '--', sys.executable, os.path.abspath(__file__),
                           '--inner', DESKTOP, PROBE]).returncode


if __name__ == '__main__':
    sys.exit(main())
