#include "velmora/tray.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <thread>

#include "platform/install.hpp"
#include "platform/thread.hpp"
#include "runtime/runtime.hpp"
#include "util/failure.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "velmora/icon.hpp"

namespace velmora {

namespace {
constexpr const char* TRAY_LOG = "velmora.tray";
// What a balloon shows at most, in characters.
constexpr std::size_t TITLE_LENGTH = 60;
constexpr std::size_t MESSAGE_LENGTH = 250;

using Entry = platform::TrayMenuEntry;
using Kind = platform::TrayMenuEntry::Kind;

// A failing action is logged and the icon stays.
std::function<void()> logged(std::function<void()> action) {
  return [action = std::move(action)] {
    try {
      action();
    } catch (const std::exception& e) {
      log::warning(TRAY_LOG, "menu action failed: " + failure_message(e));
    } catch (...) {
      log::warning(TRAY_LOG, "menu action failed: unknown error");
    }
  };
}

Entry entry(std::string label, std::function<void()> action, Kind kind = Kind::plain, bool checked = false) {
  return {std::move(label), kind, checked, logged(std::move(action))};
}
}  // namespace

Tray::Tray(config::Config& cfg, TrayActions actions, TrayIconMaker make_icon)
    : cfg_(cfg), actions_(std::move(actions)), make_icon_(std::move(make_icon)) {}

void Tray::start() {
  std::lock_guard lock(mutex_);
  if (stopped_ || icon_) return;
  try {
    image::Image picture = make_icon_image(64);
    icon_ = make_icon_({.name = "Velmora",
                        .title = APP_NAME,
                        .tooltip = std::string(APP_NAME) + " — порт " + std::to_string(cfg_.port()),
                        .image = picture,
                        .menu = [this] { return menu(); },
                        .activate = logged([this] { actions_.show_window(); }),
                        .attention_image = badge_icon_image(picture)});
  } catch (const std::exception& e) {
    log::warning(TRAY_LOG, "трей недоступен: " + failure_message(e));
  }
}

std::shared_ptr<platform::TrayIcon> Tray::icon() {
  std::lock_guard lock(mutex_);
  return stopped_ ? nullptr : icon_;
}

void Tray::notify(const std::string& title, const std::string& message) {
  const auto shown = icon();
  if (!shown) return;
  try {
    shown->notify(text::head(title, TITLE_LENGTH), text::head(message, MESSAGE_LENGTH));
  } catch (const std::exception& e) {
    log::debug(TRAY_LOG, "tray notify failed: " + failure_message(e));
  }
}

void Tray::show_approvals(const std::vector<agent::ApprovalNotice>& waiting,
                          const std::function<void(const std::string& id, bool allow)>& answer) {
  std::vector<const agent::ApprovalNotice*> fresh;
  std::vector<std::string> gone;
  std::shared_ptr<platform::TrayIcon> shown;
  {
    std::lock_guard lock(mutex_);
    std::set<std::string> now;
    for (const agent::ApprovalNotice& approval : waiting) {
      now.insert(approval.id);
      if (!asked_.contains(approval.id)) fresh.push_back(&approval);
    }
    std::set_difference(asked_.begin(), asked_.end(), now.begin(), now.end(), std::back_inserter(gone));
    asked_ = std::move(now);
    if (!stopped_) shown = icon_;
  }
  for (const agent::ApprovalNotice* approval : fresh) {
    const std::string title = text::head(std::string(APP_NAME) + " — нужно подтверждение", TITLE_LENGTH);
    const std::string message = text::head(approval->title + ": " + approval->reason, MESSAGE_LENGTH);
    if (!shown) {
      velmora::notify(title, message);
      continue;
    }
    const std::string id = approval->id;
    try {
      shown->ask(id, title, message,
                 {{"Разрешить", [answer, id] { answer(id, true); }}, {"Отклонить", [answer, id] { answer(id, false); }}});
    } catch (const std::exception& e) {
      log::warning(TRAY_LOG, "approval notification failed: " + failure_message(e));
    }
  }
  if (!shown) return;
  for (const std::string& id : gone) shown->withdraw(id);
  shown->set_attention(!waiting.empty());
}

void Tray::stop() {
  std::shared_ptr<platform::TrayIcon> shown;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    shown = icon_;
  }
  if (!shown) return;
  try {
    shown->stop();
  } catch (...) {
  }
}

std::vector<Entry> Tray::menu() {
  bool autostart = false;
  try {
    autostart = platform::autostart_enabled();
  } catch (const std::exception& e) {  // shown without the tick; switching it reports its own failure
    log::warning(TRAY_LOG, failure_message(e));
  }
  const Entry separator{"", Kind::separator, false, {}};
  std::vector<Entry> entries;
  entries.push_back(entry("Открыть Velmora AI", actions_.show_window, Kind::default_entry));
  entries.push_back(entry("Открыть в браузере", [this] { actions_.open_web_client(""); }));
  entries.push_back(entry("QR-код для телефона", [this] { actions_.open_web_client("#pair"); }));
  entries.push_back(separator);
  entries.push_back(entry(
      platform::autostart_label(), [] { platform::set_autostart(!platform::autostart_enabled()); }, Kind::check,
      autostart));
  // Hidden while the rule exists, and where there is no firewall to ask.
  if (platform::firewall_rule_exists() == false)
    entries.push_back(entry("Разрешить в брандмауэре", [this] { allow_firewall_in_background(); }));
  entries.push_back(entry("Папка с журналами", actions_.open_data_folder));
  entries.push_back(separator);
  entries.push_back(entry("Выход", actions_.quit));
  return entries;
}

// allow_firewall may wait 20 s for netsh or the user's answer to the prompt: not on the icon's thread.
// The thread ends by itself and does not hold the process; what it finds out changes nothing here.
void Tray::allow_firewall_in_background() {
  std::thread([port = cfg_.port()] {
    platform::set_current_thread_name("velmora-firewall");
    try {
      platform::allow_firewall(port);
    } catch (const std::exception& e) {
      log::warning(TRAY_LOG, "firewall rule not added: " + failure_message(e));
    }
  }).detach();
}

}  // namespace velmora
