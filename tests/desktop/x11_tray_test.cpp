// The tray icon on the session bus, through the platform's backend and the program's Tray, against a
// stand-in desktop on a bus of the test's own: what the desktop reads of the item and its menu, what
// its clicks do, and the notifications it is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "fake_tray_desktop.hpp"
#include "platform/install.hpp"
#include "platform/tray_icon.hpp"
#include "support.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "velmora/icon.hpp"
#include "velmora/tray.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using platform::TrayMenuEntry;
using testing::FakeDesktop;
using testing::FakeDesktopOptions;

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::string string_of(GVariant* value) {
  std::string text = value ? g_variant_get_string(value, nullptr) : "<none>";
  if (value) g_variant_unref(value);
  return text;
}

struct MenuLine {
  int id;
  std::string text;  // "-" for a separator, "[x] "/"[ ] " before a check entry's label
};

std::vector<MenuLine> menu_lines(FakeDesktop& desktop, const std::string& item) {
  GVariant* reply = desktop.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  std::vector<MenuLine> lines;
  if (!reply) return lines;
  GVariant* children = nullptr;
  g_variant_get(reply, "(u(i@a{sv}@av))", nullptr, nullptr, nullptr, &children);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &properties, nullptr);
    const char* type = nullptr;
    const char* label = "";
    const char* toggle = nullptr;
    gint32 state = 0;
    g_variant_lookup(properties, "type", "&s", &type);
    g_variant_lookup(properties, "label", "&s", &label);
    g_variant_lookup(properties, "toggle-type", "&s", &toggle);
    g_variant_lookup(properties, "toggle-state", "i", &state);
    std::string text = type && std::string(type) == "separator" ? "-" : label;
    if (toggle && std::string(toggle) == "checkmark") text = (state ? "[x] " : "[ ] ") + text;
    lines.push_back({id, text});
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(reply);
  return lines;
}

std::vector<std::string> texts(const std::vector<MenuLine>& lines) {
  std::vector<std::string> out;
  for (const MenuLine& line : lines) out.push_back(line.text);
  return out;
}

int id_of(const std::vector<MenuLine>& lines, const std::string& text) {
  for (const MenuLine& line : lines)
    if (line.text == text) return line.id;
  return -1;
}

