#include "server/web_folder.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "platform/install.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::server {

namespace fs = std::filesystem;

fs::path find_web_dir() {
  if (auto dir = get_env_nonempty("VELMORA_WEB_DIR")) return fs::absolute(*dir);
  fs::path exe_dir = platform::executable_path().parent_path();
  for (fs::path candidate : {exe_dir / "web", exe_dir / ".." / "share" / "velmora" / "web"}) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return fs::weakly_canonical(candidate, ec);
  }
  return exe_dir / "web";
}

fs::path app_icon_path() { return find_web_dir() / "icon.png"; }

std::optional<fs::path> static_file(const fs::path& web_dir, std::string_view url_path) {
  std::string rest(url_path.starts_with('/') ? url_path.substr(1) : url_path);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  fs::path root = fs::absolute(web_dir).lexically_normal();
  fs::path target = (root / to_path(rest)).lexically_normal();
  std::string root_text = path_text(root);
  if (!root_text.empty() && root_text.back() == fs::path::preferred_separator) root_text.pop_back();
  std::string target_text = path_text(target);
  // Strictly inside: the folder's path followed by a separator (the folder itself does not count).
  if (!target_text.starts_with(root_text + static_cast<char>(fs::path::preferred_separator))) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return std::nullopt;
  // A link inside the folder must not lead out of it.
  fs::path real = fs::canonical(target, ec);
  fs::path real_root = fs::canonical(root, ec);
  if (ec || !path_text(real).starts_with(path_text(real_root) + static_cast<char>(fs::path::preferred_separator)))
    return std::nullopt;
  return target;
}

std::string_view content_type_for(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "application/javascript"},
      {".mjs", "application/javascript"}, {".css", "text/css"},    {".json", "application/json"},
      {".map", "application/json"}, {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},         {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"}, {".webp", "image/webp"}, {".woff", "font/woff"},
      {".woff2", "font/woff2"},     {".ttf", "font/ttf"},          {".txt", "text/plain"},
      {".webmanifest", "application/manifest+json"}, {".wasm", "application/wasm"},
      {".apk", "application/vnd.android.package-archive"}, {".xml", "application/xml"},
  }};
  std::string extension = text::to_lower(path_text(file.extension()));
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return type;
  return "application/octet-stream";
}

}  // namespace velmora::server
