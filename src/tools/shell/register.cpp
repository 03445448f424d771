#include "tools/shell/register.hpp"

#include "tools/base/base.hpp"
#include "tools/shell/dangerous.hpp"
#include "tools/shell/shell_tools.hpp"

namespace velmora::tools {

namespace {
// run_cmd runs the system's classic interpreter: cmd.exe on Windows, /bin/sh elsewhere.
#ifdef _WIN32
constexpr const char* RUN_CMD_DESCRIPTION =
    "Run a classic cmd.exe command (for .bat files and legacy tools). Prefer run_powershell.";
constexpr const char* RUN_CMD_TITLE = "Команда cmd";
#else
constexpr const char* RUN_CMD_DESCRIPTION = "Run a command line in the POSIX shell (/bin/sh -c) and get stdout/stderr/exit code.";
constexpr const char* RUN_CMD_TITLE = "Команда оболочки";
#endif
}  // namespace

void register_shell_tools() {
  const Json text_type = {{"type", "string"}};

  tool({.name = "run_powershell",
        .description = "Run a PowerShell command/script on the PC and get stdout/stderr/exit code. Preferred way to do "
                       "anything that does not need the GUI: files, processes, installed apps (winget), network, "
                       "registry, system info, launching programs (Start-Process). Output is UTF-8. Long-running "
                       "commands: set timeout_sec.",
        .params = {param("command", text_type),
                   param("timeout_sec", {{"type", "integer"}, {"description", "default 60"}}, shell::DEFAULT_TIMEOUT),
                   param("cwd", {{"type", "string"}, {"description", "working directory"}}, nullptr)},
        .func =
            [](const Args& a) {
              return shell::run_powershell(a.text("command"), a.integer("timeout_sec"), a.text_or("cwd", ""));
            },
        .risk = 2,
        .assess = [](const Json& args) { return shell::assess_command(args, shell::powershell_dialect()); },
        .title = "PowerShell"});

  tool({.name = "run_cmd",
        .description = RUN_CMD_DESCRIPTION,
        .params = {param("command", text_type), param("timeout_sec", {{"type", "integer"}}, shell::DEFAULT_TIMEOUT),
                   param("cwd", text_type, nullptr)},
        .func =
            [](const Args& a) { return shell::run_cmd(a.text("command"), a.integer("timeout_sec"), a.text_or("cwd", "")); },
        .risk = 2,
        .assess = [](const Json& args) { return shell::assess_command(args, shell::command_interpreter_dialect()); },
        .title = RUN_CMD_TITLE});
}

}  // namespace velmora::tools
