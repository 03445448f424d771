// The tray's menu, tooltip and notifications with a stand-in icon, against the system's real autostart
// setting (the registry's Run key under Wine, the XDG autostart entry on Linux) and, under Wine, the
// stand-in netsh of the win32 tests.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "config/config.hpp"
#include "platform/install.hpp"
#include "runtime/runtime.hpp"
#include "support.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "velmora/app.hpp"
#include "velmora/tray.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using platform::TrayMenuEntry;

// The log of the test, in a folder of its own.
class LogFile {
 public:
  LogFile() {
    log::open_file(file_, 0, 3);
    log::set_threshold("", log::Level::info);
  }
  ~LogFile() {
    log::set_threshold("", log::Level::info);
    log::open_file({}, 0, 0);
  }
  std::string text() const {
    std::error_code ec;
    return fs::exists(file_, ec) ? read_file(file_) : "";
  }

 private:
  const test::TempDir dir_;
  const fs::path file_ = dir_.path() / "velmora.log";
};

#ifdef _WIN32
// HKEY_CURRENT_USER of this process is, while a test runs, a fresh key of its own that holds an empty
// Run key: the tests neither see nor change the user's autostart.
class PrivateRunKey {
 public:
  PrivateRunKey() {
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr);
    HKEY run = nullptr;
    RegCreateKeyExW(root_, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &run, nullptr);
    RegCloseKey(run);
    RegOverridePredefKey(HKEY_CURRENT_USER, root_);
  }
  ~PrivateRunKey() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(root_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Velmora tray tests");  // only when no other test's key is left
  }

 private:
  const std::wstring path_ = L"Software\\Velmora tray tests\\" + std::to_wstring(GetCurrentProcessId());
  HKEY root_ = nullptr;
};
#endif

// What the stand-in icon was given and asked.
struct IconRecord {
  platform::TrayIconOptions options;
  std::vector<std::pair<std::string, std::string>> balloons;
  // "ask <tag>: <message> [<labels>]", "withdraw <tag>", "attention <0|1>", in order
  std::vector<std::string> requests;
  std::map<std::string, std::vector<platform::TrayNotificationAction>> buttons;  // by tag
  int stops = 0;
  bool refuse_balloons = false;
};

class FakeIcon final : public platform::TrayIcon {
 public:
  explicit FakeIcon(IconRecord& record) : record_(record) {}
  void notify(const std::string& title, const std::string& message) override {
    if (record_.refuse_balloons) throw std::runtime_error("balloon refused");
    record_.balloons.emplace_back(title, message);
  }
  void ask(const std::string& tag, const std::string& title, const std::string& message,
           std::vector<platform::TrayNotificationAction> actions) override {
    std::string labels;
    for (const auto& action : actions) labels += (labels.empty() ? "" : "|") + action.label;
    record_.requests.push_back("ask " + tag + ": " + title + " / " + message + " [" + labels + "]");
    record_.buttons[tag] = std::move(actions);
  }
  void withdraw(const std::string& tag) override { record_.requests.push_back("withdraw " + tag); }
  void set_attention(bool waiting) override { record_.requests.push_back("attention " + std::to_string(waiting)); }
  void stop() override { ++record_.stops; }

 private:
  IconRecord& record_;
};

class TrayTest : public ::testing::Test {
 protected:
  // The menu as text, top to bottom: "-" a separator, "*" before the default entry, "[x] " / "[ ] "
  // before a check box.
  std::vector<std::string> shown() {
    std::vector<std::string> lines;
    for (const TrayMenuEntry& entry : tray_.menu()) {
      switch (entry.kind) {
        case TrayMenuEntry::Kind::separator: lines.push_back("-"); break;
        case TrayMenuEntry::Kind::default_entry: lines.push_back("*" + entry.label); break;
        case TrayMenuEntry::Kind::check: lines.push_back((entry.checked ? "[x] " : "[ ] ") + entry.label); break;
        case TrayMenuEntry::Kind::plain: lines.push_back(entry.label); break;
      }
    }
    return lines;
  }
  // Chooses the entry, as a click in the menu would.
  void choose(const std::string& label) {
    for (const TrayMenuEntry& entry : tray_.menu())
      if (entry.label == label) return entry.action();
    FAIL() << "no entry " << label;
  }

