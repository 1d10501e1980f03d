#!/usr/bin/python3
"""A notification service that does not answer Notify until the test releases it.

Run as a program (harness.PYTHON held_notifications.py), it owns org.freedesktop.Notifications,
records the summary of every Notify call in arrival order and keeps the calls unanswered, as a
busy or hung desktop shell would. Its extra interface org.example.NotifyTest answers
Summaries() and, on Release(), answers every held call and every later one at once.
"""

from __future__ import annotations

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
TEST_INTERFACE = "org.example.NotifyTest"

_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.example.NotifyTest">
    <method name="Summaries"><arg type="as" direction="out"/></method>
    <method name="Release"/>
  </interface>
</node>
"""


def serve() -> None:
    from gi.repository import Gio, GLib

    summaries: list[str] = []
    held: list[tuple[object, int]] = []
    state = {"holding": True}

    def method_call(_connection, _sender, _path, _interface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("held", "test", "1.0", "1.2")))
        elif method == "Notify":
            summaries.append(params.unpack()[3])
            if state["holding"]:
                held.append((invocation, len(summaries)))
            else:
                invocation.return_value(GLib.Variant("(u)", (len(summaries),)))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "Summaries":
            invocation.return_value(GLib.Variant("(as)", (summaries,)))
        elif method == "Release":
            state["holding"] = False
            for call, number in held:
                call.return_value(GLib.Variant("(u)", (number,)))
            held.clear()
            invocation.return_value(None)

    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(_XML)
    for interface in node.interfaces:
        connection.register_object(PATH, interface, method_call, None, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   None, lambda *_: loop.quit())
    loop.run()


class HeldNotifications:
    """The service as a test sees it; `bus` is harness.SessionBus."""

    def __init__(self, bus, process):
        self.bus = bus
        self.process = process

    def summaries(self) -> list[str]:
        return list(self.bus.call(NAME, PATH, TEST_INTERFACE, "Summaries")[0])

    def release(self) -> None:
        self.bus.call(NAME, PATH, TEST_INTERFACE, "Release")


if __name__ == "__main__":
    serve()
