#pragma once
// The notification-area icon of the running program: its menu, its tooltip and balloon notifications.
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "config/config.hpp"
#include "platform/tray_icon.hpp"

namespace velmora {

// What the menu asks of the running program. Each may throw; the tray logs the failure and stays.
struct TrayActions {
  std::function<void()> show_window;
  // The web client in the default browser; `fragment` follows its address ("" or "#pair").
  std::function<void(const std::string& fragment)> open_web_client;
  std::function<void()> open_data_folder;
  std::function<void()> quit;
};

using TrayIconMaker = std::function<std::unique_ptr<platform::TrayIcon>(platform::TrayIconOptions)>;

class Tray {
 public:
  // Keeps the settings and the actions; no icon yet. `make_icon` is the platform's unless a test
  // brings its own.
  Tray(config::Config& cfg, TrayActions actions, TrayIconMaker make_icon = platform::show_tray_icon);

  // Shows the icon, whose loop runs on a thread of its own, and returns at once. Without a notification
  // area: a warning in the log and no icon. Nothing after stop().
  void start();
  // A balloon with the title cut to 60 and the message to 250 characters; nothing without an icon, and
  // a failure is only logged (at debug). Any thread.
  void notify(const std::string& title, const std::string& message);
  // The approvals that wait for the owner, all of them, each time they change: each new one gets a
  // notification with "Разрешить" and "Отклонить", whose choice goes to `answer` (on the icon's thread);
  // those no longer waiting are taken back; the icon shows that an answer is awaited while any waits.
  // Without an icon, the new ones go to the process notifier (the log). Any thread.
  void show_approvals(const std::vector<agent::ApprovalNotice>& waiting,
                      const std::function<void(const std::string& id, bool allow)>& answer);
  // Removes the icon and ends its loop. Any thread, the icon's own included; any number of times.
  void stop();

  // The menu as it shows now: the autostart tick and the firewall entry follow the system's state.
  std::vector<platform::TrayMenuEntry> menu();

 private:
  std::shared_ptr<platform::TrayIcon> icon();
  void allow_firewall_in_background();

  config::Config& cfg_;
  TrayActions actions_;
  TrayIconMaker make_icon_;
  std::mutex mutex_;                         // guards the three below
  std::shared_ptr<platform::TrayIcon> icon_;  // kept until the tray goes: a menu action may be running in it
  bool stopped_ = false;
  std::set<std::string> asked_;  // the approvals whose notification is out
};

}  // namespace velmora
