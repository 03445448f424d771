// power, open, system_info and notify: the commands they would start are recorded, never run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"
#include "tools/all.hpp"
#include "tools/base/base.hpp"
#include "tools/system/launch.hpp"

namespace velmora::tools {
namespace {

using Command = std::vector<std::string>;

class Launches : public ::testing::Test {
 protected:
  void SetUp() override {
    if (REGISTRY.size() != 29) {
      REGISTRY.clear();
      register_all();
    }
    system::set_launcher([this](const Command& argv) {
      if (argv[0] == "missing-program") throw platform::ProgramNotFound("missing-program");
      started.push_back(argv);
    });
  }
  void TearDown() override { system::set_launcher({}); }
  std::vector<Command> started;
};

TEST_F(Launches, PowerStartsTheSystemCommandOfEachAction) {
  const std::tuple<std::string, std::string, Command> cases[] = {
      {"LOCK", "workstation locked", {"loginctl", "lock-session"}},
      {"sleep", "sleep requested", {"systemctl", "suspend"}},
      {"hibernate", "hibernate requested", {"systemctl", "hibernate"}},
      {"shutdown", "shutdown in 5 s (cancel with: shutdown /a)", {"/bin/sh", "-c", "sleep 5 && exec systemctl poweroff"}},
      {"Restart", "restart in 5 s (cancel with: shutdown /a)", {"/bin/sh", "-c", "sleep 5 && exec systemctl reboot"}},
  };
  for (const auto& [action, text, command] : cases) {
    started.clear();
    const ToolResult result = run_tool("power", {{"action", action}});
    EXPECT_EQ(result.text, text);
    EXPECT_FALSE(result.is_error);
    EXPECT_EQ(started, std::vector<Command>{command}) << action;
  }
  started.clear();
  run_tool("power", {{"action", "logoff"}});
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(Command(started[0].begin(), started[0].begin() + 2), (Command{"loginctl", "terminate-session"}));
  started.clear();
  EXPECT_EQ(run_tool("power", {{"action", "reboot"}}).text, "unknown action reboot");
  EXPECT_TRUE(started.empty());
}

TEST_F(Launches, PowerAssessmentNamesEveryActionButExactlyLock) {
  EXPECT_EQ(assess_risk("power", {{"action", "lock"}}), std::make_pair(3, std::string()));
  EXPECT_EQ(assess_risk("power", {{"action", "LOCK"}}), std::make_pair(3, std::string("Действие с питанием: LOCK")));
  EXPECT_EQ(assess_risk("power", {{"action", "shutdown"}}),
            std::make_pair(3, std::string("Действие с питанием: shutdown")));
}

TEST_F(Launches, OpenChoosesInterpreterOpenerProgramOrFallBack) {
  ::setenv("VT_OPEN_DIR", "/tmp", 1);
  EXPECT_EQ(run_tool("open", {{"target", " \"/opt/my tools/run.sh\" "}, {"args", "a b"}}).text,
            "started: /opt/my tools/run.sh a b");
  EXPECT_EQ(run_tool("open", {{"target", "$VT_OPEN_DIR"}}).text, "opened: /tmp");
  EXPECT_EQ(run_tool("open", {{"target", "https://example.org/a?b=1"}}).text, "opened: https://example.org/a?b=1");
  EXPECT_EQ(run_tool("open", {{"target", "xterm"}}).text, "opened: xterm");
  EXPECT_EQ(run_tool("open", {{"target", "missing-program"}}).text, "start issued: missing-program");
  EXPECT_EQ(started, (std::vector<Command>{{"/bin/sh", "-c", "'/opt/my tools/run.sh' a b"},
                                           {"xdg-open", "/tmp"},
                                           {"xdg-open", "https://example.org/a?b=1"},
                                           {"xterm"},
                                           {"/bin/sh", "-c", "exec xdg-open \"$1\"", "sh", "missing-program"}}));
}

TEST_F(Launches, OpenWithArgumentsIsGatedLikeACommandAndWithoutLikeOpeningOneThing) {
  const std::string deletion = "Команда затрагивает: удаление файлов или папок";
  const std::tuple<Json, int, std::string> cases[] = {
      {{{"target", "notepad"}}, 1, ""},
      {{{"target", "notepad"}, {"args", ""}}, 1, ""},
      {{{"target", "notepad"}, {"args", nullptr}}, 1, ""},
      {{{"target", "touch"}, {"args", "x"}}, 2, ""},
      {{{"target", "touch"}, {"args", 5}}, 2, ""},
      {{{"target", "touch"}, {"args", "x; rm -rf ~/keep"}}, 3, deletion},
      {{{"target", "rm"}, {"args", "-rf ~/keep"}}, 3, deletion},
      {{{"target", "\"a\"; rm -rf ~; \"b"}, {"args", "x"}}, 3, deletion},
  };
  for (const auto& [call, level, reason] : cases)
    EXPECT_EQ(assess_risk("open", call), std::make_pair(level, reason)) << call.dump();
}

TEST_F(Launches, OpenQuotesTheTargetSoThatNoneOfItReachesTheInterpreter) {
  run_tool("open", {{"target", "a\"; touch /tmp/x; \"b'c"}, {"args", "1"}});
  EXPECT_EQ(started, (std::vector<Command>{{"/bin/sh", "-c", "'a\"; touch /tmp/x; \"b'\\''c' 1"}}));
}

// The interpreter itself reads every quoted word back as it was.
TEST(InterpreterQuoting, EveryWordComesBackWhole) {
  for (const std::string word : {"", "plain", "two words", "it's", "''\\'", "\"; rm -rf ~; \"", "$(id) `id` $HOME",
                                 "* ? [a]", "new\nline", "tab\tand \\ back", "Привет 😀"}) {
    const std::string command = "printf %s " + platform::quote_for_interpreter(word);
    platform::Process child = platform::Process::start({.argv = platform::command_interpreter_argv(command)});
    std::string out;
    ASSERT_TRUE(child.read_to_end(&out, nullptr, platform::Process::Clock::now() + std::chrono::seconds(20)));
    EXPECT_EQ(out, word);
    EXPECT_EQ(child.wait(platform::Process::Clock::time_point::max()), 0);
  }
}

TEST(SystemInfo, GivesItsLinesInOrder) {
  if (REGISTRY.size() != 29) {
    REGISTRY.clear();
    register_all();
  }
  const std::string text = run_tool("system_info", Json::object()).text;
  const std::regex shape(
      "OS: Linux [^\\n]+ \\([^\\n]*\\), machine [^\\n]+\\n"
      "user: [^\\n]*  time: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\n"
      "uptime: \\d+\\.\\d h\\n"
      "CPU: \\d+ threads, load \\d+\\.\\d%\\n"
      "RAM: \\d+\\.\\d / \\d+\\.\\d GB \\(\\d+\\.\\d%\\)\\n"
      "(disk /dev/[^ ]+ \\d+/\\d+ GB \\(\\d+\\.\\d%\\)\\n)*"
      "(battery: \\d+% (charging|on battery)\\n)?"
      "screen: \\d+x\\d+ px \\(physical\\)\\n"
      "IP: [^\\n]*");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST(Notify, HandsTitleAndMessageToTheNotifier) {
  if (REGISTRY.size() != 29) {
    REGISTRY.clear();
    register_all();
  }
  std::vector<std::pair<std::string, std::string>> shown;
  set_notifier([&](const std::string& title, const std::string& message) { shown.emplace_back(title, message); });
  EXPECT_EQ(run_tool("notify", {{"message", "Готово"}}).text, "notification shown");
  EXPECT_EQ(run_tool("notify", {{"message", "m"}, {"title", "T"}}).text, "notification shown");
  set_notifier({});
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{{"Velmora AI", "Готово"}, {"T", "m"}}));
}

}  // namespace
}  // namespace velmora::tools
