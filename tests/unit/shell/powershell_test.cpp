#include <gtest/gtest.h>

#include <filesystem>

#include "support.hpp"
#include "tools/shell/shell_tools.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::tools::shell {
namespace {

namespace fs = std::filesystem;
using test::repeat;
using test::script_files;

#ifdef _WIN32
constexpr std::string_view POWER_SHELL = "powershell.exe";
#else
constexpr std::string_view POWER_SHELL = "pwsh";  // PowerShell 7
#endif

std::string utf16le_to_utf8(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  std::u32string points;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00) u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
    points += u;
  }
  return text::to_utf8(points);
}

TEST(PowerShell, PrefixIsExact) {
  EXPECT_EQ(text::length(PS_PREFIX), 177u);
  EXPECT_TRUE(PS_PREFIX.ends_with("$ProgressPreference='SilentlyContinue'; "));
}

TEST(PowerShell, ShortScriptsGoEncoded) {
  // 177 + line feed + 7821 = 7999 code points (the Cyrillic letters take two bytes each).
  std::string command = "Write-Output '😀' # " + repeat("ж", 7821 - 19);
  ASSERT_EQ(text::length(command), 7821u);
  PowerShellLaunch launch(command);
  const std::vector<std::string>& argv = launch.argv();
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end() - 1),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand"}));
  EXPECT_EQ(argv[0], POWER_SHELL);
  EXPECT_TRUE(launch.script_file().empty());
  auto bytes = base64::decode(argv.back());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(0, 4), std::string("[\0C\0", 4));  // UTF-16LE without byte-order mark
  EXPECT_EQ(utf16le_to_utf8(*bytes), std::string(PS_PREFIX) + "\n" + command);
}

TEST(PowerShell, LongScriptsGoThroughATemporaryFile) {
  std::string command = "Write-Output 1\n" + repeat("ж", 7822 - 15);
  ASSERT_EQ(text::length(command), 7822u);
  fs::path file;
  {
    PowerShellLaunch launch(command);
    file = launch.script_file();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file, fs::temp_directory_path() / file.filename());  // the folder's name may end in a separator
    EXPECT_TRUE(path_text(file.filename()).starts_with("velmora_"));
    EXPECT_EQ(file.extension(), ".ps1");
    EXPECT_EQ(std::vector<std::string>(launch.argv().end() - 2, launch.argv().end()),
              (std::vector<std::string>{"-File", path_text(file)}));
    EXPECT_EQ(velmora::read_file(file),
              "\xEF\xBB\xBF" + std::string(PS_PREFIX) + "\r\nWrite-Output 1\r\n" + repeat("ж", 7822 - 15));
    EXPECT_NE(PowerShellLaunch(command).script_file(), file);  // each call gets its own file
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST(PowerShell, MissingPowerShellIsNotFound) {
  test::use_private_temp_folder();
  const test::TempDir empty;
  const test::ScopedEnv path("PATH", empty.text());  // no PowerShell on the search path
  std::size_t before = script_files();
  for (const std::string& command : {std::string("Get-Date"), repeat("x", 9000)}) {
    ToolResult result = run_powershell(command);
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.text, test::not_found_text(POWER_SHELL));
  }
  EXPECT_EQ(script_files(), before);  // the long script's file is gone again
}

}  // namespace
}  // namespace velmora::tools::shell
