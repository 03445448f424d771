// The clipboard against another X client (xclip).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop_testing.hpp"
#include "platform/clipboard.hpp"
#include "tools/base/base.hpp"

namespace velmora::tools {
namespace {

using namespace std::chrono_literals;
using testing::register_tools_once;

// Each call starts a new xclip process, so the text crosses the X selection again instead of
// coming from a copy held here. Reading and waiting have separate 10 s deadlines.
std::string xclip_output() {
  platform::Process reader = platform::Process::start({.argv = {"xclip", "-selection", "clipboard", "-o"}});
  std::string out;
  reader.read_to_end(&out, nullptr, platform::Process::Clock::now() + 10s);
  reader.wait(platform::Process::Clock::now() + 10s);
  return out;
}

TEST(Clipboard, SetHereReadThereAndTheOtherWayRound) {
  register_tools_once();
  // The count is in characters, not bytes: 6 letters, a comma, a space and 3 letters make 11,
  // while the UTF-8 text takes 20 bytes.
  EXPECT_EQ(run_tool("clipboard", {{"action", "set"}, {"text", "Привет, мир"}}).text, "clipboard set (11 chars)");
  EXPECT_EQ(xclip_output(), "Привет, мир");
  EXPECT_EQ(xclip_output(), "Привет, мир");  // still served
  EXPECT_EQ(run_tool("clipboard", {{"action", "get"}}).text, "Привет, мир");

  const auto file = std::filesystem::temp_directory_path() / "velmora-clipboard-test.txt";
  std::ofstream(file) << "from xclip ✓";
  // xclip keeps serving the selection in the background after its start.
  platform::Process::start({.argv = {"xclip", "-selection", "clipboard", "-i", file.string()},
                            .capture_stdout = false, .capture_stderr = false})
      .wait(platform::Process::Clock::now() + 10s);
  std::string got;
  // The selection may change hands a little after the start above returns, so early reads can
  // still give the old text. The pauses add up to at most 5 s.
  for (int i = 0; i < 100 && got != "from xclip ✓"; ++i) {
    got = run_tool("clipboard", {{"action", "get"}}).text;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(got, "from xclip ✓");
  std::filesystem::remove(file);

  EXPECT_EQ(run_tool("clipboard", {{"action", "set"}}).text, "clipboard set (0 chars)");
  EXPECT_EQ(run_tool("clipboard", {{"action", "get"}}).text, "(clipboard is empty)");
}

TEST(Clipboard, ReadsATextSentInPieces) {
  // xclip sends texts larger than about a megabyte in pieces (INCR).
  std::string big;
  // Numbered lines make a lost, repeated or swapped piece change the text; the size compared is in
  // bytes.
  for (int i = 0; big.size() < 3'000'000; ++i) big += "строка " + std::to_string(i) + "\n";
  const auto file = std::filesystem::temp_directory_path() / "velmora-clipboard-big.txt";
  std::ofstream(file, std::ios::binary) << big;
  platform::Process::start({.argv = {"xclip", "-selection", "clipboard", "-i", file.string()},
                            .capture_stdout = false, .capture_stderr = false})
      .wait(platform::Process::Clock::now() + 10s);
  std::optional<std::string> got;
  // An empty optional also differs from `big`, so a read that gives no text is simply tried again.
  for (int i = 0; i < 100 && got != big; ++i) {
    got = platform::clipboard_text();
    std::this_thread::sleep_for(50ms);
  }
  // A plain truth check keeps a failure message down to two sizes instead of two texts of 3 MB.
  EXPECT_TRUE(got == big) << (got ? got->size() : 0) << " bytes of " << big.size();
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace velmora::tools
