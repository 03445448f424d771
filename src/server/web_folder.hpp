#pragma once
// The program's web client folder (its files are served through util/web_files.hpp).
#include <filesystem>

namespace velmora::server {

// The folder that holds the web client: $VELMORA_WEB_DIR when set (a client under development), else
// "web" beside the program (the build tree and a portable install), else "../share/velmora/web"
// relative to the program (a system install).
std::filesystem::path find_web_dir();

// The program's icon: "icon.png" in the web folder (the web client's build draws it), from which the
// tray makes its icon.
std::filesystem::path app_icon_path();

}  // namespace velmora::server
