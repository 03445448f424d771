#pragma once
// The web client's folder, and finding its files safely.
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::server {

// The folder that holds the web client: $VELMORA_WEB_DIR when set (a client under development), else
// "web" beside the program (the build tree and a portable install), else "../share/velmora/web"
// relative to the program (a system install).
std::filesystem::path find_web_dir();

// The program's icon: "icon.png" in the web folder (the web client's build draws it), from which the
// tray makes its icon.
std::filesystem::path app_icon_path();

// The regular file that the URL path names inside `web_dir`, or nullopt when it lies outside the
// folder, is a folder or does not exist. Backslashes count as separators; "." and ".." are resolved.
std::optional<std::filesystem::path> static_file(const std::filesystem::path& web_dir, std::string_view url_path);

// The Content-Security-Policy of the web client's files. Everything comes from the program itself;
// images also from data: and blob: (pictures chosen for a message), so that a picture in a model's
// answer cannot carry data to another host. WebSockets may go to any host only because 'self' does
// not cover ws:/wss: in every browser the phones run; with scripts from the program alone, nothing
// else opens one.
inline constexpr std::string_view WEB_CLIENT_POLICY =
    "default-src 'self'; img-src 'self' data: blob:; connect-src 'self' ws: wss:";

// The content type for a file name; ".js" is always "application/javascript".
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace velmora::server
