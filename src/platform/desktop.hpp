#pragma once
// Desktop integration that the shell needs: the default browser and the program window.
#include <optional>
#include <string>

namespace velmora::platform {

// Opens a URL or a file with the desktop's default handler without waiting for it. False when it could not
// start. The target is visible to every local user while the handler runs: never put a secret into it.
bool open_url(const std::string& target);

// Why the embedded browser window cannot be made here, or nullopt when it can.
std::optional<std::string> window_unavailable_reason();

}  // namespace velmora::platform
