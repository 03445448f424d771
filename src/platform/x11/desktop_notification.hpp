#pragma once
// A desktop notification through the session's notification server (org.freedesktop.Notifications).
#include <gio/gio.h>

#include <string>

namespace velmora::platform::x11 {

// Shows `title` and `message` as they are, from the program `app_name`, for the server's usual time. Any
// thread. Throws std::runtime_error (in Russian) when no server takes it within 5 seconds.
void send_desktop_notification(GDBusConnection* connection, const std::string& app_name, const std::string& title,
                               const std::string& message);

}  // namespace velmora::platform::x11
