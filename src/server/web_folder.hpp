#pragma once
// The web client's folder and the answers for its static files.
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::server {

// The folder that holds the web client: $VELMORA_WEB_DIR when set (a client under development), else
// "web" beside the program (the build tree and a portable install), else "../share/velmora/web"
// relative to the program (a system install).
std::filesystem::path find_web_dir();

// The regular file that the URL path names inside `web_dir`, or nullopt when it lies outside the
// folder, is a folder or does not exist. Backslashes count as separators; "." and ".." are resolved.
std::optional<std::filesystem::path> static_file(const std::filesystem::path& web_dir, std::string_view url_path);

// The content type for a file name; ".js" is always "application/javascript".
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace velmora::server
