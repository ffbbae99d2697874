#!/usr/bin/python3
"""A small MPRIS media player on the session bus, for playerctl to talk to.

Two tracks; starts paused on the first at 2.5 s of 10 s. PlayPause, Play,
Pause, Next and Previous change its state as a real player's would. It
prints "ready" once its bus name is owned."""
import sys

from gi.repository import Gio, GLib

NAME = "org.mpris.MediaPlayer2." + (sys.argv[1] if len(sys.argv) > 1 else "qstest")
ART = sys.argv[2] if len(sys.argv) > 2 else ""
TRACKS = [
    {"artist": "Nina Vale", "title": "First Light", "length": 10_000_000},
    {"artist": "The Quiet Hours", "title": "Second Wind", "length": 20_000_000},
]
XML = """
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/><method name="Quit"/>
    <property name="Identity" type="s" access="read"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/><method name="Previous"/><method name="Pause"/>
    <method name="PlayPause"/><method name="Stop"/><method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition"><arg direction="in" name="TrackId" type="o"/><arg direction="in" name="Position" type="x"/></method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Shuffle" type="b" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>"""

state = {"track": 0, "status": "Paused", "position": 2_500_000}
conn = None


def metadata():
    t = TRACKS[state["track"]]
    md = {
        "mpris:trackid": GLib.Variant("o", f"/org/qstest/track/{state['track']}"),
        "mpris:length": GLib.Variant("x", t["length"]),
        "xesam:artist": GLib.Variant("as", [t["artist"]]),
        "xesam:title": GLib.Variant("s", t["title"]),
    }
    if ART:
        md["mpris:artUrl"] = GLib.Variant("s", ART)
    return md


def prop(iface, name):
    if iface == "org.mpris.MediaPlayer2":
        return {
            "Identity": GLib.Variant("s", "QS Test Player"),
            "CanQuit": GLib.Variant("b", False),
            "CanRaise": GLib.Variant("b", False),
            "HasTrackList": GLib.Variant("b", False),
            "SupportedUriSchemes": GLib.Variant("as", []),
            "SupportedMimeTypes": GLib.Variant("as", []),
        }.get(name)
    return {
        "PlaybackStatus": GLib.Variant("s", state["status"]),
        "LoopStatus": GLib.Variant("s", "None"),
        "Rate": GLib.Variant("d", 1.0),
        "Shuffle": GLib.Variant("b", False),
        "Metadata": GLib.Variant("a{sv}", metadata()),
        "Volume": GLib.Variant("d", 1.0),
        "Position": GLib.Variant("x", state["position"]),
        "MinimumRate": GLib.Variant("d", 1.0),
        "MaximumRate": GLib.Variant("d", 1.0),
        "CanGoNext": GLib.Variant("b", True),
        "CanGoPrevious": GLib.Variant("b", True),
        "CanPlay": GLib.Variant("b", True),
        "CanPause": GLib.Variant("b", True),
        "CanSeek": GLib.Variant("b", False),
        "CanControl": GLib.Variant("b", True),
    }.get(name)


def changed():
    props = {"PlaybackStatus": prop("p", "PlaybackStatus"), "Metadata": prop("p", "Metadata")}
    conn.emit_signal(None, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "PropertiesChanged",
                     GLib.Variant("(sa{sv}as)", ("org.mpris.MediaPlayer2.Player", props, [])))


def on_call(_conn, _sender, _path, _iface, method, _params, invocation):
    if method in ("Next", "Previous"):
        state["track"] = (state["track"] + (1 if method == "Next" else -1)) % len(TRACKS)
        state["position"] = 0
    elif method == "PlayPause":
        state["status"] = "Playing" if state["status"] != "Playing" else "Paused"
    elif method == "Play":
        state["status"] = "Playing"
    elif method == "Pause":
        state["status"] = "Paused"
    elif method == "Stop":
        state["status"] = "Stopped"
    invocation.return_value(None)
    changed()


def on_get(_conn, _sender, _path, iface, name):
    return prop(iface, name)


def on_bus(connection, _name):
    global conn
    conn = connection
    for iface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
        connection.register_object("/org/mpris/MediaPlayer2", iface, on_call, on_get, None)


def on_name(_connection, _name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *a: sys.exit(1))
GLib.MainLoop().run()
