#!/usr/bin/env python3
"""A stand-in for ModemManager on the session bus, for the keeper's tests.

    fake_modem_manager.py --port PATH --uid UID --behaviour B [--modem-port NAME]

It calls itself "ModemManager" (the name other programs see in /proc), holds
PATH open as ModemManager holds a modem's port, and serves the two calls the
program makes: GetManagedObjects (one modem, UID, whose ports are NAME,
default PATH's name) and InhibitDevice. B says how it answers an inhibition:
  accept        closes PATH; opens it again when the inhibition ends
  probing:N     answers N times as ModemManager does while it probes (no
                modem on the bus yet, "wrong state"), then as accept
  refuse        "not authorized", as ModemManager without the right
  silent        never answers
  keep          answers but keeps PATH open
Every call is printed on standard output as "inhibit UID true|false" and
"ready" once it is on the bus, so the test can tell what it was asked.
"""
import argparse
import ctypes
import os
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.ModemManager1">
    <method name="InhibitDevice">
      <arg name="uid" type="s" direction="in"/>
      <arg name="inhibit" type="b" direction="in"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects">
      <arg name="objects" type="a{oa{sa{sv}}}" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", required=True)
    p.add_argument("--uid", required=True)
    p.add_argument("--behaviour", required=True)
    p.add_argument("--modem-port")
    a = p.parse_args()
    ctypes.CDLL(None).prctl(15, b"ModemManager", 0, 0, 0)  # PR_SET_NAME

    state = {"fd": None, "probing": 0, "held": []}
    if a.behaviour.startswith("probing:"):
        state["probing"] = int(a.behaviour.split(":")[1])

    def hold():
        if state["fd"] is None:
            state["fd"] = os.open(a.port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def let_go():
        if state["fd"] is not None:
            os.close(state["fd"])
            state["fd"] = None

    hold()
    port_name = a.modem_port or os.path.basename(os.path.realpath(a.port))

    def on_call(conn, sender, path, interface, method, params, invocation):
        if method == "GetManagedObjects":
            objects = {}
            if state["probing"] == 0:
                modem = {"Device": GLib.Variant("s", a.uid),
                         "Ports": GLib.Variant("a(su)", [(port_name, 3)])}
                objects["/org/freedesktop/ModemManager1/Modem/0"] = {"org.freedesktop.ModemManager1.Modem": modem}
            invocation.return_value(GLib.Variant("(a{oa{sa{sv}}})", (objects,)))
            return
        uid, inhibit = params.unpack()
        print(f"inhibit {uid} {'true' if inhibit else 'false'}", flush=True)
        if a.behaviour == "silent":
            state["held"].append(invocation)  # never answered
            return
        if a.behaviour == "refuse":
            invocation.return_dbus_error("org.freedesktop.ModemManager1.Error.Core.Unauthorized",
                                         "PolicyKit authorization failed: not authorized for "
                                         "'org.freedesktop.ModemManager1.Control'")
            return
        if inhibit and state["probing"] > 0:
            state["probing"] -= 1
            invocation.return_dbus_error("org.freedesktop.ModemManager1.Error.Core.WrongState",
                                         "Modem not exported in the bus")
            return
        if inhibit and a.behaviour != "keep":
            let_go()
        if not inhibit:
            hold()
        invocation.return_value(None)

    def on_bus(conn, name):
        info = Gio.DBusNodeInfo.new_for_xml(XML)
        for iface in info.interfaces:
            conn.register_object("/org/freedesktop/ModemManager1", iface, on_call, None, None)

    def on_name(conn, name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.ModemManager1", Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, lambda *_: sys.exit("the name is taken"))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
