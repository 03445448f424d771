#pragma once
// Desktop integration that the shell needs: the default browser (the program's window:
// program_window.hpp; the tray: tray_icon.hpp).
#include <string>

namespace velmora::platform {

// Opens a URL or a file with the desktop's default handler without waiting for it. False when it could not
// start. The target is visible to every local user while the handler runs: never put a secret into it.
bool open_url(const std::string& target);

}  // namespace velmora::platform
