#include "tools/files/paths.hpp"

#include <algorithm>

#include "platform/files.hpp"
#include "util/env.hpp"
#include "util/text.hpp"

namespace velmora::tools::files {

namespace fs = std::filesystem;

namespace {
bool is_separator(char c) { return c == '/' || c == static_cast<char>(fs::path::preferred_separator); }
}  // namespace

std::string expand_path(std::string_view raw) {
  std::string text = text::trim(raw);
  std::size_t begin = text.find_first_not_of('"');
  text = begin == std::string::npos ? std::string() : text.substr(begin, text.find_last_not_of('"') - begin + 1);
  if (!text.empty() && text[0] == '~' && (text.size() == 1 || is_separator(text[1])))
    text = path_text(platform::home_folder()) + text.substr(1);
  text = expand_vars(text);

  fs::path path = text.empty() ? fs::current_path() : platform::absolute_path(to_path(text));
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // "a/b/" -> "a/b"
  return path_text(path.make_preferred());
}

std::vector<std::string> system_folders(const std::vector<fs::path>& known_to_the_system) {
  std::vector<std::string> folders = {text::to_lower(get_env("SystemRoot").value_or("C:\\Windows")),
                                      "c:\\program files", "c:\\program files (x86)"};
  // The fixed texts miss the program folders of a Windows installed on another drive.
  for (const fs::path& folder : known_to_the_system) {
    std::string known = text::to_lower(path_text(folder));
    if (!known.empty() && std::ranges::find(folders, known) == folders.end()) folders.push_back(std::move(known));
  }
  return folders;
}

}  // namespace velmora::tools::files
