#include "platform/x11/desktop_notification.hpp"

#include <stdexcept>

namespace velmora::platform::x11 {

namespace {
// Long enough for the bus to start a server that is activated on demand.
constexpr int NOTIFY_TIMEOUT_MS = 5000;
}  // namespace

void send_desktop_notification(GDBusConnection* connection, const std::string& app_name, const std::string& title,
                               const std::string& message) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), message.c_str(), nullptr, nullptr, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, NOTIFY_TIMEOUT_MS, nullptr, &error);
  if (!reply) {
    const std::string reason = error->message;
    g_error_free(error);
    throw std::runtime_error("уведомление не показано: " + reason);
  }
  g_variant_unref(reply);
}

}  // namespace velmora::platform::x11
