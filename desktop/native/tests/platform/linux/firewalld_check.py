'''The firewall of the built program against a firewalld of the test's own (python3-dbusmock
on a private system bus): the state it reads, the helper run that opens the service's port,
the helper's failure when firewalld refuses, the command firewall_allow with its real child,
and no firewall at all when no firewalld answers.'''

import glob
import os
import subprocess
import sys
import tempfile
import unittest

import dbus
import dbusmock

DESKTOP, PROBE = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
PORT = '18737'


class FirewalldCheck(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.bus = cls.get_dbus(system_bus=True)

    def setUp(self):
        self.data = tempfile.TemporaryDirectory()
        with open(os.path.join(self.data.name, 'config.json'), 'w', encoding='utf-8') as f:
            f.write('{"target_dir": "%s", "server_name": "Test PC", "preferred_port": %s, '
                    '"folder_layout": "month"}' % (self.data.name, PORT))
        self.env = dict(os.environ, MARVOLIN_DATA_DIR=self.data.name, NO_COLOR='1',
                        MARVOLIN_LANG='en')
        self.mock = None

    def tearDown(self):
        if self.mock:
            self.mock.terminate()
            self.mock.wait()
        self.data.cleanup()

    def start_firewalld(self):
        self.mock, _ = self.spawn_server_template(
            os.path.join(HERE, 'firewalld_mock.py'), {}, stdout=subprocess.DEVNULL,
            system_bus=True)
        self.firewalld = self.bus.get_object('org.fedoraproject.FirewallD1',
                                             '/org/fedoraproject/FirewallD1')

    def allow(self):
        '''The probe's reply: its last line (the child's log lines come before it).'''
        out = subprocess.run([PROBE, 'allow', DESKTOP], env=self.env, check=True,
                             capture_output=True, text=True, timeout=180)
        return out.stdout.strip().splitlines()[-1]

    def state(self):
        out = subprocess.run([PROBE, 'state'], env=self.env, check=True, capture_output=True,
                             text=True, timeout=60)
        return out.stdout.strip()

    def helper(self):
        run = subprocess.run([DESKTOP, '--firewall-allow'], env=self.env, capture_output=True,
                             text=True, timeout=60)
        return run.returncode, self.log()

    def log(self):
        text = ''
        for path in sorted(glob.glob(os.path.join(self.data.name, 'logs', 'desktop.log.*'))):
            with open(path, encoding='utf-8') as f:
                text += f.read()
        return text

    def port_open(self):
        runtime = self.firewalld.queryPort('public', PORT, 'tcp',
                                           dbus_interface='org.fedoraproject.FirewallD1.zone')
        permanent = self.firewalld.PermanentPorts(dbus_interface='org.marvolin.Test')
        return bool(runtime), [str(p) for p in permanent]

    def refuse(self, on):
        self.firewalld.SetRefuse(on, dbus_interface='org.marvolin.Test')

    def test_no_firewalld_is_no_firewall(self):
        self.assertEqual(self.state(), 'not_needed')
        code, log = self.helper()
        self.assertEqual(code, 1)
        self.assertRegex(log, r' ERROR marvolin_desktop_lib: firewall helper failed error=.*'
                              r'\(0x80070426\)\n')

    def test_helper_opens_the_port_and_the_state_follows(self):
        self.start_firewalld()
        self.assertEqual(self.state(), 'blocked')
        code, log = self.helper()
        self.assertEqual(code, 0, log)
        self.assertEqual(self.port_open(), (True, [PORT + '/tcp']))
        self.assertIn(' INFO marvolin_desktop_lib::firewall::win: firewall allow rule added exe=',
                      log)
        self.assertEqual(self.state(), 'allowed')

        # A second run replaces the rule it finds.
        code, log = self.helper()
        self.assertEqual(code, 0, log)
        self.assertIn('removed firewall rule for this EXE rule=Marvolin allow=true', log)
        self.assertEqual(self.port_open(), (True, [PORT + '/tcp']))

    def test_helper_fails_when_firewalld_refuses(self):
        self.start_firewalld()
        self.refuse(True)
        code, log = self.helper()
        self.assertEqual(code, 1, log)
        self.assertRegex(log, r' ERROR marvolin_desktop_lib: firewall helper failed '
                              r'error=NOT_AUTHORIZED \(0x80070005\)\n')
        self.assertEqual(self.port_open(), (False, []))
        self.assertEqual(self.state(), 'blocked')

    def test_firewall_allow_runs_the_real_child(self):
        self.start_firewalld()
        self.refuse(True)
        self.assertEqual(self.allow(), 'rejected: The firewall rule could not be added: '
                                       'helper exit code 1 (see the log)')
        self.refuse(False)
        self.assertEqual(self.allow(), '"allowed"')
        self.assertEqual(self.port_open(), (True, [PORT + '/tcp']))


if __name__ == '__main__':
    if os.geteuid() != 0:
        print('the helper run needs root here (it would go through pkexec otherwise)')
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
