#!/usr/bin/python3
"""Reads a program's control from outside, over the desktop's accessibility
bus, as a screen reader does: finds the application by name, walks its
accessible tree to the control with the given name (not its label), and prints its role,
its name, its label's name and its text (whole, through the text
interface), one per line.

    read_as_screen_reader.py APPLICATION CONTROL
"""
import sys

from gi.repository import Gio, GLib

ACCESSIBLE = "org.a11y.atspi.Accessible"
TEXT = "org.a11y.atspi.Text"
RELATION_LABELLED_BY = 2  # ATSPI_RELATION_LABELLED_BY


def call(bus, name, path, interface, method, args=None, reply="(v)"):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def prop(bus, name, path, interface, what):
    return call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (interface, what)))[0]


def children(bus, name, path):
    return call(bus, name, path, ACCESSIBLE, "GetChildren", None, "(a(so))")[0]


def main():
    application, control = sys.argv[1], sys.argv[2]
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, "(s)")[0]
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    root = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
    apps = [a for a in children(bus, *root) if prop(bus, a[0], a[1], ACCESSIBLE, "Name") == application]
    if not apps:
        sys.exit(f"no application {application!r} on the accessibility bus")
    todo = list(apps)
    while todo:
        name, path = todo.pop(0)
        # The label shows the same name: it is not the control.
        role = call(bus, name, path, ACCESSIBLE, "GetRoleName", None, "(s)")[0]
        if prop(bus, name, path, ACCESSIBLE, "Name") == control and role != "label":
            relations = call(bus, name, path, ACCESSIBLE, "GetRelationSet", None, "(a(ua(so)))")[0]
            labels = [prop(bus, t[0], t[1], ACCESSIBLE, "Name")
                      for kind, targets in relations if kind == RELATION_LABELLED_BY for t in targets]
            count = prop(bus, name, path, TEXT, "CharacterCount")
            text = call(bus, name, path, TEXT, "GetText", GLib.Variant("(ii)", (0, count)), "(s)")[0]
            print(role)
            print(control)
            print(",".join(labels))
            print(text.replace("\n", "\\n"))
            return
        todo.extend(children(bus, name, path))
    sys.exit(f"no control {control!r} in {application!r}")


if __name__ == "__main__":
    main()
