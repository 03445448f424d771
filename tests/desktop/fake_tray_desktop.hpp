#pragma once
// A session bus of the test's own with a stand-in desktop on it: the StatusNotifierWatcher that icons
// register with, and a notification server that records what it is asked to show. Calls from the test
// to the icon go through the same connection.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// dbus-daemon on a fresh address, which DBUS_SESSION_BUS_ADDRESS names while this lives.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  long pid_ = 0;
};

struct Notification {
  std::string app_name;
  unsigned replaces = 0;
  std::string summary;
  std::string body;
  int timeout = 0;
};

struct FakeDesktopOptions {
  bool watcher = true;        // owns org.kde.StatusNotifierWatcher
  bool host = true;           // what IsStatusNotifierHostRegistered answers
  bool notifications = true;  // owns org.freedesktop.Notifications
};

class FakeDesktop {
 public:
  explicit FakeDesktop(FakeDesktopOptions options = {});
  ~FakeDesktop();
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  // The bus name of the next item that registers, waited for up to 10 s ("" when none came).
  std::string wait_for_item();
  std::vector<std::string> items();
  std::vector<Notification> notifications();
  // The revisions of the menus' LayoutUpdated signals, in order.
  std::vector<unsigned> layout_updates();

  // A method call to `service`; the reply (owned by the caller), or null with the error in *error.
  GVariant* call(const std::string& service, const char* path, const char* interface, const char* method,
                 GVariant* arguments, std::string* error = nullptr);
  // A property of the icon's item, or of its menu with `interface` "com.canonical.dbusmenu".
  GVariant* property(const std::string& service, const char* name,
                     const char* interface = "org.kde.StatusNotifierItem");
  bool has_owner(const std::string& service);

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, void* self);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                   GError**, void* self);
  void own(const char* name);

  const FakeDesktopOptions options_;
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> items_;
  std::size_t items_taken_ = 0;
  std::vector<Notification> notifications_;
  std::vector<unsigned> layout_updates_;
};

}  // namespace velmora::testing
