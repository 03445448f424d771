// Typing into a real xterm is rated as running the command it sends; typing elsewhere is not. The
// ratings are asked for on this thread, as the agent asks for them off the GUI thread, while the typing
// runs on the GUI executor.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop_testing.hpp"
#include "platform/windows.hpp"
#include "temp_dir.hpp"
#include "tools/base/base.hpp"
#include "tools/shell/dangerous.hpp"

namespace velmora::tools {
namespace {

using namespace std::chrono_literals;
using Rating = std::pair<int, std::string>;

// Waits until the window that gets the keys has this title.
bool focused_on(const std::string& title) {
  for (int i = 0; i < 200; ++i) {
    const auto focused = platform::focused_window();
    if (focused && focused->title == title) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TypedCommands, LinesEndedInATerminalAreRatedAsCommands) {
  testing::register_tools_once();
  const test::TempDir dir;
  const std::filesystem::path out = dir.path() / "typed.txt";
  // cat takes the place of the shell: what reaches the terminal is written, never run.
  platform::Process terminal = platform::Process::start(
      {.argv = {"xterm", "-T", "Shell", "-geometry", "60x10", "-e", "sh", "-c", "exec cat > \"$0\"", out.string()},
       .capture_stdout = false, .capture_stderr = false});
  for (int i = 0; i < 200 && !run_tool("focus_window", {{"window", "Shell"}}).text.starts_with("focused"); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(focused_on("Shell"));

  const std::string deletion = shell::assess_command({{"command", "rm -rf ~/keep\n"}});
  ASSERT_FALSE(deletion.empty());
  EXPECT_EQ(assess_risk("type_text", {{"text", "echo hi"}}), Rating(1, ""));  // no line end: nothing runs
  EXPECT_EQ(assess_risk("type_text", {{"text", "echo hi\n"}}), Rating(2, ""));
  EXPECT_EQ(assess_risk("type_text", {{"text", "echo hi"}, {"press_enter", "yes"}}), Rating(2, ""));
  EXPECT_EQ(assess_risk("type_text", {{"text", "rm -rf ~/keep\n"}}), Rating(3, deletion));
  EXPECT_EQ(assess_risk("press_keys", {{"keys", "enter"}}), Rating(2, ""));  // what is on the line is not known

  // Typed without Enter, then sent by a key: the key's call is rated by the line it sends.
  ASSERT_FALSE(run_tool("type_text", {{"text", "rm -rf ~/keep"}}).is_error);
  EXPECT_EQ(assess_risk("press_keys", {{"keys", "enter"}}), Rating(3, deletion));
  EXPECT_EQ(assess_risk("press_keys", {{"keys", "ctrl+s enter"}}), Rating(2, ""));
  EXPECT_EQ(assess_risk("press_keys", {{"keys", "left"}}), Rating(1, ""));
  EXPECT_EQ(assess_risk("type_text", {{"text", "\n"}}), Rating(3, deletion));
  ASSERT_FALSE(run_tool("press_keys", {{"keys", "enter"}}).is_error);
  for (int i = 0; i < 200 && file_text(out).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(file_text(out), "rm -rf ~/keep\n");  // the keys went where the rating looked
  EXPECT_EQ(assess_risk("press_keys", {{"keys", "enter"}}), Rating(2, ""));

  // A window that is no terminal takes the same text as text.
  const testing::Recorder recorder;
  ASSERT_TRUE(platform::focused_window().has_value());
  EXPECT_EQ(assess_risk("type_text", {{"text", "rm -rf ~/keep\n"}}), Rating(1, ""));
  EXPECT_EQ(assess_risk("press_keys", {{"keys", "enter"}}), Rating(1, ""));
}

}  // namespace
}  // namespace velmora::tools
