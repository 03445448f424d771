#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support.hpp"
#include "tools/base/base.hpp"
#include "tools/shell/register.hpp"
#include "tools/shell/shell_tools.hpp"

namespace velmora::tools::shell {
namespace {

namespace fs = std::filesystem;
using velmora::test::TempDir;
using velmora::test::without_time;

TEST(Runner, ExitCodeAndOutputs) {
  struct Case {
    const char* command;
    std::string text;
    bool is_error;
  } cases[] = {
      {"true", "exit code: 0 (Ts)", false},
      {"echo out; echo err >&2; exit 3", "exit code: 3 (Ts)\nstdout:\nout\nstderr:\nerr", false},
      {"echo err >&2; exit 1", "exit code: 1 (Ts)\nstderr:\nerr", true},
      {"printf ' \\n\\t '; exit 2", "exit code: 2 (Ts)", true},  // blank output counts as none
      {"printf '  два\\n строки \\n\\n'", "exit code: 0 (Ts)\nstdout:\nдва\n строки", false},
      {"printf 'a\\377b'", "exit code: 0 (Ts)\nstdout:\na\uFFFDb", false},
      {"kill -9 $$", "exit code: -9 (Ts)", true},
  };
  for (const Case& c : cases) {
    ToolResult result = run_cmd(c.command);
    EXPECT_EQ(without_time(result.text), c.text) << c.command;
    EXPECT_EQ(result.is_error, c.is_error) << c.command;
  }
}

TEST(Runner, LargeOutputOnBothStreams) {
  ToolResult result = run_cmd("head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2");
  EXPECT_NE(result.text.find("\nstdout:\n" + std::string(300000, 'a') + "\nstderr:\n" + std::string(300000, 'b')),
            std::string::npos);
}

// A command that prints without end keeps the ends of its output and says how much it dropped, in
// memory that does not grow with the output.
TEST(Runner, EndlessOutputKeepsItsEnds) {
  ToolResult result = run_cmd("echo first; head -c 30000000 /dev/zero | tr '\\0' x; echo; echo last");
  EXPECT_TRUE(result.text.starts_with("exit code: 0")) << result.text.substr(0, 100);
  EXPECT_NE(result.text.find("\nstdout:\nfirst\nxxx"), std::string::npos);
  // What was kept and what was dropped add up to every byte printed (the trimmed line end included).
  const std::string suffix = " bytes from the middle of stdout were not kept]";
  ASSERT_TRUE(result.text.ends_with(suffix)) << result.text.substr(result.text.size() - 200);
  const std::size_t note = result.text.rfind("\n[");
  ASSERT_EQ(result.text.substr(note - 8, 8), "xxx\nlast");
  const std::uint64_t dropped = std::stoull(result.text.substr(note + 2));
  const std::size_t kept = note - (result.text.find("\nstdout:\n") + 9) + 1;
  EXPECT_EQ(kept + dropped, 6 + 30000000 + 1 + 5u);
  EXPECT_LE(kept, 1600000u);
  ToolResult timed_out = run_cmd("yes", 2);
  EXPECT_TRUE(timed_out.is_error);
  EXPECT_TRUE(timed_out.text.starts_with("TIMEOUT after 2s. Partial output:\ny\ny\n"));
  EXPECT_NE(timed_out.text.find(" bytes from the middle of stdout were not kept]"), std::string::npos);
}

TEST(Runner, TimeOutKillsTheGroupEvenIfItIgnoresSignals) {
  TempDir dir;
  fs::path marker = dir.path() / "alive";
  // The shell ignores the polite signals and leaves a grandchild that would write the marker later.
  std::string command = "trap '' TERM INT HUP; echo partial; echo hidden >&2; (sleep 2; echo x > '" + marker.string() +
                        "') & sleep 30";
  for (std::int64_t timeout : {0, -3, 1}) {  // 0 and less run with one second
    ToolResult result = run_cmd(command, timeout);
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.text, "TIMEOUT after " + std::to_string(timeout) + "s. Partial output:\npartial\n");
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(marker));
}

TEST(Runner, WorkingFolderAndMissingPrograms) {
  TempDir dir;
  EXPECT_EQ(without_time(run_cmd("pwd", 10, dir.text()).text), "exit code: 0 (Ts)\nstdout:\n" + dir.text());
  EXPECT_EQ(without_time(run_cmd("pwd", 10, "").text), "exit code: 0 (Ts)\nstdout:\n" + fs::current_path().string());

  ToolResult missing = run_command({"velmora-no-such-program"}, 10, "");
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.text, "not found: No such file or directory: 'velmora-no-such-program'");
  // A shell that cannot find the command is an ordinary exit.
  EXPECT_EQ(without_time(run_cmd("velmora-no-such-program 2>/dev/null").text), "exit code: 127 (Ts)");
}

TEST(Runner, ThroughTheRegistry) {
  REGISTRY.clear();
  register_shell_tools();
  ToolResult result = run_tool("run_cmd", {{"command", "echo $((6*7))"}, {"timeout_sec", "5.5"}, {"cwd", nullptr}});
  EXPECT_EQ(without_time(result.text), "exit code: 0 (Ts)\nstdout:\n42");

  // A working folder that does not exist is a failure for the registry to report.
  ToolResult bad_cwd = run_tool("run_cmd", {{"command", "true"}, {"cwd", "/velmora/no/such/folder"}});
  EXPECT_TRUE(bad_cwd.is_error);
  EXPECT_TRUE(bad_cwd.text.starts_with("Ошибка инструмента run_cmd: SpawnError: working directory not found")) << bad_cwd.text;
  ToolResult bad_timeout = run_tool("run_cmd", {{"command", "true"}, {"timeout_sec", "soon"}});
  EXPECT_TRUE(bad_timeout.text.starts_with("Неверные аргументы для run_cmd: ")) << bad_timeout.text;
}

}  // namespace
}  // namespace velmora::tools::shell
