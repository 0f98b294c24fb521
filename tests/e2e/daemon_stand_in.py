#!/usr/bin/python3
"""A stand-in for a radio daemon: it takes BUS_NAME on the system bus and serves the boolean
PROPERTY of INTERFACE at PATH, VALUE ("true" or "false") at first. ANSWER says how it answers
a Set of it:
  a D-Bus error name: with that error and MESSAGE (polkit's refusal, as the daemon passes it on);
  "silent": not at all, and Get neither (a daemon that hangs);
  "after=N": at once, but Get shows the new value only from the Nth Get after the Set on
  (NetworkManager, which shows Wi-Fi on only once it has seen rfkill's unblock).
Prints "ready" once it has the name, and then "set VALUE" for each Set it answers.
Usage: daemon_stand_in.py BUS_NAME PATH INTERFACE PROPERTY VALUE ANSWER [MESSAGE]"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


class Daemon(dbus.service.Object):
    def __init__(self, bus, path, interface, prop, value, answer, message):
        super().__init__(bus, path)
        self.interface, self.prop, self.value = interface, prop, value
        self.answer, self.message = answer, message
        # With "after=N": the value set last, and how many more Gets show the old one.
        self.pending, self.gets_left = None, 0

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "error"))
    def Get(self, interface, prop, reply, error):
        if self.answer == "silent":
            return
        if (interface, prop) != (self.interface, self.prop):
            error(dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.UnknownProperty"))
            return
        if self.pending is not None:
            self.gets_left -= 1
            if self.gets_left == 0:
                self.value, self.pending = self.pending, None
        reply(dbus.Boolean(self.value, variant_level=1))

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ssv", out_signature="",
                         async_callbacks=("reply", "error"))
    def Set(self, interface, prop, value, reply, error):
        if self.answer == "silent":
            return
        if not self.answer.startswith("after="):
            error(dbus.exceptions.DBusException(self.message, name=self.answer))
            return
        self.pending, self.gets_left = bool(value), int(self.answer[len("after="):])
        print("set", "true" if value else "false", flush=True)
        reply()


def main():
    bus_name, path, interface, prop, value, answer = sys.argv[1:7]
    message = sys.argv[7] if len(sys.argv) > 7 else ""
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    daemon = Daemon(bus, path, interface, prop, value == "true", answer, message)
    name = dbus.service.BusName(bus_name, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del daemon, name


if __name__ == "__main__":
    main()
