#!/usr/bin/python3
"""A file manager for the sandbox's session bus, and the test side of it.

Run as a program (harness.PYTHON file_manager.py), it owns org.freedesktop.FileManager1 and
answers ShowItems, ShowFolders and ShowItemProperties as a file manager does, showing
nothing. Its extra interface org.example.FileManagerTest answers Calls() with every call
received, oldest first: (method, URIs, startup id).

Imported by tests, FileManager starts it through the bus_peer fixture and reads the calls.
"""

from __future__ import annotations

import sys
import time

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"

_XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg name="URIs" type="as" direction="in"/><arg name="StartupId" type="s" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg name="URIs" type="as" direction="in"/><arg name="StartupId" type="s" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg name="URIs" type="as" direction="in"/><arg name="StartupId" type="s" direction="in"/>
    </method>
  </interface>
  <interface name="org.example.FileManagerTest">
    <method name="Calls"><arg type="a(sass)" direction="out"/></method>
  </interface>
</node>
"""


def serve() -> None:
    from gi.repository import Gio, GLib

    calls: list[tuple[str, list[str], str]] = []
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def method_call(_connection, _sender, _path, _interface, method, params, invocation):
        if method == "Calls":
            invocation.return_value(GLib.Variant("(a(sass))", (calls,)))
            return
        uris, startup_id = params.unpack()
        calls.append((method, list(uris), startup_id))
        invocation.return_value(None)

    node = Gio.DBusNodeInfo.new_for_xml(_XML)
    for interface in node.interfaces:
        connection.register_object(PATH, interface, method_call, None, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   None, lambda *_: loop.quit())
    loop.run()


class FileManager:
    """The file manager peer as a test sees it; `bus` is harness.SessionBus."""

    def __init__(self, bus, process):
        self.bus = bus
        self.process = process

    def calls(self) -> list[tuple[str, list[str], str]]:
        return [(m, list(u), s) for m, u, s in
                self.bus.call(NAME, PATH, "org.example.FileManagerTest", "Calls")[0]]

    def shown(self) -> list[list[str]]:
        """The URIs of each ShowItems call, in order."""
        return [uris for method, uris, _ in self.calls() if method == "ShowItems"]

    def wait_shown(self, count: int, timeout: float = 15) -> list[list[str]]:
        deadline = time.monotonic() + timeout
        while len(found := self.shown()) < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"{count} ShowItems call(s) expected within {timeout:g} s, got {found}")
            time.sleep(0.05)
        return found


if __name__ == "__main__":
    sys.exit(serve())
