// run_powershell: the script as -EncodedCommand, or as a temporary file when it is long.
#include <system_error>

#include "platform/files.hpp"
#include "platform/shell.hpp"
#include "tools/shell/shell_tools.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace velmora::tools::shell {

namespace fs = std::filesystem;

const std::string_view PS_PREFIX =
    "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8; $OutputEncoding=[System.Text.Encoding]::UTF8; "
    "$ErrorActionPreference='Continue'; $ProgressPreference='SilentlyContinue'; ";

namespace {
std::string utf16le(std::string_view utf8) {
  std::string out;
  auto unit = [&](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (char32_t point : text::to_u32(utf8)) {
    if (point < 0x10000) {
      unit(point);
    } else {
      point -= 0x10000;
      unit(0xD800 | (point >> 10));
      unit(0xDC00 | (point & 0x3FF));
    }
  }
  return out;
}
}  // namespace

PowerShellLaunch::PowerShellLaunch(std::string_view command)
    : argv_{platform::powershell_program(), "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass"} {
  std::string script = std::string(PS_PREFIX) + "\n" + std::string(command);
  if (text::length(script) < ENCODED_SCRIPT_LIMIT) {
    argv_.insert(argv_.end(), {"-EncodedCommand", base64::encode(utf16le(script))});
    return;
  }
  std::string bytes = "\xEF\xBB\xBF" + text::replace_all(script, "\n", "\r\n");
  script_file_ = platform::create_unique_file(fs::temp_directory_path(), "velmora_", ".ps1", bytes);
  std::u8string path = script_file_.u8string();
  argv_.insert(argv_.end(), {"-File", std::string(path.begin(), path.end())});
}

PowerShellLaunch::~PowerShellLaunch() {
  if (script_file_.empty()) return;
  std::error_code ignored;
  fs::remove(script_file_, ignored);
}

ToolResult run_powershell(std::string_view command, std::int64_t timeout_sec, std::string_view cwd) {
  PowerShellLaunch launch(command);
  return run_command(launch.argv(), timeout_sec, cwd);
}

}  // namespace velmora::tools::shell
