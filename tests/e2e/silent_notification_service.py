#!/usr/bin/python3
"""A notification service that never answers a notification: it takes
org.freedesktop.Notifications on the session bus, answers GetCapabilities, writes each Notify
call's arguments to LOG as a JSON line, and leaves it unanswered. With --capabilities, it is
GetCapabilities that is never answered, and each notification is answered.
Usage: silent_notification_service.py LOG [--capabilities]"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


class SilentService(dbus.service.Object):
    def __init__(self, bus, log, silent_capabilities):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log, self.silent_capabilities = log, silent_capabilities

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="as",
                         async_callbacks=("reply", "error"))
    def GetCapabilities(self, reply, error):
        if not self.silent_capabilities:
            reply(["body"])

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u", async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout,
               reply, error):
        self.log.write(json.dumps([str(app_name), int(replaces_id), str(summary), str(body)]))
        self.log.write("\n")
        self.log.flush()
        if self.silent_capabilities:
            reply(dbus.UInt32(1))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    with open(sys.argv[1], "a", encoding="utf-8") as log:
        service = SilentService(bus, log, sys.argv[2:] == ["--capabilities"])
        name = dbus.service.BusName("org.freedesktop.Notifications", bus)
        print("ready", flush=True)
        GLib.MainLoop().run()
        del service, name


if __name__ == "__main__":
    main()
