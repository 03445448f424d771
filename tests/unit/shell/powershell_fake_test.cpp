// run_powershell as far as powershell.exe: a stand-in (fake_powershell.cpp), found first on PATH as the
// real one would be, writes back the raw command line it got and the script it read from it.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/install.hpp"
#include "support.hpp"
#include "tools/shell/shell_tools.hpp"
#include "util/text.hpp"

namespace velmora::tools::shell {
namespace {

namespace fs = std::filesystem;
using test::repeat;
using test::script_files;

constexpr std::string_view FIXED_START = "\"powershell.exe\" -NoProfile -NonInteractive -ExecutionPolicy Bypass ";

// What the stand-in wrote back.
struct Reply {
  std::string command_line, script;
};

Reply reply_of(const ToolResult& result) {
  EXPECT_FALSE(result.is_error) << result.text;
  const std::string marker = "\nstdout:\n";
  const std::size_t out = result.text.find(marker);
  if (out == std::string::npos) return {};
  const std::string text = result.text.substr(out + marker.size());
  const std::size_t line_end = text.find('\n');
  return {text.substr(0, line_end), line_end == std::string::npos ? "" : text.substr(line_end + 1)};
}

class PowerShellFake : public ::testing::Test {
 protected:
  const fs::path temp_folder_ = test::use_private_temp_folder();
  const test::ScopedEnv path_{"PATH", path_text(platform::executable_path().parent_path() / "fake-powershell") + ";" +
                                          get_env("PATH").value_or("")};
};

TEST_F(PowerShellFake, ShortScriptsArriveAsEncodedCommand) {
  const std::string commands[] = {
      "Write-Output \"a b\" 'два' '😀'",           // a surrogate pair in UTF-16
      "Write-Output 1\n" + repeat("ж", 7821 - 15),  // the longest that is encoded
  };
  for (const std::string& command : commands) {
    const Reply reply = reply_of(run_powershell(command));
    ASSERT_TRUE(reply.command_line.starts_with(std::string(FIXED_START) + "-EncodedCommand ")) << reply.command_line;
    const std::string base64 = reply.command_line.substr(FIXED_START.size() + 16);
    EXPECT_EQ(base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);  // one argument that needs no quotes
    EXPECT_EQ(reply.script, std::string(PS_PREFIX) + "\n" + command);  // no byte-order mark either
  }
}

TEST_F(PowerShellFake, LongScriptsArriveAsAFileThatIsRemovedAfter) {
  const std::string command = "Write-Output 'два'\n" + repeat("ж", 7822 - 19);
  ASSERT_EQ(text::length(command), 7822u);
  const std::size_t before = script_files();
  const Reply reply = reply_of(run_powershell(command));
  // The file's full path, in quotes for the blank in the folder's name.
  const std::string start = std::string(FIXED_START) + "-File \"" + path_text(temp_folder_) + "\\velmora_";
  EXPECT_TRUE(reply.command_line.starts_with(start)) << reply.command_line;
  EXPECT_TRUE(reply.command_line.ends_with(".ps1\"")) << reply.command_line;
  EXPECT_EQ(reply.script, "\xEF\xBB\xBF" + std::string(PS_PREFIX) + "\r\n" + text::replace_all(command, "\n", "\r\n"));
  EXPECT_EQ(script_files(), before);
}

}  // namespace
}  // namespace velmora::tools::shell
