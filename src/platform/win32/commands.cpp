#include "platform/commands.hpp"

#include <stdexcept>

#include "platform/win32/wide.hpp"
#include "util/env.hpp"
#include "util/shell_quote.hpp"

namespace velmora::platform {

SystemCommand default_action(const std::string& target) { return ShellOpen{target}; }

// cmd.exe reads its command line itself (the process layer passes its arguments as they are): the
// empty window title of "start" and the target each stand in double quotes.
Program opener_fallback(const std::string& target) { return {{"cmd", "/c", "start", "\"\"", quote_for_cmd(target)}}; }

// /c drops the first and the last double quote of the rest of the line and runs what is between.
Program interpreter_running(const std::string& command_text) {
  return {{get_env_nonempty("COMSPEC").value_or("cmd.exe"), "/c", "\"" + command_text + "\""}};
}

std::optional<Program> power_program(std::string_view action) {
  if (action == "sleep") return Program{{"rundll32.exe", "powrprof.dll,SetSuspendState", "0,1,0"}};
  if (action == "hibernate") return Program{{"shutdown", "/h"}};
  if (action == "shutdown") return Program{{"shutdown", "/s", "/t", "5"}};
  if (action == "restart") return Program{{"shutdown", "/r", "/t", "5"}};
  if (action == "logoff") return Program{{"shutdown", "/l"}};
  return std::nullopt;
}

void lock_workstation() {
  if (!LockWorkStation()) throw std::runtime_error(win32::error_text(GetLastError()));
}

}  // namespace velmora::platform
