#pragma once
// Desktop notifications through the session's notification server (org.freedesktop.Notifications),
// those that ask with buttons (actions) included.
#include <gio/gio.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tray_icon.hpp"

namespace velmora::platform::x11 {

// Shows `title` and `message` as they are, from the program `app_name`, for the server's usual time. Any
// thread. Throws std::runtime_error (in Russian) when no server takes it within 5 seconds.
void send_desktop_notification(GDBusConnection* connection, const std::string& app_name, const std::string& title,
                               const std::string& message);

// The notifications that ask: each with its buttons, until one is chosen or it closes.
class AskingNotifications {
 public:
  // Listens for the server's answers on `connection` (a reference is kept), on the calling thread's main
  // context, where the chosen actions then run; a click on a notification's body runs `open` (the
  // program's window), which leaves the question waiting.
  AskingNotifications(GDBusConnection* connection, std::string app_name, std::function<void()> open);
  ~AskingNotifications();
  AskingNotifications(const AskingNotifications&) = delete;
  AskingNotifications& operator=(const AskingNotifications&) = delete;

  // One notification with a button for each action, kept on screen until answered; a second one of
  // the same tag replaces it. Any thread; throws as send_desktop_notification does.
  void ask(const std::string& tag, const std::string& title, const std::string& message,
           std::vector<TrayNotificationAction> actions);
  // Closes the tag's notification; nothing when it is gone. Any thread.
  void withdraw(const std::string& tag);

 private:
  struct Asked {
    std::string tag;
    std::vector<TrayNotificationAction> actions;
  };
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, void* self);
  // The id the server gave the tag's notification, 0 when none is open.
  unsigned id_of(const std::string& tag);

  GDBusConnection* const connection_;
  const std::string app_name_;
  const std::function<void()> open_;
  unsigned subscription_ = 0;
  std::mutex mutex_;               // guards asked_
  std::map<unsigned, Asked> asked_;  // by the server's id
};

}  // namespace velmora::platform::x11
