#include "config/paths.hpp"

#include "util/env.hpp"

namespace velmora::config {

const std::filesystem::path& APP_DIR() {
  static const std::filesystem::path dir = [] {
    if (auto home = get_env_nonempty("VELMORA_HOME")) return std::filesystem::path(*home);
    if (auto appdata = get_env_nonempty("APPDATA")) return std::filesystem::path(*appdata) / "Velmora";
    auto user_home = get_env_nonempty("HOME");
    if (!user_home) user_home = get_env_nonempty("USERPROFILE");
    return std::filesystem::path(user_home.value_or(".")) / "Velmora";
  }();
  return dir;
}

std::filesystem::path CONFIG_PATH() { return APP_DIR() / "config.json"; }
std::filesystem::path SESSIONS_DIR() { return APP_DIR() / "sessions"; }
std::filesystem::path LOG_DIR() { return APP_DIR() / "logs"; }
std::filesystem::path BIN_DIR() { return APP_DIR() / "bin"; }

}  // namespace velmora::config
