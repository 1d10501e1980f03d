#!/usr/bin/python3
"""The desktop's settings portal for the sandbox's session bus, and the test side of it.

Run as a program (harness.PYTHON settings_portal.py SCHEME), it owns
org.freedesktop.portal.Desktop and answers org.freedesktop.portal.Settings as
xdg-desktop-portal does for org.freedesktop.appearance color-scheme (0 no preference,
1 dark, 2 light): Read (the value in a variant in a variant, as the portal has always
answered it), ReadOne and ReadAll. Its extra interface org.example.SettingsPortalTest has
SetColorScheme(u), which changes the value and emits SettingChanged as the portal does when
the user changes it.
"""

from __future__ import annotations

import sys

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
NAMESPACE, KEY = "org.freedesktop.appearance", "color-scheme"
DARK, LIGHT, NO_PREFERENCE = 1, 2, 0

_XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/><arg type="a{sa{sv}}" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/><arg type="s" name="key"/><arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.example.SettingsPortalTest">
    <method name="SetColorScheme"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""


def serve(scheme: int) -> None:
    from gi.repository import Gio, GLib

    state = {"scheme": scheme}
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    not_found = "org.freedesktop.portal.Error.NotFound"

    def method_call(_connection, _sender, _path, _interface, method, params, invocation):
        value = GLib.Variant("u", state["scheme"])
        if method == "SetColorScheme":
            state["scheme"] = params.unpack()[0]
            connection.emit_signal(None, PATH, "org.freedesktop.portal.Settings", "SettingChanged",
                                   GLib.Variant("(ssv)", (NAMESPACE, KEY, GLib.Variant("u", state["scheme"]))))
            invocation.return_value(None)
        elif method == "ReadAll":
            invocation.return_value(GLib.Variant("(a{sa{sv}})", ({NAMESPACE: {KEY: value}},)))
        elif params.unpack() != (NAMESPACE, KEY):
            invocation.return_dbus_error(not_found, "Requested setting not found")
        elif method == "Read":
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", value),)))
        else:
            invocation.return_value(GLib.Variant("(v)", (value,)))

    def get_property(*_):
        return GLib.Variant("u", 2)

    node = Gio.DBusNodeInfo.new_for_xml(_XML)
    for interface in node.interfaces:
        connection.register_object(PATH, interface, method_call, get_property, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   None, lambda *_: loop.quit())
    loop.run()


def set_color_scheme(bus, scheme: int) -> None:
    """Changes the stand-in's colour scheme; `bus` is harness.SessionBus."""
    from gi.repository import GLib
    bus.call(NAME, PATH, "org.example.SettingsPortalTest", "SetColorScheme", GLib.Variant("(u)", (scheme,)))


if __name__ == "__main__":
    sys.exit(serve(int(sys.argv[1])))
