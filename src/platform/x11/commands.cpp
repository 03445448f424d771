#include "platform/commands.hpp"

#include <cctype>
#include <filesystem>

#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "util/env.hpp"
#include "util/files.hpp"

namespace velmora::platform {
namespace {

// "scheme:..." with a scheme of two letters or more.
bool looks_like_url(const std::string& t) {
  const auto colon = t.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = t[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return std::isalpha(static_cast<unsigned char>(t[0]));
}

}  // namespace

SystemCommand default_action(const std::string& target) {
  std::error_code error;
  if (looks_like_url(target) || std::filesystem::exists(to_path(target), error)) return Program{{"xdg-open", target}};
  return Program{{target}};
}

Program opener_fallback(const std::string& target) {
  return {{"/bin/sh", "-c", "exec xdg-open \"$1\"", "sh", target}};
}

Program interpreter_running(const std::string& command_text) { return {command_interpreter_argv(command_text)}; }

std::optional<Program> power_program(std::string_view action) {
  if (action == "sleep") return Program{{"systemctl", "suspend"}};
  if (action == "hibernate") return Program{{"systemctl", "hibernate"}};
  if (action == "shutdown") return Program{{"/bin/sh", "-c", "sleep 5 && exec systemctl poweroff"}};
  if (action == "restart") return Program{{"/bin/sh", "-c", "sleep 5 && exec systemctl reboot"}};
  if (action == "logoff")
    return Program{{"loginctl", "terminate-session", get_env_nonempty("XDG_SESSION_ID").value_or("self")}};
  return std::nullopt;
}

void lock_workstation() {
  Process::start({.argv = {"loginctl", "lock-session"}, .capture_stdout = false, .capture_stderr = false}).detach();
}

}  // namespace velmora::platform