bool click(FakeDesktop& desktop, const std::string& item, int id) {
  GVariant* reply = desktop.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

// The log of the test, read back.
class LogFile {
 public:
  LogFile() { log::open_file(file_, 0, 3); }
  ~LogFile() { log::open_file({}, 0, 0); }
  std::string text() const { return std::filesystem::exists(file_) ? read_file(file_) : ""; }

 private:
  const test::TempDir dir_;
  const std::filesystem::path file_ = dir_.path() / "velmora.log";
};

// The program's Tray on the real backend, with actions that record themselves.
class X11Tray : public ::testing::Test {
 protected:
  X11Tray() {
    cfg_.update({{"server", {{"port", 9123}}}});
  }
  ~X11Tray() override { tray_.stop(); }

  std::vector<std::string> done() {
    std::lock_guard lock(mutex_);
    return done_;
  }
  void record(const std::string& what) {
    std::lock_guard lock(mutex_);
    done_.push_back(what);
  }

  const test::TempDir home_;
  const test::ScopedEnv xdg_{"XDG_CONFIG_HOME", path_text(home_.path() / "xdg")};
  const test::ScopedEnv web_{"VELMORA_WEB_DIR", path_text(home_.path() / "no-web")};  // no icon.png: the drawn icon
  LogFile log_;
  testing::PrivateSessionBus bus_;
  config::Config cfg_{home_.path() / "config.json"};
  std::mutex mutex_;
  std::vector<std::string> done_;
  Tray tray_{cfg_,
             {.show_window = [this] { record("show_window"); },
              .open_web_client = [this](const std::string& fragment) { record("browser " + fragment); },
              .open_data_folder = [this] { record("folder"); },
              .quit = [this] { record("quit"); }}};
};

TEST_F(X11Tray, ItemShowsTheStartsPortTheDrawnIconAndItsMenu) {
  FakeDesktop desktop;
  tray_.start();
  const std::string item = desktop.wait_for_item();
  ASSERT_NE(item, "") << log_.text();
  cfg_.update({{"server", {{"port", 9200}}}});

  EXPECT_EQ(string_of(desktop.property(item, "Category")), "ApplicationStatus");
  EXPECT_EQ(string_of(desktop.property(item, "Id")), "Velmora");
  EXPECT_EQ(string_of(desktop.property(item, "Title")), "Velmora AI");
  EXPECT_EQ(string_of(desktop.property(item, "Status")), "Active");
  EXPECT_EQ(string_of(desktop.property(item, "Menu")), "/MenuBar");
  GVariant* is_menu = desktop.property(item, "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);

  GVariant* tooltip = desktop.property(item, "ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const char* title = nullptr;
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  EXPECT_EQ(std::string(title), "Velmora AI — порт 9123");  // the port of the start, not the new one
  g_variant_unref(tooltip);

  // The drawn icon, pixel for pixel, as A, R, G, B bytes.
  const image::Image drawn = draw_icon_image(64);
  GVariant* pixmaps = desktop.property(item, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 64);
  gsize size = 0;
  const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  ASSERT_EQ(size, 64u * 64u * 4u);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {32, 16}, {32, 1}, {20, 40}}) {
    const image::Color pixel = drawn.at(x, y);
    const std::uint8_t* got = argb + (y * 64 + x) * 4;
    EXPECT_EQ((std::vector<int>{got[0], got[1], got[2], got[3]}), (std::vector<int>{pixel.a, pixel.r, pixel.g, pixel.b}))
        << x << "," << y;
  }
  EXPECT_EQ((std::vector<int>{argb[(16 * 64 + 32) * 4], argb[(16 * 64 + 32) * 4 + 1]}), (std::vector<int>{255, 90}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  GVariant* version = desktop.property(item, "Version", "com.canonical.dbusmenu");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(g_variant_get_uint32(version), 3u);
  g_variant_unref(version);
  EXPECT_EQ(texts(menu_lines(desktop, item)),
            (std::vector<std::string>{"Открыть Velmora AI", "Открыть в браузере", "QR-код для телефона", "-",
                                      "[ ] Запускать при входе в систему", "Папка с журналами", "-", "Выход"}));
}

TEST_F(X11Tray, ClicksRunTheEntriesAndTheAutostartTickFollows) {
  FakeDesktop desktop;
  tray_.start();
  const std::string item = desktop.wait_for_item();
  ASSERT_NE(item, "") << log_.text();

  const struct {
    std::string entry;
    std::string done;
  } cases[] = {{"Открыть Velmora AI", "show_window"},
               {"Открыть в браузере", "browser "},
               {"QR-код для телефона", "browser #pair"},
               {"Папка с журналами", "folder"},
               {"Выход", "quit"}};
  for (const auto& each : cases) {
    const std::size_t before = done().size();
    ASSERT_TRUE(click(desktop, item, id_of(menu_lines(desktop, item), each.entry))) << each.entry;
    ASSERT_TRUE(eventually([&] { return done().size() > before; })) << each.entry;
    EXPECT_EQ(done().back(), each.done);
  }

  ASSERT_TRUE(click(desktop, item, id_of(menu_lines(desktop, item), "[ ] Запускать при входе в систему")));
  ASSERT_TRUE(eventually([] { return platform::autostart_enabled(); }));
  // A desktop that keeps the layout hears of the new tick; the other entries changed nothing.
  ASSERT_TRUE(eventually([&] { return !desktop.layout_updates().empty(); }));
  EXPECT_EQ(desktop.layout_updates().size(), 1u);
  EXPECT_NE(id_of(menu_lines(desktop, item), "[x] Запускать при входе в систему"), -1);
  ASSERT_TRUE(click(desktop, item, id_of(menu_lines(desktop, item), "[x] Запускать при входе в систему")));
  ASSERT_TRUE(eventually([] { return !platform::autostart_enabled(); }));
  EXPECT_NE(id_of(menu_lines(desktop, item), "[ ] Запускать при входе в систему"), -1);

  // An entry the menu does not have is refused, and runs nothing.
  std::string error;
  const std::size_t before = done().size();
  EXPECT_EQ(desktop.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", 99, "clicked", g_variant_new_int32(0), 0u), &error),
            nullptr);
  EXPECT_NE(error.find("no menu entry 99"), std::string::npos) << error;
  EXPECT_EQ(done().size(), before);
}

TEST_F(X11Tray, ActivateOpensTheWindow) {
  FakeDesktop desktop;
  tray_.start();
  const std::string item = desktop.wait_for_item();
  ASSERT_NE(item, "");
  GVariant* reply =
      desktop.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 20));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  ASSERT_TRUE(eventually([&] { return !done().empty(); }));
  EXPECT_EQ(done(), std::vector<std::string>{"show_window"});
}

TEST_F(X11Tray, NotificationsAreCutAndReachTheDesktop) {
  FakeDesktop desktop;
  tray_.start();
  ASSERT_NE(desktop.wait_for_item(), "");
  std::string title, message;
  for (int i = 0; i < 80; ++i) title += "ж";
  for (int i = 0; i < 300; ++i) message += "ю";
  tray_.notify(title, message);
  const std::vector<testing::Notification> sent = desktop.notifications();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].app_name, "Velmora AI");
  EXPECT_EQ(sent[0].replaces, 0u);
  EXPECT_EQ(sent[0].timeout, -1);
  EXPECT_EQ(sent[0].summary, title.substr(0, 60 * 2));  // two bytes a letter
  EXPECT_EQ(sent[0].body, message.substr(0, 250 * 2));
}

