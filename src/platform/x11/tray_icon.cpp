// The notification-area icon on the session bus (status_notifier_item.cpp): a thread of its own runs
// the main context where the desktop's calls arrive, so that neither the window's loop nor the server
// ever waits for a menu action.
#include "platform/tray_icon.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/thread.hpp"
#include "platform/x11/desktop_notification.hpp"
#include "platform/x11/status_notifier_item.hpp"

namespace velmora::platform {

namespace {

// What the icon's thread uses, shared with it: a menu action may let the icon go while it runs there.
struct IconLoop {
  explicit IconLoop(TrayIconOptions options)
      : item_title(options.title), open(options.activate), item(std::move(options)) {}
  ~IconLoop() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  const std::string item_title;  // the notifications' sender
  const std::function<void()> open;  // a click on a notification's body, as on the icon
  GMainContext* const context = g_main_context_new();
  GMainLoop* const loop = g_main_loop_new(context, FALSE);
  x11::StatusNotifierItem item;  // goes before the context its calls ran on
  // Made on the icon's thread once the item shows, so that the answers arrive there; before it goes.
  std::optional<x11::AskingNotifications> asking;
};

void run_icon_loop(const std::shared_ptr<IconLoop>& icon, std::promise<void>& shown) {
  set_current_thread_name("velmora-tray");
  g_main_context_push_thread_default(icon->context);
  try {
    icon->item.show();
    GDBusConnection* connection = icon->item.connection();
    icon->asking.emplace(connection, icon->item_title, icon->open);
    g_object_unref(connection);
  } catch (...) {
    icon->item.withdraw();
    g_main_context_pop_thread_default(icon->context);
    shown.set_exception(std::current_exception());
    return;
  }
  shown.set_value();  // `shown` belongs to the constructor, which may have returned from here on
  g_main_loop_run(icon->loop);
  icon->item.withdraw();
  g_main_context_pop_thread_default(icon->context);
}

class DbusTrayIcon final : public TrayIcon {
 public:
  explicit DbusTrayIcon(TrayIconOptions options)
      : app_name_(options.title), icon_(std::make_shared<IconLoop>(std::move(options))) {
    std::promise<void> shown;
    std::future<void> ready = shown.get_future();
    thread_ = std::thread([icon = icon_, &shown] { run_icon_loop(icon, shown); });
    try {
      ready.get();
    } catch (...) {
      thread_.join();
      throw;
    }
  }

  // On the icon's own thread (a menu action let it go) the thread is detached and ends by itself.
  ~DbusTrayIcon() override {
    stop();
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else if (thread_.joinable())
      thread_.join();
  }

  void notify(const std::string& title, const std::string& message) override {
    GDBusConnection* connection = icon_->item.connection();
    if (!connection) throw std::runtime_error("значка в трее больше нет");
    try {
      x11::send_desktop_notification(connection, app_name_, title, message);
    } catch (...) {
      g_object_unref(connection);
      throw;
    }
    g_object_unref(connection);
  }

  void ask(const std::string& tag, const std::string& title, const std::string& message,
           std::vector<TrayNotificationAction> actions) override {
    if (stopped_) throw std::runtime_error("значка в трее больше нет");
    icon_->asking->ask(tag, title, message, std::move(actions));
  }

  void withdraw(const std::string& tag) override {
    if (!stopped_) icon_->asking->withdraw(tag);
  }

  void set_attention(bool waiting) override { icon_->item.set_attention(waiting); }

  void stop() override {
    if (stopped_.exchange(true)) return;
    if (thread_.get_id() == std::this_thread::get_id()) {  // a menu action ends the program: no waiting for ourselves
      icon_->item.withdraw();
      g_main_loop_quit(icon_->loop);
      return;
    }
    // An idle source rather than a quit now: the loop may not run yet, and would then miss the quit.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](void* loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        icon_->loop, nullptr);
    g_source_attach(quit, icon_->context);
    g_source_unref(quit);
    thread_.join();
  }

 private:
  const std::string app_name_;  // the notifications' sender
  const std::shared_ptr<IconLoop> icon_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<TrayIcon> show_tray_icon(TrayIconOptions options) {
  return std::make_unique<DbusTrayIcon>(std::move(options));
}

}  // namespace velmora::platform
