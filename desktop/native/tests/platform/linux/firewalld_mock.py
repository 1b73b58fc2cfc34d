#!/usr/bin/python3
'''A firewalld of the test's own on the system bus that DBUS_SYSTEM_BUS_ADDRESS names, with
polkit's part played as well: zones "public" (the default), "home" and "trusted" (target ACCEPT),
the zone each interface is bound to, and each zone's ports at run time and in the permanent
configuration. A change whose call does not allow interactive authorization is refused, as
firewalld refuses a caller polkit could not ask; a declined prompt answers NotAuthorized. The
test steers it through org.marvolin.Test, which also lists the changes asked for, can make
those of one zone fail and can leave run-time openings unanswered. Prints "ready" once it owns
its name.'''

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.fedoraproject.FirewallD1'
PATH = '/org/fedoraproject/FirewallD1'
ZONE = NAME + '.zone'
CONFIG = NAME + '.config'
CONFIG_ZONE = NAME + '.config.zone'
TEST = 'org.marvolin.Test'
ZONES = {'public': 'default', 'home': 'default', 'trusted': 'ACCEPT'}


class State:
    def __init__(self):
        self.interfaces = {}              # interface -> zone
        self.runtime = set()              # (zone, port, protocol)
        self.permanent = set()
        self.answer = 'grant'             # 'grant', 'decline' or an error text
        self.uninteractive = []           # changes asked for without interactive authorization
        self.changes = []                 # 'method zone' of every change asked for
        self.failing = set()              # zones whose changes fail
        self.stalled = False              # run-time port openings never answered

    def authorize(self, message, method, zone):
        self.changes.append('%s %s' % (method, zone))
        if not message.get_allow_interactive_authorization():
            self.uninteractive.append(method)
            raise dbus.exceptions.DBusException(
                'Interactive authentication required.',
                name='org.freedesktop.DBus.Error.InteractiveAuthorizationRequired')
        if self.answer == 'decline':
            raise dbus.exceptions.DBusException(
                'Not Authorized(polkit): org.fedoraproject.FirewallD1.config',
                name='org.fedoraproject.FirewallD1.NotAuthorizedException')
        if zone in self.failing:
            raise dbus.exceptions.DBusException('ZONE_CONFLICT: ' + zone,
                                                name='org.fedoraproject.FirewallD1.Exception')
        if self.answer != 'grant':
            raise dbus.exceptions.DBusException(self.answer,
                                                name='org.fedoraproject.FirewallD1.Exception')


def known(zone):
    if zone not in ZONES:
        raise dbus.exceptions.DBusException('INVALID_ZONE: ' + zone,
                                            name='org.fedoraproject.FirewallD1.Exception')
    return str(zone)


def zone_path(zone):
    return dbus.ObjectPath('%s/config/zone/%d' % (PATH, list(ZONES).index(zone)))


class Firewalld(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, PATH)
        self.state = state

    @dbus.service.method(NAME, out_signature='s')
    def getDefaultZone(self):
        return 'public'

    @dbus.service.method(ZONE, in_signature='s', out_signature='s')
    def getZoneOfInterface(self, interface):
        return self.state.interfaces.get(str(interface), '')

    @dbus.service.method(ZONE, in_signature='s', out_signature='a{sv}')
    def getZoneSettings2(self, zone):
        return {'target': dbus.String(ZONES[known(zone)], variant_level=1)}

    @dbus.service.method(ZONE, in_signature='sss', out_signature='b')
    def queryPort(self, zone, port, protocol):
        return (known(zone), str(port), str(protocol)) in self.state.runtime

    @dbus.service.method(ZONE, in_signature='sssi', out_signature='s',
                         message_keyword='message', async_callbacks=('reply', 'error'))
    def addPort(self, zone, port, protocol, _timeout, message, reply, error):
        try:
            self.state.authorize(message, 'addPort', known(zone))
        except dbus.exceptions.DBusException as e:
            error(e)
            return
        if self.state.stalled:
            return  # as a prompt nobody answers
        self.state.runtime.add((known(zone), str(port), str(protocol)))
        reply(zone)

    @dbus.service.method(ZONE, in_signature='sss', out_signature='s', message_keyword='message')
    def removePort(self, zone, port, protocol, message):
        self.state.authorize(message, 'removePort', known(zone))
        self.state.runtime.discard((known(zone), str(port), str(protocol)))
        return zone

    @dbus.service.method(TEST, in_signature='ss')
    def BindInterface(self, interface, zone):
        self.state.interfaces[str(interface)] = known(zone)

    @dbus.service.method(TEST, in_signature='sss')
    def CloseRuntimePort(self, zone, port, protocol):
        self.state.runtime.discard((str(zone), str(port), str(protocol)))

    @dbus.service.method(TEST, in_signature='s')
    def Answer(self, answer):
        self.state.answer = str(answer)

    @dbus.service.method(TEST)
    def Stall(self):
        self.state.stalled = True

    @dbus.service.method(TEST, in_signature='s')
    def FailChangesIn(self, zone):
        self.state.failing.add(known(zone))

    @dbus.service.method(TEST, out_signature='as')
    def Changes(self):
        return self.state.changes

    @dbus.service.method(TEST, out_signature='asas')
    def Ports(self):
        def texts(ports):
            return sorted('%s %s/%s' % p for p in ports)
        return texts(self.state.runtime), texts(self.state.permanent)

    @dbus.service.method(TEST, out_signature='as')
    def Uninteractive(self):
        return self.state.uninteractive


class Config(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH + '/config')

    @dbus.service.method(CONFIG, in_signature='s', out_signature='o')
    def getZoneByName(self, zone):
        return zone_path(known(zone))


class ConfigZone(dbus.service.Object):
    def __init__(self, bus, state, zone):
        super().__init__(bus, zone_path(zone))
        self.state, self.zone = state, zone

    @dbus.service.method(CONFIG_ZONE, in_signature='ss', out_signature='b')
    def queryPort(self, port, protocol):
        return (self.zone, str(port), str(protocol)) in self.state.permanent

    @dbus.service.method(CONFIG_ZONE, in_signature='ss', message_keyword='message')
    def addPort(self, port, protocol, message):
        self.state.authorize(message, 'config.addPort', self.zone)
        self.state.permanent.add((self.zone, str(port), str(protocol)))

    @dbus.service.method(CONFIG_ZONE, in_signature='ss', message_keyword='message')
    def removePort(self, port, protocol, message):
        self.state.authorize(message, 'config.removePort', self.zone)
        self.state.permanent.discard((self.zone, str(port), str(protocol)))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    state = State()
    objects = [Firewalld(bus, state), Config(bus)] + [ConfigZone(bus, state, z) for z in ZONES]
    name = dbus.service.BusName(NAME, bus)
    print('ready', flush=True)
    GLib.MainLoop().run()
    del objects, name


main()