// A notification area that is not there yet (the panel starts after the program, as at sign-in): no
// warning, and the item registers once the watcher comes; a watcher whose host is still to come takes
// it at once, and the host reads it from there.
TEST_F(X11Tray, ANotificationAreaThatComesLaterGetsTheItem) {
  const struct {
    FakeDesktopOptions desktop;
    bool registers_at_once;
  } cases[] = {{{.watcher = false}, false}, {{.host = false}, true}};
  for (const auto& each : cases) {
    auto desktop = std::make_unique<FakeDesktop>(each.desktop);
    Tray tray(cfg_, {});
    tray.start();
    EXPECT_EQ(log_.text().find("трей недоступен"), std::string::npos) << log_.text();
    std::string item = each.registers_at_once ? desktop->wait_for_item() : "";
    EXPECT_EQ(item.empty(), !each.registers_at_once);
    if (item.empty()) {
      EXPECT_NE(log_.text().find("значок появится, когда она запустится"), std::string::npos) << log_.text();
      desktop.reset();
      FakeDesktop started;
      item = started.wait_for_item();
      EXPECT_NE(item, "");
    }
    tray.stop();
  }
}

// The backend alone, with an icon of four pixels and a menu whose entries stop the icon.
class X11TrayIcon : public ::testing::Test {
 protected:
  std::unique_ptr<platform::TrayIcon> show(std::function<void()> action = {}) {
    image::Image picture(2, 2, 4);
    std::uint8_t* p = picture.pixel(1, 0);
    p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 4;  // R, G, B, A
    return platform::show_tray_icon({.name = "Velmora",
                                     .title = "Velmora AI",
                                     .tooltip = "tip",
                                     .image = picture,
                                     .menu = [action] { return std::vector<TrayMenuEntry>{{"Stop", TrayMenuEntry::Kind::plain, false, action}}; },
                                     .activate = {},
                                     .attention_image = {}});
  }

  testing::PrivateSessionBus bus_;
};

TEST_F(X11TrayIcon, PixelsGoAsAlphaRedGreenBlue) {
  FakeDesktop desktop;
  const auto icon = show();
  const std::string item = desktop.wait_for_item();
  GVariant* pixmaps = desktop.property(item, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", nullptr, nullptr, &bytes);
  gsize size = 0;
  const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  EXPECT_EQ(std::vector<int>(argb, argb + size), (std::vector<int>{0, 0, 0, 0, 4, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
}

// The panel restarts: its new watcher hears of the item without the program doing anything.
TEST_F(X11TrayIcon, ItemRegistersAgainWithANewWatcher) {
  auto desktop = std::make_unique<FakeDesktop>();
  const auto icon = show();
  const std::string item = desktop->wait_for_item();
  ASSERT_NE(item, "");
  desktop.reset();
  FakeDesktop restarted;
  EXPECT_EQ(restarted.wait_for_item(), item);
}

TEST_F(X11TrayIcon, WithoutANotificationServerNotifyThrows) {
  FakeDesktop desktop({.notifications = false});
  const auto icon = show();
  EXPECT_THROW(icon->notify("title", "message"), std::runtime_error);
  icon->stop();
  EXPECT_THROW(icon->notify("title", "message"), std::runtime_error);
}

TEST_F(X11TrayIcon, StopFromAnotherThreadTakesTheItemOffTheBus) {
  FakeDesktop desktop;
  const auto icon = show();
  const std::string item = desktop.wait_for_item();
  ASSERT_TRUE(desktop.has_owner(item));
  std::thread([&] { icon->stop(); }).join();
  EXPECT_TRUE(eventually([&] { return !desktop.has_owner(item); }));  // once the bus has seen the connection close
  icon->stop();  // again: nothing
}

// A menu action that takes its time holds neither the desktop's click nor a notification from elsewhere.
TEST_F(X11TrayIcon, SlowMenuActionBlocksNeitherTheClickNorNotifications) {
  FakeDesktop desktop;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> running{false};
  const auto icon = show([&running, released] {
    running = true;
    released.wait();
  });
  // Let go before the icon goes, whatever fails here: its end waits for the action.
  const std::unique_ptr<void, std::function<void(void*)>> let_go{&release, [&](void*) { release.set_value(); }};
  const std::string item = desktop.wait_for_item();
  EXPECT_TRUE(click(desktop, item, 1));
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  icon->notify("title", "message");
  EXPECT_EQ(desktop.notifications().size(), 1u);
}

// A menu action that ends the icon, as the exit entry does: the click is answered, then the item goes.
TEST_F(X11TrayIcon, StopFromAMenuAction) {
  FakeDesktop desktop;
  std::atomic<platform::TrayIcon*> self{nullptr};
  std::atomic<bool> stopped{false};
  const auto icon = show([&] {
    self.load()->stop();
    self.load()->stop();
    stopped = true;
  });
  self = icon.get();
  const std::string item = desktop.wait_for_item();
  EXPECT_TRUE(click(desktop, item, 1));
  ASSERT_TRUE(eventually([&] { return stopped.load(); }));
  EXPECT_TRUE(eventually([&] { return !desktop.has_owner(item); }));
  icon->stop();  // from here too, once more
}

}  // namespace
}  // namespace velmora
