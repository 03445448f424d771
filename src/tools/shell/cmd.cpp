// run_cmd: one command line in the classic interpreter.
#include "platform/shell.hpp"
#include "tools/shell/shell_tools.hpp"

namespace velmora::tools::shell {

ToolResult run_cmd(std::string_view command, std::int64_t timeout_sec, std::string_view cwd) {
  return run_command(platform::command_interpreter_argv(command), timeout_sec, cwd);
}

}  // namespace velmora::tools::shell
