#pragma once
// The notification-area icon as a StatusNotifierItem on the session bus, with its menu (tray_menu.hpp):
// a connection of its own, whose calls run on the main context of the thread that shows it.
#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/tray_icon.hpp"
#include "platform/x11/tray_menu.hpp"

namespace velmora::platform::x11 {

class StatusNotifierItem {
 public:
  explicit StatusNotifierItem(TrayIconOptions options);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Connects, exports the item and its menu, and registers with the desktop's watcher, now or when one
  // comes (its NameOwnerChanged); waits up to 5 s for each answer. Throws std::runtime_error with the
  // reason (in Russian), for instance without a session bus. On the thread whose context runs the calls.
  void show();
  // The status "NeedsAttention" (with the attention pixmap) or back to "Active", told to the desktop.
  // Any thread.
  void set_attention(bool waiting);
  // Off the bus: the objects unexported and the connection closed, which gives the name back and tells
  // the watcher. On the item's thread, inside one of its actions too; again does nothing.
  void withdraw();
  // The connection, with a reference for the caller, to send notifications; null once withdrawn. Any thread.
  GDBusConnection* connection();

 private:
  static void on_watcher_changed(GDBusConnection* connection, const char*, const char*, const char*, const char*,
                                 GVariant* parameters, void* self);
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method_name, GVariant*,
                      GDBusMethodInvocation* invocation, void* self);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                   GError**, void* self);

  const char* status() const;

  const TrayIconOptions options_;
  GVariant* const pixmaps_;
  GVariant* const attention_pixmaps_;
  std::atomic<bool> attention_{false};
  const std::string service_;  // the item's name on the bus
  std::mutex mutex_;           // guards connection_, which notifications use from any thread
  GDBusConnection* connection_ = nullptr;  // null before show() and after withdraw()
  unsigned item_registration_ = 0;
  unsigned watcher_subscription_ = 0;
  std::optional<TrayMenu> menu_;
};

}  // namespace velmora::platform::x11
