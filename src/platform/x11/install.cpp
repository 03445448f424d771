#include "platform/install.hpp"

#include <stdexcept>

#include "util/env.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {
// The XDG autostart entry that desktop sessions read at sign-in.
fs::path autostart_entry() {
  fs::path config = get_env_nonempty("XDG_CONFIG_HOME").value_or(get_env("HOME").value_or(".") + "/.config");
  return config / "autostart" / "velmora.desktop";
}
}  // namespace

fs::path executable_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::absolute("velmora") : self;
}

const char* autostart_label() { return "Запускать при входе в систему"; }

bool autostart_enabled() {
  std::error_code ec;
  return fs::exists(autostart_entry(), ec);
}

void set_autostart(bool enabled) {
  fs::path entry = autostart_entry();
  try {
    if (!enabled) {
      fs::remove(entry);
      return;
    }
    // The path is quoted as the desktop entry format asks, with its own characters escaped.
    std::string exec;
    for (char c : executable_path().string()) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
      exec += c;
    }
    write_file_atomic(entry,
                      "[Desktop Entry]\nType=Application\nName=Velmora AI\nExec=\"" + exec +
                          "\" --minimized\nX-GNOME-Autostart-enabled=true\n");
  } catch (const fs::filesystem_error& e) {
    throw std::runtime_error(std::string("не удалось изменить автозапуск: ") + e.what());
  }
}

// Desktop Linux has no one firewall to ask: the status shows none, and allowing reports that.
std::optional<bool> firewall_rule_exists() { return std::nullopt; }

bool allow_firewall(int port) {
  log::info("velmora.server", "firewall rule for port " + std::to_string(port) + " not added: no firewall to configure");
  return false;
}

}  // namespace velmora::platform
