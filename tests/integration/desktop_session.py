"""A desktop session for the tray tests, on the X display the tests run on: a session bus of its own
(dbus-daemon), a real desktop panel on it (xfce4-panel, whose notification area is the
StatusNotifierWatcher and host that icons register with), and a notification server that the test
plays itself: it records each Notify and CloseNotification and emits ActionInvoked as the owner's
click would."""
import subprocess
import threading
import time
from pathlib import Path

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>"""


def eventually(condition, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


class SessionBus:
    """dbus-daemon on a fresh address; `env` holds the variables that name it."""

    def __init__(self):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.address}
        self.connection = Gio.DBusConnection.new_for_address_sync(
            self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def call(self, service, path, interface, method, arguments=None, reply=None):
        return self.connection.call_sync(service, path, interface, method, arguments,
                                         GLib.VariantType(reply) if reply else None,
                                         Gio.DBusCallFlags.NO_AUTO_START, 5000, None).unpack()

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         GLib.Variant("(s)", (name,)))[0]

    def property(self, service, path, interface, name):
        return self.call(service, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, name)))[0]

    def registered_items(self):
        return self.property(WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisteredStatusNotifierItems")

    def item_status(self, item):
        """The item's Status, read over the bus; `item` as the watcher lists it (a bus name)."""
        service, _, path = item.partition("/")
        return self.property(service, "/" + (path or "StatusNotifierItem"), ITEM, "Status")

    def close(self):
        self.connection.close_sync(None)
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Panel:
    """xfce4-panel with its default layout (its notification area among the plug-ins), in a home of its own."""

    def __init__(self, bus, home: Path):
        home.mkdir(parents=True, exist_ok=True)
        env = {**__import__("os").environ, **bus.env, "HOME": str(home), "XDG_CONFIG_HOME": str(home / "config"),
               "XDG_CACHE_HOME": str(home / "cache")}
        env.pop("SESSION_MANAGER", None)
        self.proc = subprocess.Popen(["xfce4-panel", "--disable-wm-check"], env=env, stdout=subprocess.DEVNULL,
                                     stderr=open(home / "panel.log", "wb"))
        assert eventually(lambda: bus.has_owner(WATCHER)), (home / "panel.log").read_text()

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class NotificationServer:
    """org.freedesktop.Notifications on the bus, answered on a thread of its own."""

    def __init__(self, bus):
        self.notifications = []  # (id, app, summary, body, actions, hints)
        self.closed = []
        self._lock = threading.Lock()
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._connection = Gio.DBusConnection.new_for_address_sync(
            bus.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        ready = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(ready,), daemon=True)
        self._thread.start()
        ready.wait(10)
        assert eventually(lambda: bus.has_owner(NOTIFICATIONS))

    def _run(self, ready):
        self._context.push_thread_default()
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
        self._connection.register_object(NOTIFICATIONS_PATH, info, self._on_call)
        self._connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", GLib.Variant("(su)", (NOTIFICATIONS, 4)), None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
        ready.set()
        self._loop.run()
        self._context.pop_thread_default()

    def _on_call(self, _connection, _sender, _path, _interface, method, parameters, invocation):
        if method == "Notify":
            app, replaces, _icon, summary, body, actions, hints, _timeout = parameters.unpack()
            with self._lock:
                number = replaces or len(self.notifications) + 1
                self.notifications.append((number, app, summary, body, actions, hints))
            invocation.return_value(GLib.Variant("(u)", (number,)))
        elif method == "CloseNotification":
            with self._lock:
                self.closed.append(parameters.unpack()[0])
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("test", "velmora", "1", "1.2")))

    def invoke(self, number, key):
        """The owner's click on the button `key` of notification `number`, as a server reports it."""
        self._connection.emit_signal(None, NOTIFICATIONS_PATH, NOTIFICATIONS, "ActionInvoked",
                                     GLib.Variant("(us)", (number, key)))
        self._connection.emit_signal(None, NOTIFICATIONS_PATH, NOTIFICATIONS, "NotificationClosed",
                                     GLib.Variant("(uu)", (number, 2)))
        self._connection.flush_sync(None)

    def shown(self):
        with self._lock:
            return list(self.notifications)

    def close(self):
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, lambda: self._loop.quit())
        self._thread.join(10)
        self._connection.close_sync(None)