  const test::TempDir home_;
  LogFile log_;
  config::Config cfg_{home_.path() / "config.json"};
  IconRecord icon_;
  std::vector<std::string> done_;
  TrayActions actions_{.show_window = [this] { done_.push_back("show_window"); },
                       .open_web_client = [this](const std::string& fragment) { done_.push_back("browser " + fragment); },
                       .open_data_folder = [this] { done_.push_back("folder"); },
                       .quit = [this] { done_.push_back("quit"); }};
  Tray tray_{cfg_, actions_, [this](platform::TrayIconOptions options) -> std::unique_ptr<platform::TrayIcon> {
               icon_.options = std::move(options);
               return std::make_unique<FakeIcon>(icon_);
             }};
#ifdef _WIN32
  const PrivateRunKey run_key_;
  const fs::path netsh_rules_ = home_.path() / "rules.txt";
  const fs::path netsh_calls_ = home_.path() / "calls.log";
  const test::ScopedEnv path_{"PATH", std::string(VELMORA_FAKE_NETSH_DIR) + ";" + get_env("PATH").value_or("")};
  const test::ScopedEnv rules_variable_{"VELMORA_FAKE_NETSH_RULES", path_text(netsh_rules_)};
  const test::ScopedEnv log_variable_{"VELMORA_FAKE_NETSH_LOG", path_text(netsh_calls_)};
#else
  const test::ScopedEnv xdg_{"XDG_CONFIG_HOME", path_text(home_.path() / "xdg")};
#endif
};

// The autostart entry names the system the program runs on.
#ifdef _WIN32
const std::string AUTOSTART = "Автозапуск с Windows";
#else
const std::string AUTOSTART = "Запускать при входе в систему";
#endif

const std::vector<std::string> MENU_WITH_THE_RULE = {
    "*Открыть Velmora AI", "Открыть в браузере", "QR-код для телефона", "-", "[ ] " + AUTOSTART,
    "Папка с журналами", "-", "Выход"};

#ifdef _WIN32
// The firewall entry shows while netsh finds no rule "Velmora AI", and goes once the rule is there.
TEST_F(TrayTest, MenuTopToBottomWithTheFirewallEntryWhileTheRuleIsMissing) {
  std::vector<std::string> without_rule = MENU_WITH_THE_RULE;
  without_rule.insert(without_rule.begin() + 5, "Разрешить в брандмауэре");
  EXPECT_EQ(shown(), without_rule);
  std::ofstream(netsh_rules_, std::ios::binary) << "Velmora AI\r\n";
  EXPECT_EQ(shown(), MENU_WITH_THE_RULE);
}

