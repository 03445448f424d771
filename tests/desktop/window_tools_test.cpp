// The window tools on real xterm windows under openbox: list, lookup, focus, minimise, close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "desktop_testing.hpp"
#include "tools/base/base.hpp"
#include "tools/desktop/windows.hpp"

namespace velmora::tools {
namespace {

using namespace std::chrono_literals;
using testing::register_tools_once;

platform::Process xterm(const std::string& title) {
  return platform::Process::start(
      {.argv = {"xterm", "-T", title, "-geometry", "60x10", "-e", "sleep", "300"}, .capture_stdout = false, .capture_stderr = false});
}

// Waits until a window of that exact title is listed.
WindowRecord listed(const std::string& title) {
  for (int i = 0; i < 200; ++i) {
    for (const WindowRecord& w : window_list()) {
      if (w.title == title) return w;
    }
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("no window " + title);
}

std::string line_of(const std::string& list, std::uint64_t hwnd) {
  std::smatch m;
  const std::regex line("(^|\\n)([^\\n]* hwnd=" + std::to_string(hwnd) + " [^\\n]*)");
  return std::regex_search(list, m, line) ? m[2].str() : "";
}

// The window list once `done` holds for it, or the last one after 10 s: the window manager carries out
// a request in its own time (openbox may still be marking a window hidden when xdotool returns).
std::string list_once(const std::function<bool(const std::string&)>& done) {
  std::string list;
  for (int i = 0; i < 200; ++i) {
    list = run_tool("list_windows", Json::object()).text;
    if (done(list)) break;
    std::this_thread::sleep_for(50ms);
  }
  return list;
}

class WindowTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_tools_once(); }
};

TEST_F(WindowTools, ListLookupFocusMinimiseAndClose) {
  platform::Process first = xterm("Untitled - Scratch");
  const WindowRecord untitled = listed("Untitled - Scratch");
  platform::Process second = xterm("Scratch");
  const WindowRecord scratch = listed("Scratch");
  EXPECT_EQ(untitled.process, "xterm");
  EXPECT_EQ(untitled.pid, first.pid());

  // An exact title anywhere in the list wins over a partial one, in any letter case.
  EXPECT_EQ(run_tool("focus_window", {{"window", "untitled"}}).text,
            "focused hwnd=" + std::to_string(untitled.hwnd) + " 'Untitled - Scratch'");
  EXPECT_EQ(run_tool("focus_window", {{"window", "SCRATCH"}}).text,
            "focused hwnd=" + std::to_string(scratch.hwnd) + " 'Scratch'");
  std::string list = run_tool("list_windows", Json::object()).text;
  const std::regex shape("\\* hwnd=" + std::to_string(scratch.hwnd) + " xterm \\| Scratch \\| at -?\\d+,-?\\d+ size \\d+x\\d+");
  EXPECT_TRUE(std::regex_match(line_of(list, scratch.hwnd), shape)) << list;
  EXPECT_TRUE(line_of(list, untitled.hwnd).starts_with("  hwnd=")) << list;
  EXPECT_EQ(list.find("[minimized]"), std::string::npos);

  // By handle; the top window of the process by its name.
  EXPECT_EQ(run_tool("focus_window", {{"window", " " + std::to_string(untitled.hwnd)}}).text,
            "focused hwnd=" + std::to_string(untitled.hwnd) + " 'Untitled - Scratch'");
  EXPECT_EQ(run_tool("focus_window", {{"window", "XTERM"}}).text,
            "focused hwnd=" + std::to_string(untitled.hwnd) + " 'Untitled - Scratch'");

  // Minimised: marked, and restored by a focus.
  platform::Process::start({.argv = {"xdotool", "windowminimize", "--sync", std::to_string(scratch.hwnd)}})
      .wait(platform::Process::Clock::now() + 10s);
  list = list_once([&](const std::string& l) { return line_of(l, scratch.hwnd).ends_with(" [minimized]"); });
  EXPECT_TRUE(line_of(list, scratch.hwnd).ends_with(" [minimized]")) << list;
  run_tool("focus_window", {{"window", "Scratch"}, {"maximize", true}});
  list = list_once([&](const std::string& l) { return line_of(l, scratch.hwnd).starts_with("* hwnd="); });
  EXPECT_TRUE(line_of(list, scratch.hwnd).starts_with("* hwnd=")) << list;
  EXPECT_FALSE(line_of(list, scratch.hwnd).ends_with(" [minimized]")) << list;

  // A graceful close ends xterm.
  EXPECT_EQ(run_tool("close_window", {{"window", "Untitled - Scratch"}}).text, "close sent to 'Untitled - Scratch'");
  EXPECT_TRUE(first.wait(platform::Process::Clock::now() + 10s).has_value());

  const ToolResult missing = run_tool("close_window", {{"window", "no such window"}});
  EXPECT_TRUE(missing.is_error);
  EXPECT_THAT(missing.text, ::testing::HasSubstr("window not found: no such window"));
}

TEST_F(WindowTools, ElementTreeReportsTheMissingFacilityAsAnError) {
  platform::Process window = xterm("Tree");
  listed("Tree");
  const ToolResult tree = run_tool("ui_tree", {{"window", "Tree"}});
  EXPECT_TRUE(tree.is_error);
  EXPECT_THAT(run_tool("window_text", {{"window", "nowhere"}}).text, ::testing::HasSubstr("window not found: nowhere"));
}

}  // namespace
}  // namespace velmora::tools
