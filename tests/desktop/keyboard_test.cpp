// Keys and typed text: combinations seen by the event recorder, and text typed into a real terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "desktop/keyboard.hpp"
#include "desktop_testing.hpp"
#include "tools/base/base.hpp"
#include "util/files.hpp"

namespace velmora::tools {
namespace {

using desktop::press_combo;
using desktop::UnknownKey;
using Events = std::vector<std::string>;
using namespace velmora::testing;

class KeyboardTools : public ::testing::Test {
 protected:
  void SetUp() override {
    register_tools_once();
    recorder.events();
  }
  Recorder recorder;
};

TEST_F(KeyboardTools, CombinationsPressInOrderAndReleaseInReverse) {
  press_combo("ctrl+shift+esc");
  EXPECT_EQ(recorder.events(), (Events{"key-down Control_L 0xffe3", "key-down Shift_L 0xffe1", "key-down Escape 0xff1b",
                                       "key-up Escape 0xff1b", "key-up Shift_L 0xffe1", "key-up Control_L 0xffe3"}));
  press_combo(" Ctrl++ ");
  EXPECT_EQ(recorder.events(), (Events{"key-down Control_L 0xffe3", "key-down equal 0x3d", "key-up equal 0x3d",
                                       "key-up Control_L 0xffe3"}));
  press_combo("+");
  EXPECT_EQ(recorder.events(), Events{});
}

TEST_F(KeyboardTools, KeysTheKeyboardMapLacksAreLentASpareKeycode) {
  press_combo("f13");
  press_combo("volumeup");
  press_combo("altgr");
  EXPECT_EQ(recorder.events(), (Events{"key-down F13 0xffca", "key-up F13 0xffca", "key-down XF86AudioRaiseVolume 0x1008ff13",
                                       "key-up XF86AudioRaiseVolume 0x1008ff13", "key-down Alt_R 0xffea", "key-up Alt_R 0xffea"}));
}

TEST_F(KeyboardTools, UnknownKeysFailBeforeAnythingIsPressed) {
  try {
    press_combo("ctrl+foo");
    FAIL() << "no failure";
  } catch (const UnknownKey& e) {
    EXPECT_STREQ(e.what(), "unknown key: foo");
  }
  EXPECT_EQ(recorder.events(), Events{});

  const ToolResult result = run_tool("press_keys", {{"keys", "a FOO"}});
  EXPECT_TRUE(result.is_error);
  EXPECT_NE(result.text.find("unknown key: foo"), std::string::npos) << result.text;
  EXPECT_EQ(recorder.events(), (Events{"key-down a 0x61", "key-up a 0x61"}));
}

TEST_F(KeyboardTools, PressKeysSplitsSequencesAndRepeats) {
  EXPECT_EQ(run_tool("press_keys", {{"keys", "ctrl + s"}}).text, "pressed ctrl + s");
  EXPECT_EQ(recorder.events(), (Events{"key-down Control_L 0xffe3", "key-up Control_L 0xffe3", "key-down s 0x73", "key-up s 0x73"}));

  const Events ctrl_s_w = {"key-down Control_L 0xffe3", "key-down s 0x73", "key-up s 0x73", "key-up Control_L 0xffe3",
                           "key-down Control_L 0xffe3", "key-down w 0x77", "key-up w 0x77", "key-up Control_L 0xffe3"};
  EXPECT_EQ(run_tool("press_keys", {{"keys", "ctrl+s, ctrl+w"}, {"repeat", 0}}).text, "pressed ctrl+s ctrl+w");
  EXPECT_EQ(recorder.events(), ctrl_s_w);
  EXPECT_EQ(run_tool("press_keys", {{"keys", "ctrl+s,ctrl+w"}, {"repeat", 3}}).text, "pressed ctrl+s ctrl+w");
  Events three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), ctrl_s_w.begin(), ctrl_s_w.end());
  EXPECT_EQ(recorder.events(), three);

  EXPECT_EQ(run_tool("press_keys", {{"keys", ""}}).text, "pressed ");
  EXPECT_EQ(recorder.events(), Events{});
}

TEST_F(KeyboardTools, TypedCharactersArriveAsTheirOwnKeysyms) {
  EXPECT_EQ(run_tool("type_text", {{"text", "a\u0416\U0001F600\r\nb"}}).text, "typed 6 chars");
  EXPECT_EQ(recorder.events(), (Events{"key-down a 0x61", "key-up a 0x61", "key-down U0416 0x1000416", "key-up U0416 0x1000416",
                                       "key-down U0001F600 0x101f600", "key-up U0001F600 0x101f600", "key-down Return 0xff0d",
                                       "key-up Return 0xff0d", "key-down b 0x62", "key-up b 0x62"}));
  EXPECT_EQ(run_tool("type_text", {{"text", "A"}, {"press_enter", "yes"}}).text, "typed 1 chars + Enter");
  EXPECT_EQ(recorder.events(), (Events{"key-down A 0x41", "key-up A 0x41", "key-down Return 0xff0d", "key-up Return 0xff0d"}));
}

#ifndef _WIN32  // xterm is an X program
// Text typed into xterm, where `cat` writes each finished line to a file.
TEST(TypingIntoATerminal, LatinCyrillicEmojiTabsAndLineFeeds) {
  register_tools_once();
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("velmora-typing-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path ready = folder / "ready", typed = folder / "typed.txt";
  Program xterm({"xterm", "-u8", "-geometry", "80x10+0+0", "-e", "/bin/sh", "-c",
                 "touch '" + ready.string() + "'; exec cat > '" + typed.string() + "'"});
  for (int i = 0; i < 200 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(ready)) << "xterm did not start";
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(run_tool("mouse_click", {{"x", 100}, {"y", 60}}).is_error);  // focus the terminal

  const std::string text = "Hello, \u041f\u0440\u0438\u0432\u0435\u0442 \U0001F600\nsecond\tline";
  EXPECT_EQ(run_tool("type_text", {{"text", text}, {"press_enter", true}}).text, "typed 27 chars + Enter");
  press_combo("ctrl+d");  // end of input: cat ends, and xterm with it
  EXPECT_TRUE(xterm.wait(10s).has_value()) << "xterm did not end";
  EXPECT_EQ(read_file(typed), text + "\n");
  std::filesystem::remove_all(folder);
}
#endif

}  // namespace
}  // namespace velmora::tools
