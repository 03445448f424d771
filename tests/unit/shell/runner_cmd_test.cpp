// The runner through cmd.exe, the classic interpreter on Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/process.hpp"
#include "support.hpp"
#include "tools/shell/shell_tools.hpp"

namespace velmora::tools::shell {
namespace {

namespace fs = std::filesystem;
using velmora::test::TempDir;
using velmora::test::without_time;

TEST(RunnerCmd, ExitCodeOutputsAndQuotes) {
  struct Case {
    const char* command;
    std::string text;
    bool is_error;
  } cases[] = {
      {"exit /b 0", "exit code: 0 (Ts)", false},
      {"echo out& echo err 1>&2& exit /b 3", "exit code: 3 (Ts)\nstdout:\nout\nstderr:\nerr", false},
      {"echo err 1>&2& exit /b 1", "exit code: 1 (Ts)\nstderr:\nerr", true},
      // cmd reads the text as written: the quotes reach echo unchanged.
      {R"(echo "a b" "c")", "exit code: 0 (Ts)\nstdout:\n\"a b\" \"c\"", false},
      {R"(echo "x & y")", "exit code: 0 (Ts)\nstdout:\n\"x & y\"", false},  // no second command
      {"echo два", "exit code: 0 (Ts)\nstdout:\nдва", false},
  };
  for (const Case& c : cases) {
    ToolResult result = run_cmd(c.command);
    EXPECT_EQ(without_time(result.text), c.text) << c.command;
    EXPECT_EQ(result.is_error, c.is_error) << c.command;
  }
}

TEST(RunnerCmd, WorkingFolderAndTimeOut) {
  TempDir dir;
  EXPECT_EQ(without_time(run_cmd("cd", 10, dir.text()).text), "exit code: 0 (Ts)\nstdout:\n" + dir.text());
  const fs::path user = dir.path() / to_path("Пользователь Тест");
  fs::create_directory(user);
  EXPECT_EQ(without_time(run_cmd("cd", 10, path_text(user)).text), "exit code: 0 (Ts)\nstdout:\n" + path_text(user));
  EXPECT_THROW(run_cmd("cd", 10, path_text(dir.path() / "missing")), platform::SpawnError);
  // Long enough for cmd.exe to start and echo on a busy machine, where Wine may take seconds.
  ToolResult result = run_cmd("echo partial& ping -n 60 127.0.0.1 >nul", 5);
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(result.text.starts_with("TIMEOUT after 5s. Partial output:\npartial")) << result.text;
}

TEST(RunnerCmd, TimeOutEndsWhatTheCommandStarted) {
  TempDir dir;
  // A second interpreter in the background that would write the marker after about 3 s.
  const std::string command =
      "echo partial& start /b cmd /d /c \"ping -n 4 127.0.0.1 >nul & echo x>alive\"& ping -n 30 127.0.0.1 >nul";
  ToolResult result = run_cmd(command, 0, dir.text());  // run with one second
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(result.text.starts_with("TIMEOUT after 0s.")) << result.text;  // output: the test above
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(dir.path() / "alive"));
}

TEST(RunnerCmd, MissingInterpreterIsNotFound) {
  const std::string nowhere = "C:\\velmora\\no-such-folder\\cmd.exe";
  const test::ScopedEnv comspec("COMSPEC", nowhere);
  ToolResult result = run_cmd("echo x");
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(result.text, test::not_found_text(nowhere));
}

}  // namespace
}  // namespace velmora::tools::shell
