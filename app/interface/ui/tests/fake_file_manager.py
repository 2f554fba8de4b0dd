#!/usr/bin/python3
"""A stand-in for the desktop's file manager on the session bus.

Owns org.freedesktop.FileManager1, appends the URIs of every ShowItems call
to the file named by the first argument (one line per call, URIs separated by
spaces), prints "ready" and the bus address once the name is owned, and ends
when its standard input closes.
"""
import os
import sys

import dbus
import dbus.service
import dbus.mainloop.glib
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.record = record

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(" ".join(str(uri) for uri in uris) + "\n")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus)
    manager = FileManager(bus, sys.argv[1])
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *_: (loop.quit(), False)[1])
    print("ready", os.environ["DBUS_SESSION_BUS_ADDRESS"], flush=True)
    loop.run()
    del name, manager


if __name__ == "__main__":
    main()