// The entry asks netsh for the rule with the port configured when it is chosen, on a thread of its own;
// the tooltip keeps the port the icon was made with.
TEST_F(TrayTest, FirewallEntryAddsTheRuleForTheConfiguredPortInTheBackground) {
  tray_.start();
  cfg_.update({{"server", {{"port", 9100}}}});
  choose("Разрешить в брандмауэре");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (shown() != MENU_WITH_THE_RULE && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(shown(), MENU_WITH_THE_RULE);
  EXPECT_NE(read_file(netsh_calls_).find("add rule name=\"Velmora AI\" dir=in action=allow protocol=TCP localport=9100"),
            std::string::npos)
      << read_file(netsh_calls_);
  EXPECT_EQ(icon_.options.tooltip, "Velmora AI — порт 8765");
}
#else
// No firewall to ask on this platform: no firewall entry.
TEST_F(TrayTest, MenuTopToBottomWithoutAFirewallToAsk) { EXPECT_EQ(shown(), MENU_WITH_THE_RULE); }
#endif

TEST_F(TrayTest, EntriesDoWhatTheySay) {
  for (const char* label : {"Открыть Velmora AI", "Открыть в браузере", "QR-код для телефона", "Папка с журналами", "Выход"})
    choose(label);
  EXPECT_EQ(done_, (std::vector<std::string>{"show_window", "browser ", "browser #pair", "folder", "quit"}));
}

// The tick follows the system's setting each time the menu opens, and the entry turns it over.
TEST_F(TrayTest, AutostartEntryShowsAndSwitchesTheSystemsSetting) {
  platform::set_autostart(true);
  EXPECT_EQ(shown()[4], "[x] " + AUTOSTART);
  choose(AUTOSTART);
  EXPECT_FALSE(platform::autostart_enabled());
  EXPECT_EQ(shown()[4], "[ ] " + AUTOSTART);
  choose(AUTOSTART);
  EXPECT_TRUE(platform::autostart_enabled());
  EXPECT_EQ(shown()[4], "[x] " + AUTOSTART);
  platform::set_autostart(false);
}

TEST_F(TrayTest, IconIsMadeWithNameTooltipPictureAndTheLiveMenu) {
  tray_.start();
  EXPECT_EQ(icon_.options.name, "Velmora");
  EXPECT_EQ(icon_.options.tooltip, "Velmora AI — порт 8765");
  cfg_.update({{"server", {{"port", 9100}}}});
  EXPECT_EQ(icon_.options.tooltip, "Velmora AI — порт 8765");  // not made again
  EXPECT_EQ(icon_.options.image.width(), 64);
  EXPECT_EQ(icon_.options.image.height(), 64);
  EXPECT_EQ(icon_.options.image.channels(), 4);
  ASSERT_TRUE(icon_.options.menu);
  EXPECT_EQ(icon_.options.menu().back().label, "Выход");
  ASSERT_TRUE(icon_.options.activate);  // a click on the icon
  icon_.options.activate();
  EXPECT_EQ(done_, std::vector<std::string>{"show_window"});
}

// Balloons are cut in characters (code points), not bytes: 60 for the title, 250 for the message.
TEST_F(TrayTest, NotifyCutsTitleAndMessageInCharacters) {
  tray_.start();
  const auto repeat = [](const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  const struct {
    std::string title, message, shown_title, shown_message;
  } cases[] = {
      {repeat("Т", 80), repeat("ж", 300), repeat("Т", 60), repeat("ж", 250)},
      {repeat("a", 80), repeat("b", 300), repeat("a", 60), repeat("b", 250)},
      {repeat("😀", 61), repeat("€", 251), repeat("😀", 60), repeat("€", 250)},
      {repeat("Я", 60), repeat("ы", 250), repeat("Я", 60), repeat("ы", 250)},
      {"Velmora AI", "Сервер не запустился: порт занят", "Velmora AI", "Сервер не запустился: порт занят"},
  };
  for (const auto& c : cases) tray_.notify(c.title, c.message);
  ASSERT_EQ(icon_.balloons.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(icon_.balloons[i].first, cases[i].shown_title) << i;
    EXPECT_EQ(icon_.balloons[i].second, cases[i].shown_message) << i;
  }
}

// Without an icon, or after stop, a notification goes nowhere; a refused balloon is a debug line.
TEST_F(TrayTest, NotifyWithoutIconDoesNothingAndARefusalIsOnlyADebugLine) {
  tray_.notify("before", "start");
  tray_.start();
  log::set_threshold("velmora.tray", log::Level::debug);
  icon_.refuse_balloons = true;
  EXPECT_NO_THROW(tray_.notify("Velmora AI", "x"));
  icon_.refuse_balloons = false;
  tray_.stop();
  tray_.notify("after", "stop");
  EXPECT_TRUE(icon_.balloons.empty());
  EXPECT_EQ(icon_.stops, 1);
  EXPECT_NE(log_.text().find(" DEBUG velmora.tray: tray notify failed: balloon refused\n"), std::string::npos)
      << log_.text();
}

// A failing action is logged on the tray's logger; the icon stays and still shows notifications.
// Each approval is asked once, in a notification with the two answers; one that stops waiting is taken
// back; the icon shows whether any still waits; a button answers its own approval.
TEST_F(TrayTest, ApprovalsAreAskedWithTwoButtonsAndTakenBackWhenSettled) {
  tray_.start();
  std::vector<std::string> answers;
  const auto answer = [&](const std::string& id, bool allow) { answers.push_back(id + (allow ? " yes" : " no")); };
  const agent::ApprovalNotice a{"a1", "Команда", "удаление файлов"}, b{"b2", "Файл", "запись вне папки"};
  const struct {
    std::vector<agent::ApprovalNotice> waiting;
    std::vector<std::string> requests;
  } steps[] = {
      {{a}, {"ask a1: Velmora AI — нужно подтверждение / Команда: удаление файлов [Разрешить|Отклонить]", "attention 1"}},
      {{a, b}, {"ask b2: Velmora AI — нужно подтверждение / Файл: запись вне папки [Разрешить|Отклонить]", "attention 1"}},
      {{b}, {"withdraw a1", "attention 1"}},
      {{}, {"withdraw b2", "attention 0"}},
  };
  for (const auto& step : steps) {
    icon_.requests.clear();
    tray_.show_approvals(step.waiting, answer);
    EXPECT_EQ(icon_.requests, step.requests);
  }
  icon_.buttons["a1"][1].action();
  icon_.buttons["b2"][0].action();
  EXPECT_EQ(answers, (std::vector<std::string>{"a1 no", "b2 yes"}));
}

TEST_F(TrayTest, FailingMenuActionIsLoggedAndTheIconStays) {
  actions_.show_window = [] { throw std::runtime_error("окно пропало"); };
  Tray tray{cfg_, actions_, [this](platform::TrayIconOptions options) -> std::unique_ptr<platform::TrayIcon> {
              icon_.options = std::move(options);
              return std::make_unique<FakeIcon>(icon_);
            }};
  tray.start();
  const std::vector<TrayMenuEntry> menu = icon_.options.menu();
  EXPECT_NO_THROW(menu.front().action());
  EXPECT_NE(log_.text().find(" WARNING velmora.tray: menu action failed: окно пропало\n"), std::string::npos)
      << log_.text();
  EXPECT_EQ(icon_.stops, 0);
  tray.notify("Velmora AI", "ещё здесь");
  EXPECT_EQ(icon_.balloons.size(), 1u);
}

// No notification area: a warning, and the tray does nothing after that.
TEST_F(TrayTest, WithoutANotificationAreaWarnsAndShowsNothing) {
  Tray tray{cfg_, actions_, [](platform::TrayIconOptions) -> std::unique_ptr<platform::TrayIcon> {
              throw std::runtime_error("нет области уведомлений");
            }};
  tray.start();
  EXPECT_NO_THROW(tray.notify("Velmora AI", "x"));
  EXPECT_NO_THROW(tray.stop());
  EXPECT_NE(log_.text().find(" WARNING velmora.tray: трей недоступен: нет области уведомлений\n"), std::string::npos)
      << log_.text();
}

// The program may quit while the tray is being made: a stopped tray never shows its icon.
TEST_F(TrayTest, StoppedBeforeStartShowsNoIcon) {
  tray_.stop();
  tray_.start();
  EXPECT_FALSE(icon_.options.menu);
  EXPECT_EQ(icon_.stops, 0);
}

// Once the tray is started, notifications are the tray's, whether or not its icon came up: none
// reaches the log any more.
TEST(AppTray, StartedTrayBecomesTheProcessNotifier) {
  LogFile log;
  notify("Velmora AI", "before the tray");
  {
    App app(Flags{});
    app.start_tray();
    notify("Velmora AI", "after the tray");
    app.quit();
  }
  set_notifier(nullptr);
  EXPECT_NE(log.text().find("NOTIFY Velmora AI: before the tray"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("after the tray"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace velmora
