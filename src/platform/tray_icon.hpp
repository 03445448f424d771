#pragma once
// An icon in the desktop's notification area, with a context menu and balloon notifications.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/image.hpp"

namespace velmora::platform {

struct TrayMenuEntry {
  // default_entry: shown in the distinguished style, and a click on the icon runs it.
  enum class Kind { plain, default_entry, check, separator };

  std::string label;
  Kind kind = Kind::plain;
  bool checked = false;  // a check entry's tick
  std::function<void()> action;
};

// A button of a notification that asks the owner something.
struct TrayNotificationAction {
  std::string label;
  std::function<void()> action;  // run on the icon's thread when the owner chooses the button
};

struct TrayIconOptions {
  std::string name;     // the icon's identity for the system
  std::string title;    // the program's name as people read it (where the desktop shows one)
  std::string tooltip;
  image::Image image;   // RGBA
  // Called on the icon's thread each time the menu opens, so the entries show the state of that moment.
  std::function<std::vector<TrayMenuEntry>()> menu;
  // A click on the icon: the default entry's action, run without building the menu, whose state may
  // take the system a while to tell.
  std::function<void()> activate;
  image::Image attention_image;  // RGBA, shown while an answer is awaited (set_attention); none: `image`
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // A balloon notification; the texts arrive already cut to what the system shows. Any thread. Throws
  // std::runtime_error when the system refuses it (the icon is gone, for instance).
  virtual void notify(const std::string& title, const std::string& message) = 0;
  // A notification that asks the owner: one button for each action. `tag` names it for withdraw(). Where
  // the system's notifications have no buttons, the balloon alone, a click on which opens the window.
  // Any thread; throws as notify() does.
  virtual void ask(const std::string& tag, const std::string& title, const std::string& message,
                   std::vector<TrayNotificationAction> actions) {
    (void)tag, (void)actions;
    notify(title, message);
  }
  // Takes back the notification of ask() (answered elsewhere, or no longer waiting); nothing when it is
  // gone. Any thread; never throws.
  virtual void withdraw(const std::string& tag) { (void)tag; }
  // Whether the icon shows that an answer is awaited (the desktop's attention state). Any thread.
  virtual void set_attention(bool waiting) { (void)waiting; }
  // Removes the icon and ends its thread. Any thread, that of the icon included (a menu action may
  // end the program), any number of times.
  virtual void stop() = 0;
};

// Shows the icon; its message loop, the menu and the menu actions run on a thread of its own
// ("velmora-tray"). The menu function and the actions must not throw. Throws std::runtime_error with
// the reason (in Russian) when the desktop has no notification area this program can use. On x11 a
// desktop whose notification area has not started yet is waited for: the icon appears when it does.
std::unique_ptr<TrayIcon> show_tray_icon(TrayIconOptions options);

}  // namespace velmora::platform
