// What typing does to a terminal's command line, and which windows are terminals. The rating of the
// calls on a real terminal is in tests/desktop/typed_commands_test.cpp.
#include <gtest/gtest.h>

#include "tools/desktop/typed_commands.hpp"

namespace velmora::tools {
namespace {

using Lines = std::vector<std::string>;


TEST(TypedCommands, TypedTextSendsTheLinesThatEndAndLeavesTheRest) {
  const struct {
    CommandLine before;
    std::string text;
    bool enter_after;
    Lines entered;
    CommandLine after;
  } cases[] = {
      {"", "ls", false, {}, "ls"},
      {"rm -rf ", "~\n", false, {"rm -rf ~"}, ""},
      {"", "a\nb", false, {"a"}, "b"},
      {"x", "y", true, {"xy"}, ""},
      {"", "a\r\nb", false, {"a", "a"}, "b"},
      {"", "ls\r", false, {"ls"}, "ls"},  // rated as a line end, though the typing skips it
      {"", "rm -rf ~/Doc\t", false, {}, "rm -rf ~/Doc\t"},  // completed by the shell, still on the line
      {"", std::string(70000, 'a'), false, {}, ""},  // no longer followed
  };
  for (const auto& c : cases) {
    const LineEffect effect = type_into(c.before, c.text, c.enter_after);
    EXPECT_EQ(effect.entered, c.entered) << c.text.substr(0, 40);
    EXPECT_EQ(effect.line, c.after) << c.text.substr(0, 40);
  }
}

TEST(TypedCommands, KeysSendTheLineWithEnterAndTypeSingleCharacters) {
  const struct {
    CommandLine before;
    Lines combos;
    std::int64_t rounds;
    Lines entered;
    CommandLine after;
  } cases[] = {
      {"rm -rf ~", {"enter"}, 1, {"rm -rf ~"}, ""},
      {"", {"Return"}, 1, {""}, ""},
      {"", {"r", "m", "space", "minus", "R", "f", "space", "/", "enter"}, 1, {"rm -rf /"}, ""},
      {"ls", {"shift+enter"}, 1, {"ls"}, ""},
      {"ls", {"ctrl+m"}, 1, {"ls"}, ""},
      {"ls", {"ctrl+J"}, 1, {"ls"}, ""},
      {"ls", {"ctrl+c"}, 1, {}, ""},
      {"ls", {"tab", "enter"}, 1, {"ls\t"}, ""},  // as type_text types a tab
      {"ls", {"up", "enter"}, 1, {""}, ""},  // the history's line is not known
      {"ls", {"a", "foo", "enter"}, 1, {}, ""},  // an unknown key ends the call
      {"", {"l", "s", "enter"}, 5, {"ls", "ls"}, ""},
      {"", {"a"}, 3, {}, ""},
      {"x", {}, 1, {}, "x"},
  };
  for (const auto& c : cases) {
    const LineEffect effect = press_into(c.before, c.combos, c.rounds);
    EXPECT_EQ(effect.entered, c.entered) << ::testing::PrintToString(c.combos);
    EXPECT_EQ(effect.line, c.after) << ::testing::PrintToString(c.combos);
  }
}

TEST(TypedCommands, TerminalsAreKnownByTheirClassOrProgram) {
  const struct {
    std::vector<std::string> classes;
    std::string process;
    bool terminal;
  } cases[] = {
      {{"xterm", "XTerm"}, "xterm", true},
      {{}, "gnome-terminal-server", true},
      {{"konsole", "konsole"}, "", true},
      {{"Alacritty", "Alacritty"}, "alacritty", true},
      {{"org.wezfurlong.wezterm"}, "wezterm-gui", true},
      {{"st-256color", "St"}, "st", true},
      {{"xfce4-terminal", "Xfce4-terminal"}, "xfce4-terminal", true},
      {{"urxvt", "URxvt"}, "urxvt", true},
      {{"ConsoleWindowClass"}, "", true},
      {{"CASCADIA_HOSTING_WINDOW_CLASS"}, "WindowsTerminal.exe", true},
      {{"mintty"}, "mintty.exe", true},
      {{}, "PWSH.EXE", true},
      {{"mousepad", "Mousepad"}, "mousepad", false},
      {{"Navigator", "firefox"}, "firefox", false},
      {{"Notepad"}, "notepad.exe", false},
      {{"velmora", "Velmora"}, "velmora", false},
      {{}, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_terminal(c.classes, c.process), c.terminal) << c.process;
}

}  // namespace
}  // namespace velmora::tools
