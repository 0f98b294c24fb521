#!/usr/bin/python3
"""A stand-in for a radio daemon that turns the caller down: it takes BUS_NAME on the system
bus, serves the boolean PROPERTY of INTERFACE at PATH as VALUE ("true" or "false"), and answers
every Set of it with the D-Bus error ERROR_NAME and MESSAGE (polkit's refusal, as the daemon
passes it on), or with nothing at all when ERROR_NAME is "silent" (a daemon that hangs; Get is
left unanswered too). Prints "ready" once it has the name.
Usage: unanswering_daemon.py BUS_NAME PATH INTERFACE PROPERTY VALUE ERROR_NAME [MESSAGE]"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


class Daemon(dbus.service.Object):
    def __init__(self, bus, path, interface, prop, value, error_name, message):
        super().__init__(bus, path)
        self.interface, self.prop, self.value = interface, prop, value
        self.error_name, self.message = error_name, message

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "error"))
    def Get(self, interface, prop, reply, error):
        if self.error_name == "silent":
            return
        if (interface, prop) != (self.interface, self.prop):
            error(dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.UnknownProperty"))
            return
        reply(dbus.Boolean(self.value, variant_level=1))

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ssv", out_signature="",
                         async_callbacks=("reply", "error"))
    def Set(self, interface, prop, value, reply, error):
        if self.error_name != "silent":
            error(dbus.exceptions.DBusException(self.message, name=self.error_name))


def main():
    bus_name, path, interface, prop, value, error_name = sys.argv[1:7]
    message = sys.argv[7] if len(sys.argv) > 7 else ""
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    daemon = Daemon(bus, path, interface, prop, value == "true", error_name, message)
    name = dbus.service.BusName(bus_name, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del daemon, name


if __name__ == "__main__":
    main()
