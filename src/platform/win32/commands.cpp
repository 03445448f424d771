#include "platform/commands.hpp"

namespace velmora::platform {

// Explorer opens documents, folders and URLs with the user's default program.
std::vector<std::string> opener_argv(const std::string& target) { return {"explorer.exe", target}; }

std::vector<std::string> opener_fallback_argv(const std::string& target) {
  return {"cmd.exe", "/d", "/c", "start", "", target};
}

std::optional<std::vector<std::string>> power_argv(std::string_view action) {
  if (action == "lock") return std::vector<std::string>{"rundll32.exe", "user32.dll,LockWorkStation"};
  if (action == "sleep") return std::vector<std::string>{"rundll32.exe", "powrprof.dll,SetSuspendState", "0,1,0"};
  if (action == "hibernate") return std::vector<std::string>{"shutdown", "/h"};
  if (action == "shutdown") return std::vector<std::string>{"shutdown", "/s", "/t", "5"};
  if (action == "restart") return std::vector<std::string>{"shutdown", "/r", "/t", "5"};
  if (action == "logoff") return std::vector<std::string>{"shutdown", "/l"};
  return std::nullopt;
}

}  // namespace velmora::platform
