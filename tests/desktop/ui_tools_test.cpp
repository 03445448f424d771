// The element-tree tools on a GTK editor (mousepad) over a private D-Bus session and accessibility bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "desktop_testing.hpp"
#include "tools/base/base.hpp"
#include "tools/desktop/windows.hpp"

namespace velmora::tools {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives the suite one private session bus and runs the element tools against a live editor on it.
// The suite setup starts the bus and puts its address in this process's environment, so the editor
// started later inherits it and meets the tools on the same accessibility bus. The test then goes
// from reading the tree to a real click, and reads the tree again to see what the click changed.
// The bus must be up before the first tool call or editor start.
class UiTools : public ::testing::Test {
 protected:
  // A session bus of our own: the accessibility bus is activated on it for the editor and for us.
  static void SetUpTestSuite() {
    testing::register_tools_once();
    // dbus-launch prints shell assignments and exits while the daemon lives on, so the daemon's
    // address and pid have to be parsed from the output.
    platform::Process launch = platform::Process::start({.argv = {"dbus-launch", "--sh-syntax"}});
    std::string out;
    launch.read_to_end(&out, nullptr, platform::Process::Clock::now() + 10s);
    launch.wait(platform::Process::Clock::now() + 10s);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("DBUS_SESSION_BUS_ADDRESS='([^']*)'"))) << out;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m[1].str().c_str(), 1);
    ASSERT_TRUE(std::regex_search(out, m, std::regex("DBUS_SESSION_BUS_PID=(\\d+)")));
    bus_pid = std::stol(m[1].str());
    ::setenv("NO_AT_BRIDGE", "0", 1);
    ::setenv("GTK_A11Y", "atspi", 1);
  }
  static void TearDownTestSuite() {
    // The pid stays 0 when setup stopped early, and kill(0) would signal this process's own group.
    if (bus_pid > 0) ::kill(static_cast<pid_t>(bus_pid), SIGTERM);
  }
  static inline long bus_pid = 0;
};

TEST_F(UiTools, TreeTextAndClickOnMousepad) {
  const fs::path dir = fs::temp_directory_path() / ("velmora-ui-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // editor opens it.
  std::ofstream(dir / "notes.txt") << "first line\nsecond line\n";
  platform::Process editor = platform::Process::start(
      {.argv = {"mousepad", "--disable-server", (dir / "notes.txt").string()}, .capture_stdout = false, .capture_stderr = false});
  std::string title;
  for (int i = 0; i < 200 && title.empty(); ++i) {
    for (const WindowRecord& w : window_list()) {
      if (w.title.find("notes.txt") != std::string::npos) title = w.title;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(title.empty());
  std::this_thread::sleep_for(1s);  // the accessibility bridge registers after the window shows

  const std::string window = "notes.txt - Mousepad";
  // "[Window] '" is 10 characters and the closing quote one more, so the cut at 11 plus the
  // title's length leaves out the id and centre.
  EXPECT_EQ(run_tool("ui_tree", {{"window", window}, {"depth", 0}}).text.substr(0, 11 + title.size()),
            "[Window] '" + title + "'");
  EXPECT_EQ(run_tool("ui_tree", {{"window", window}, {"depth", 0}}).text.find('\n'), std::string::npos);
  const std::string tree = run_tool("ui_tree", {{"window", window}, {"depth", 30}, {"limit", 5000}}).text;
  // Two spaces a level: 8 put File four levels below the window, and its items have 10.
  EXPECT_THAT(tree, ::testing::ContainsRegex("\n {8}\\[MenuItem\\] 'File' id='' center=[0-9]+,[0-9]+\n"));
  EXPECT_THAT(tree, ::testing::ContainsRegex("\n *\\[Document\\] '' id='[^']*' center=[0-9]+,[0-9]+"));
  // Depth first: the closed File menu's items follow it, off screen.
  EXPECT_THAT(tree, ::testing::ContainsRegex("'File'[^\n]*\n {10}\\[MenuItem\\] 'New *' id='' center=0,0\n"));

  // The filter ignores case, matches keep their indent from the full tree, and the limit counts
  // printed matches.
  const std::string menus = run_tool("ui_tree", {{"window", window}, {"depth", 30}, {"filter", "MENUITEM"}, {"limit", 2}}).text;
  EXPECT_THAT(menus, ::testing::MatchesRegex(" {8}\\[MenuItem\\] 'File' id='' center=[0-9]+,[0-9]+\n"
                                             " {10}\\[MenuItem\\] 'New *' id='' center=0,0\n\\.\\.\\. stopped at limit 2"));

  EXPECT_THAT(run_tool("window_text", {{"window", window}}).text,
              ::testing::HasSubstr("--- [Document] ''\nfirst line\nsecond line\n"));

  // A real click on the File menu opens it: its items come on screen.
  const ToolResult click = run_tool("ui_click", {{"window", window}, {"name", "fil"}, {"control_type", "MenuItem"}});
  EXPECT_THAT(click.text, ::testing::MatchesRegex("clicked 'File' \\[MenuItem\\] at [0-9]+,[0-9]+"));
  std::string quit;
  for (int i = 0; i < 50; ++i) {
    quit = run_tool("ui_tree", {{"window", window}, {"depth", 30}, {"filter", "quit"}}).text;
    // An item off screen has centre 0,0; polling lasts about 5 seconds while the menu opens.
    if (quit.find("center=0,0") == std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_THAT(quit, ::testing::MatchesRegex(" {10}\\[MenuItem\\] 'Quit *' id='' center=[1-9][0-9]*,[1-9][0-9]*")) << quit;
  EXPECT_TRUE(run_tool("ui_click", {{"window", window}, {"name", "no such element"}}).is_error);
  editor.kill();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmora::tools
