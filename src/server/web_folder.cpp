#include "server/web_folder.hpp"

#include "platform/install.hpp"
#include "util/env.hpp"
#include "util/web_files.hpp"

namespace velmora::server {

namespace fs = std::filesystem;

fs::path find_web_dir() {
  if (auto dir = get_env_nonempty("VELMORA_WEB_DIR")) return fs::absolute(*dir);
  fs::path program = platform::executable_path();
  if (auto installed = web::web_folder_beside(program, "velmora")) return *installed;
  return program.parent_path() / "web";
}

fs::path app_icon_path() { return find_web_dir() / "icon.png"; }

}  // namespace velmora::server
