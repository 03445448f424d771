#include "platform/commands.hpp"

#include "util/env.hpp"

namespace velmora::platform {

std::vector<std::string> opener_argv(const std::string& target) { return {"xdg-open", target}; }

std::vector<std::string> opener_fallback_argv(const std::string& target) {
  return {"/bin/sh", "-c", "exec xdg-open \"$1\"", "sh", target};
}

std::optional<std::vector<std::string>> power_argv(std::string_view action) {
  if (action == "lock") return std::vector<std::string>{"loginctl", "lock-session"};
  if (action == "sleep") return std::vector<std::string>{"systemctl", "suspend"};
  if (action == "hibernate") return std::vector<std::string>{"systemctl", "hibernate"};
  if (action == "shutdown") return std::vector<std::string>{"/bin/sh", "-c", "sleep 5 && exec systemctl poweroff"};
  if (action == "restart") return std::vector<std::string>{"/bin/sh", "-c", "sleep 5 && exec systemctl reboot"};
  if (action == "logoff")
    return std::vector<std::string>{"loginctl", "terminate-session", get_env_nonempty("XDG_SESSION_ID").value_or("self")};
  return std::nullopt;
}

}  // namespace velmora::platform
