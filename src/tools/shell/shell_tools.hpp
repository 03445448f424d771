#pragma once
// The two shell tools as plain functions, and the pieces they are built from.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/base/result.hpp"

namespace velmora::tools::shell {

inline constexpr std::int64_t DEFAULT_TIMEOUT = 60;
inline constexpr std::int64_t MAX_TIMEOUT = 900;
// Scripts this long (code points) or longer go through a temporary file instead of -EncodedCommand.
inline constexpr std::size_t ENCODED_SCRIPT_LIMIT = 8000;

// Put before every PowerShell script: UTF-8 output and piping, errors that continue, no progress.
extern const std::string_view PS_PREFIX;

// Runs `argv` (time-out clamped to 1..900 s, working folder when not empty) and gives the result text:
// exit code, time and output; the time-out; or "not found". Other failures to start throw.
ToolResult run_command(const std::vector<std::string>& argv, std::int64_t timeout_sec, std::string_view cwd);

// How one PowerShell script is started. A script file is deleted, whatever happens, with this object.
class PowerShellLaunch {
 public:
  // PS_PREFIX, a line feed and the command; below ENCODED_SCRIPT_LIMIT code points as -EncodedCommand
  // (UTF-16LE in Base64), else as -File of a new "velmora_*.ps1" in the temporary folder (UTF-8 with
  // byte-order mark, CR LF line ends).
  explicit PowerShellLaunch(std::string_view command);
  ~PowerShellLaunch();
  PowerShellLaunch(const PowerShellLaunch&) = delete;
  PowerShellLaunch& operator=(const PowerShellLaunch&) = delete;

  const std::vector<std::string>& argv() const { return argv_; }
  const std::filesystem::path& script_file() const { return script_file_; }  // empty when encoded

 private:
  std::vector<std::string> argv_;
  std::filesystem::path script_file_;
};

ToolResult run_powershell(std::string_view command, std::int64_t timeout_sec = DEFAULT_TIMEOUT,
                          std::string_view cwd = {});
ToolResult run_cmd(std::string_view command, std::int64_t timeout_sec = DEFAULT_TIMEOUT, std::string_view cwd = {});

}  // namespace velmora::tools::shell
