#!/usr/bin/python3
"""A stand-in for a radio daemon: it takes BUS_NAME on the system bus and serves the boolean
PROPERTY of INTERFACE at PATH, VALUE ("true" or "false") at first. ANSWER says how it answers
a Set of it:
  a D-Bus error name: with that error and MESSAGE (polkit's refusal, as the daemon passes it on;
  org.bluez.Error.Busy, an adapter that bluetoothd is still powering);
  "silent": not at all, and Get neither (a daemon that hangs);
  "after=N": at once, but Get (or a listing) shows the new value only from the Nth read after
  the Set on (NetworkManager, which shows Wi-Fi on only once it has seen rfkill's unblock);
  "ignore": at once, but the value stays as it was (an adapter that stays off);
  "leave": not at all: the daemon leaves the bus (the bus answers NoReply for it).
Options:
  --objects N: N objects at PATH0 to PATH<N-1> (BlueZ's adapters), each with its own value,
  listed by org.freedesktop.DBus.ObjectManager.GetManagedObjects at "/";
  --set-delay SECONDS, --list-delay SECONDS: each Set, each listing is answered that much later.
Prints "ready" once it has the name, "call MEMBER" as each call comes in, and "set VALUE" for
each Set it answers without an error.
Usage: daemon_stand_in.py [OPTION...] BUS_NAME PATH INTERFACE PROPERTY VALUE ANSWER [MESSAGE]"""
import argparse
import os

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def later(seconds, action):
    """Runs `action` after `seconds`, from the main loop."""
    if seconds <= 0:
        action()
    else:
        GLib.timeout_add(int(seconds * 1000), lambda: action() and False)


def called(member):
    print("call", member, flush=True)


class Daemon(dbus.service.Object):
    def __init__(self, bus, path, options, value):
        super().__init__(bus, path)
        self.path, self.options, self.value = path, options, value
        # With "after=N": the value set last, and how many more Gets show the old one.
        self.pending, self.gets_left = None, 0

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "error"))
    def Get(self, interface, prop, reply, error):
        called("Get")
        if self.options.answer == "silent":
            return
        if (interface, prop) != (self.options.interface, self.options.prop):
            error(dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.UnknownProperty"))
            return
        reply(dbus.Boolean(self.read(), variant_level=1))

    def read(self):
        """The value as a Get or a listing shows it."""
        if self.pending is not None:
            self.gets_left -= 1
            if self.gets_left == 0:
                self.value, self.pending = self.pending, None
        return self.value

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ssv", out_signature="",
                         async_callbacks=("reply", "error"))
    def Set(self, interface, prop, value, reply, error):
        called("Set")
        answer = self.options.answer
        if answer == "silent":
            return
        if answer == "leave":
            os._exit(0)
        later(self.options.set_delay, lambda: self.answer_set(bool(value), reply, error))

    def answer_set(self, value, reply, error):
        answer = self.options.answer
        if answer.startswith("after="):
            self.pending, self.gets_left = value, int(answer[len("after="):])
        elif answer != "ignore":
            error(dbus.exceptions.DBusException(self.options.message, name=answer))
            return
        print("set", "true" if value else "false", flush=True)
        reply()


class Manager(dbus.service.Object):
    """ObjectManager at "/", which lists the objects as BlueZ lists its adapters."""

    def __init__(self, bus, options, objects):
        super().__init__(bus, "/")
        self.options, self.objects = options, objects

    @dbus.service.method("org.freedesktop.DBus.ObjectManager", in_signature="",
                         out_signature="a{oa{sa{sv}}}", async_callbacks=("reply", "error"))
    def GetManagedObjects(self, reply, error):
        called("GetManagedObjects")
        if self.options.answer == "silent":
            return
        later(self.options.list_delay, lambda: reply(self.listing()))

    def listing(self):
        return dbus.Dictionary({
            dbus.ObjectPath(daemon.path): {self.options.interface: {
                self.options.prop: dbus.Boolean(daemon.read(), variant_level=1)}}
            for daemon in self.objects}, signature="oa{sa{sv}}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objects", type=int, default=0)
    parser.add_argument("--set-delay", type=float, default=0)
    parser.add_argument("--list-delay", type=float, default=0)
    for name in ("bus_name", "path", "interface", "prop", "value", "answer"):
        parser.add_argument(name)
    parser.add_argument("message", nargs="?", default="")
    options = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    value = options.value == "true"
    if options.objects:
        objects = [Daemon(bus, f"{options.path}{i}", options, value)
                   for i in range(options.objects)]
        objects.append(Manager(bus, options, list(objects)))
    else:
        objects = [Daemon(bus, options.path, options, value)]
    name = dbus.service.BusName(options.bus_name, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del objects, name


if __name__ == "__main__":
    main()
