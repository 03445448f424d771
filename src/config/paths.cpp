#include "config/paths.hpp"

#include "util/env.hpp"
#include "util/files.hpp"

namespace velmora::config {

namespace fs = std::filesystem;

namespace {
// Owner-only permissions for a folder or a regular file; anything else (links above all: they may
// point anywhere) is left as it is. Failures are ignored: the data folder's own mode guards the rest.
void make_private(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return;
  if (fs::is_directory(status)) fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
  else if (fs::is_regular_file(status))
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
}
}  // namespace

const std::filesystem::path& APP_DIR() {
  static const std::filesystem::path dir = [] {
    if (auto home = get_env_nonempty("VELMORA_HOME")) return to_path(*home);
    if (auto appdata = get_env_nonempty("APPDATA")) return to_path(*appdata) / "Velmora";
    auto user_home = get_env_nonempty("HOME");
    if (!user_home) user_home = get_env_nonempty("USERPROFILE");
    return to_path(user_home.value_or(".")) / "Velmora";
  }();
  return dir;
}

std::filesystem::path CONFIG_PATH() { return APP_DIR() / "config.json"; }
std::filesystem::path SESSIONS_DIR() { return APP_DIR() / "sessions"; }
std::filesystem::path LOG_DIR() { return APP_DIR() / "logs"; }
std::filesystem::path BIN_DIR() { return APP_DIR() / "bin"; }

void prepare_data_folder() {
  fs::create_directories(APP_DIR());
  std::error_code ec;
  fs::permissions(APP_DIR(), fs::perms::owner_all, fs::perm_options::replace, ec);  // may be a link, by choice
  make_private(CONFIG_PATH());
  for (const fs::path& folder : {SESSIONS_DIR(), LOG_DIR()}) {
    fs::create_directories(folder, ec);
    make_private(folder);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) make_private(it->path());
  }
}

}  // namespace velmora::config
