'''A firewalld of the test's own for python3-dbusmock: the default zone "public", its ports at
run time and in the permanent configuration, and a switch (SetRefuse on the test interface)
that makes every change fail as an unauthorised caller's would.'''

import dbus

BUS_NAME = 'org.fedoraproject.FirewallD1'
MAIN_OBJ = '/org/fedoraproject/FirewallD1'
MAIN_IFACE = 'org.fedoraproject.FirewallD1'
SYSTEM_BUS = True

ZONE_IFACE = 'org.fedoraproject.FirewallD1.zone'
CONFIG_OBJ = '/org/fedoraproject/FirewallD1/config'
CONFIG_IFACE = 'org.fedoraproject.FirewallD1.config'
CONFIG_ZONE_OBJ = '/org/fedoraproject/FirewallD1/config/zone/0'
CONFIG_ZONE_IFACE = 'org.fedoraproject.FirewallD1.config.zone'
TEST_IFACE = 'org.marvolin.Test'

STATE = 'objects["/org/fedoraproject/FirewallD1"]'
REFUSE = (f'if {STATE}.refuse: raise dbus.exceptions.DBusException("NOT_AUTHORIZED", '
          'name="org.fedoraproject.FirewallD1.NotAuthorizedException")\n')


def change(where, op, key):
    return REFUSE + f'{STATE}.{where}.{op}({key})\n'


def load(mock, parameters):
    mock.refuse = bool(parameters.get('refuse', False))
    mock.runtime = set(parameters.get('runtime', []))
    mock.permanent = set()
    mock.AddMethods(MAIN_IFACE, [('getDefaultZone', '', 's', 'ret = "public"')])
    mock.AddMethods(ZONE_IFACE, [
        ('getDefaultZone', '', 's', 'ret = "public"'),
        ('queryPort', 'sss', 'b', f'ret = (args[0], args[1], args[2]) in {STATE}.runtime'),
        ('addPort', 'sssi', 's',
         change('runtime', 'add', '(args[0], args[1], args[2])') + 'ret = args[0]'),
        ('removePort', 'sss', 's',
         change('runtime', 'discard', '(args[0], args[1], args[2])') + 'ret = args[0]'),
    ])
    mock.AddMethods(TEST_IFACE, [
        ('SetRefuse', 'b', '', f'{STATE}.refuse = bool(args[0])'),
        ('PermanentPorts', '', 'as', f'ret = sorted(p + "/" + q for p, q in {STATE}.permanent)'),
    ])
    mock.AddObject(CONFIG_OBJ, CONFIG_IFACE, {}, [
        ('getZoneByName', 's', 'o',
         f'ret = dbus.ObjectPath("{CONFIG_ZONE_OBJ}") if args[0] == "public" else None'),
    ])
    mock.AddObject(CONFIG_ZONE_OBJ, CONFIG_ZONE_IFACE, {}, [
        ('queryPort', 'ss', 'b', f'ret = (args[0], args[1]) in {STATE}.permanent'),
        ('addPort', 'ss', '', change('permanent', 'add', '(args[0], args[1])')),
        ('removePort', 'ss', '', change('permanent', 'discard', '(args[0], args[1])')),
    ])
