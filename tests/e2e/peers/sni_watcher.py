#!/usr/bin/python3
"""A StatusNotifierWatcher for the sandbox's session bus, and the test side of it.

Run as a program (harness.PYTHON sni_watcher.py [--no-host]), it owns
org.kde.StatusNotifierWatcher, records every item that registers and forgets an item whose
bus name goes away, as a tray host's watcher does. It reports a registered host unless
started with --no-host. Its extra interface org.example.TrayTest answers Items() with the
(bus name, object path) of each item, in registration order, and SetHost(b) makes a host
come or go, with the watcher's StatusNotifierHostRegistered / Unregistered signal.

Imported by tests, TrayWatcher starts it through the bus_peer fixture and reads the items:
their properties, Activate / SecondaryActivate / ContextMenu calls, the dbusmenu layout,
and dbusmenu "clicked" events.
"""

from __future__ import annotations

import sys
import time

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
  <interface name="org.example.TrayTest">
    <method name="Items"><arg type="a(ss)" direction="out"/></method>
    <method name="Registrations"><arg type="i" direction="out"/></method>
    <method name="SetHost"><arg type="b" direction="in"/></method>
  </interface>
</node>
"""


def serve(host: bool) -> None:
    from gi.repository import Gio, GLib

    has_host = [host]
    items: list[tuple[str, str]] = []  # (bus name, object path)
    watches: dict[str, int] = {}
    registrations = [0]
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def emit(signal: str, value: str) -> None:
        connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, signal, GLib.Variant("(s)", (value,)))

    def vanished(_connection, name):
        for item in [i for i in items if i[0] == name]:
            items.remove(item)
            emit("StatusNotifierItemUnregistered", item[0] + item[1])
        watch = watches.pop(name, None)
        if watch is not None:
            Gio.bus_unwatch_name(watch)

    def method_call(_connection, sender, _path, _interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            registrations[0] += 1
            service = params.unpack()[0]
            # A path alone names an object of the caller; a bus name means its default path.
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            if item not in items:
                items.append(item)
                if item[0] not in watches:
                    watches[item[0]] = Gio.bus_watch_name_on_connection(
                        connection, item[0], Gio.BusNameWatcherFlags.NONE, None, vanished)
                emit("StatusNotifierItemRegistered", item[0] + item[1])
            invocation.return_value(None)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        elif method == "Items":
            invocation.return_value(GLib.Variant("(a(ss))", (items,)))
        elif method == "Registrations":
            invocation.return_value(GLib.Variant("(i)", (registrations[0],)))
        elif method == "SetHost":
            has_host[0] = params.unpack()[0]
            signal = "StatusNotifierHostRegistered" if has_host[0] else "StatusNotifierHostUnregistered"
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, signal, None)
            invocation.return_value(None)

    def get_property(_connection, _sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [bus + path for bus, path in items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", has_host[0])
        return GLib.Variant("i", 0)

    node = Gio.DBusNodeInfo.new_for_xml(_XML)
    for interface in node.interfaces:
        connection.register_object(WATCHER_PATH, interface, method_call, get_property, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(connection, WATCHER_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   None, lambda *_: loop.quit())
    loop.run()


class TrayWatcher:
    """The watcher peer as a test sees it; `bus` is harness.SessionBus."""

    def __init__(self, bus, process):
        self.bus = bus
        self.process = process

    def items(self) -> list[tuple[str, str]]:
        return [tuple(i) for i in self.bus.call(WATCHER_NAME, WATCHER_PATH, "org.example.TrayTest", "Items")[0]]

    def registrations(self) -> int:
        return self.bus.call(WATCHER_NAME, WATCHER_PATH, "org.example.TrayTest", "Registrations")[0]

    def set_host(self, present: bool) -> None:
        """A tray host registers with the watcher (True) or goes away (False)."""
        from gi.repository import GLib
        self.bus.call(WATCHER_NAME, WATCHER_PATH, "org.example.TrayTest", "SetHost",
                      GLib.Variant("(b)", (present,)))

    def has_host(self) -> bool:
        from gi.repository import GLib
        return self.bus.call(WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", (WATCHER_NAME, "IsStatusNotifierHostRegistered")))[0]

    def wait_items(self, count: int = 1, timeout: float = 30) -> list[tuple[str, str]]:
        deadline = time.monotonic() + timeout
        while True:
            found = self.items()
            if len(found) >= count:
                return found
            if time.monotonic() > deadline:
                raise AssertionError(f"{count} tray item(s) expected within {timeout:g} s, found {found}")
            time.sleep(0.05)

    def wait_no_items(self, timeout: float = 15) -> None:
        deadline = time.monotonic() + timeout
        while self.items():
            if time.monotonic() > deadline:
                raise AssertionError(f"tray items still registered: {self.items()}")
            time.sleep(0.05)

    # -- one item --------------------------------------------------------------------------
    def properties(self, item) -> dict:
        from gi.repository import GLib
        return self.bus.call(item[0], item[1], "org.freedesktop.DBus.Properties", "GetAll",
                             GLib.Variant("(s)", (ITEM_INTERFACE,)))[0]

    def call(self, item, method: str, x: int = 10, y: int = 10) -> None:
        """Activate (a left click), SecondaryActivate (middle) or ContextMenu (right)."""
        from gi.repository import GLib
        self.bus.call(item[0], item[1], ITEM_INTERFACE, method, GLib.Variant("(ii)", (x, y)))

    def menu_layout(self, item) -> list[dict]:
        """The top-level entries of the item's menu: each entry's properties plus its id."""
        from gi.repository import GLib
        menu = self.properties(item)["Menu"]
        _revision, (_root, _props, children) = self.bus.call(
            item[0], menu, MENU_INTERFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])))
        return [dict(props, id=entry_id) for entry_id, props, _grandchildren in children]

    def click_menu(self, item, label: str) -> None:
        """Sends the dbusmenu "clicked" event for the entry with that label."""
        from gi.repository import GLib
        menu = self.properties(item)["Menu"]
        entries = [e for e in self.menu_layout(item) if e.get("label") == label]
        assert len(entries) == 1, f"one menu entry {label!r} expected: {self.menu_layout(item)}"
        self.bus.call(item[0], menu, MENU_INTERFACE, "Event",
                      GLib.Variant("(isvu)", (entries[0]["id"], "clicked", GLib.Variant("i", 0), 0)))


if __name__ == "__main__":
    sys.exit(serve(host="--no-host" not in sys.argv[1:]))
