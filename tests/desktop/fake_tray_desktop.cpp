/*
 * Plays the desktop's side of a tray icon over D-Bus, so that tests can see what an icon
 * registers, shows and signals. The private bus must exist first, because the desktop finds it
 * through the environment variable set there. The desktop then serves its objects from a GLib loop
 * on its own thread, and the callbacks store what arrives in vectors guarded by one mutex. The
 * test's thread reads copies of them and sends its own calls to the icon over the same connection.
 */
#include "fake_tray_desktop.hpp"

#include <signal.h>
#include <stdlib.h>

#include <future>
#include <regex>
#include <stdexcept>

#include "platform/process.hpp"

namespace velmora::testing {

using namespace std::chrono_literals;

namespace {

// The order of the interfaces matters: the constructor registers them by index, 0 for the watcher
// and 1 for the notifications. The argument types must match the format strings used in on_call.
constexpr const char* INTROSPECTION = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  </interface>
</node>)xml";

GDBusNodeInfo* node() {
  // Parsed on first use and kept for the whole run, since registered objects go on referring to
  // the interface descriptions.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  return info;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  platform::Process daemon = platform::Process::start(
      {.argv = {"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}});
  std::string out;
  daemon.read_to_end(&out, nullptr, platform::Process::Clock::now() + 10s);
  daemon.wait(platform::Process::Clock::now() + 10s);
  std::smatch m;
  // Expects the address on the first line and the pid on the second: a second line "4321" gives
  // pid_ 4321. Anything else puts the output into the exception.
  if (!std::regex_search(out, m, std::regex("^(\\S+)\\n(\\d+)"))) throw std::runtime_error("no dbus-daemon: " + out);
  address_ = m[1].str();
  pid_ = std::stol(m[2].str());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
  // The check matters because kill() with pid 0 would signal the test's whole process group.
  if (pid_ > 0) ::kill(static_cast<pid_t>(pid_), SIGTERM);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

FakeDesktop::FakeDesktop(FakeDesktopOptions options)
    : options_(options), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<void> ready;
  thread_ = std::thread([this, &ready] {
    // GDBus delivers method calls and signals to the context that is the thread's default at
    // registration, so this must come before the objects and the subscription below.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A connection of its own, not the process-wide shared one, so it belongs to the bus named in
    // the environment now and can be closed at the end without touching other users.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    static const GDBusInterfaceVTable vtable{&FakeDesktop::on_call, &FakeDesktop::on_get_property, nullptr, {}};
    if (options_.watcher) {
      // The object is exported before its name is requested, so a client that sees the name appear
      // can call it at once.
      g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node()->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      own("org.kde.StatusNotifierWatcher");
    }
    if (options_.notifications) {
      g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node()->interfaces[1],
                                        &vtable, this, nullptr, nullptr);
      own("org.freedesktop.Notifications");
    }
    // The null sender and path accept the signal from whichever icon sends it, so revisions of
    // several menus land in one list.
    g_dbus_connection_signal_subscribe(
        connection_, nullptr, "com.canonical.dbusmenu", "LayoutUpdated", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, void* self) {
          auto* desktop = static_cast<FakeDesktop*>(self);
          guint32 revision = 0;
          // The second value of the signal is skipped by the null; only the revision is kept.
          g_variant_get(parameters, "(ui)", &revision, nullptr);
          std::lock_guard lock(desktop->mutex_);
          desktop->layout_updates_.push_back(revision);
        },
        this, nullptr);
    // By now connection_ is set and the names have been requested, so the test's thread may use
    // both. Calls that arrive before the loop runs wait in the context.
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_context_pop_thread_default(context_);
  });
  // `ready` is a local the thread refers to, so the constructor must not return before it is
  // fulfilled.
  ready.get_future().get();
}

FakeDesktop::~FakeDesktop() {
  // The quit is queued into the loop's own context. Called directly, it could come before
  // g_main_loop_run and be lost, and the join would then hang.
  g_main_context_invoke(
      context_,
      [](void* loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakeDesktop::own(const char* name) {
  // The call is synchronous, so the bus has answered the request before the constructor's thread
  // goes on.
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                         g_variant_new("(su)", name, 4u));
  if (reply) g_variant_unref(reply);
}

// Serves both interfaces and tells the methods apart by name alone. It runs on the loop's thread,
// so what it stores is written under the mutex.
void FakeDesktop::on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method_name,
                          GVariant* parameters, GDBusMethodInvocation* invocation, void* self) {
  auto* desktop = static_cast<FakeDesktop*>(self);
  const std::string method = method_name;
  if (method == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item may give its object path instead of its name; the sender is the name then.
    const std::string name = service[0] == '/' ? sender : service;
    {
      std::lock_guard lock(desktop->mutex_);
      desktop->items_.push_back(name);
    }
    desktop->changed_.notify_all();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (method == "Notify") {
    Notification notification;
    const char *app = nullptr, *summary = nullptr, *body = nullptr;
    // The "&s" strings point into `parameters` and are copied right after. The nulls skip the icon
    // name, the actions and the hints.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &notification.replaces, nullptr, &summary, &body,
                  nullptr, nullptr, &notification.timeout);
    notification.app_name = app, notification.summary = summary, notification.body = body;
    std::lock_guard lock(desktop->mutex_);
    desktop->notifications_.push_back(notification);
    // The id is the count after adding: 1 for the first notification, 2 for the second, so it is
    // never 0. A replacing notification is also appended as a new entry.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<unsigned>(desktop->notifications_.size())));
  } else if (method == "GetCapabilities") {
    const char* const capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else {
    // Methods without special handling still get an empty reply, so the caller does not wait for
    // its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

GVariant* FakeDesktop::on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                       GError**, void* self) {
  auto* desktop = static_cast<FakeDesktop*>(self);
  const std::string name = property;
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(desktop->options_.host);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  std::lock_guard lock(desktop->mutex_);
  std::vector<const char*> items;
  for (const std::string& item : desktop->items_) items.push_back(item.c_str());
  // The strings are copied into the variant, so the pointers need to hold only while the lock
  // does. The length is passed because the vector has no closing null.
  return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
}

std::string FakeDesktop::wait_for_item() {
  std::unique_lock lock(mutex_);
  // items_taken_ counts the names already handed out, so an item registered before this call is
  // returned at once. After one call has returned the first item, the next waits for a second.
  if (!changed_.wait_for(lock, 10s, [this] { return items_.size() > items_taken_; })) return "";
  return items_[items_taken_++];
}

std::vector<std::string> FakeDesktop::items() {
  std::lock_guard lock(mutex_);
  return items_;
}

std::vector<Notification> FakeDesktop::notifications() {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<unsigned> FakeDesktop::layout_updates() {
  std::lock_guard lock(mutex_);
  return layout_updates_;
}

GVariant* FakeDesktop::call(const std::string& service, const char* path, const char* interface, const char* method,
                            GVariant* arguments, std::string* error_text) {
  GError* error = nullptr;
  // The bus is told not to start a missing service, so a vanished icon shows up as an error. A
  // reply is awaited for up to 10 s.
  GVariant* reply = g_dbus_connection_call_sync(connection_, service.c_str(), path, interface, method, arguments,
                                                nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
  if (!reply) {
    if (error_text) *error_text = error->message;
    g_error_free(error);
  }
  return reply;
}

// The object path follows from the interface, as the menu and the item are separate objects. The
// value is unpacked with a reference of its own, which the caller must release; a failed call
// gives null.
GVariant* FakeDesktop::property(const std::string& service, const char* name, const char* interface) {
  const char* path = std::string(interface) == "com.canonical.dbusmenu" ? "/MenuBar" : "/StatusNotifierItem";
  GVariant* reply =
      call(service, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

bool FakeDesktop::has_owner(const std::string& service) {
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", service.c_str()));
  // g_variant_get writes a gboolean, which is wider than a bool. FALSE stays when the call itself
  // fails.
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned), g_variant_unref(reply);
  return owned;
}

}  // namespace velmora::testing
