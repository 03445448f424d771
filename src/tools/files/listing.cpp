// list_dir: a folder or its tree, sorted by code point, with sizes and local dates.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/files.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/name_pattern.hpp"
#include "tools/files/paths.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velmora::tools::files {

namespace fs = std::filesystem;

namespace {
// 1234567 -> "   1,234,567": groups of three digits, right-aligned in twelve characters.
std::string size_column(std::uintmax_t size) {
  std::string digits = std::to_string(size), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out.size() < 12 ? std::string(12 - out.size(), ' ') + out : out;
}

std::string local_minute(std::chrono::system_clock::time_point time) {
  return format_local(std::chrono::duration<double>(time.time_since_epoch()).count(), "%Y-%m-%d %H:%M");
}

struct Folder {
  std::vector<std::string> folders, files;  // names, sorted by code point
  std::vector<bool> links;                  // which folders are symbolic links (listed, never entered)
};

// Unreadable folders read as empty. Symbolic links count as what they point to.
Folder read_folder(const fs::path& path) {
  std::vector<std::pair<std::string, bool>> folders;
  Folder folder;
  for (platform::FolderEntry& entry : platform::list_folder(path)) {
    std::string name = path_text(entry.name);
    if (entry.folder) {
      folders.emplace_back(std::move(name), entry.link);
    } else {
      folder.files.push_back(std::move(name));
    }
  }
  // UTF-8 bytes sort in code-point order.
  std::sort(folders.begin(), folders.end());
  std::sort(folder.files.begin(), folder.files.end());
  for (auto& [name, link] : folders) {
    folder.folders.push_back(std::move(name));
    folder.links.push_back(link);
  }
  return folder;
}

class Lister {
 public:
  Lister(std::string_view pattern, bool recursive) : recursive_(recursive) {
    if (!pattern.empty()) pattern_.emplace(pattern);
  }

  // Adds the lines of `path` (and below it when recursive); false once the file limit is reached.
  bool walk(const fs::path& path, const std::string& relative) {
    Folder folder = read_folder(path);
    if (!recursive_ && relative.empty()) {
      for (const std::string& name : folder.folders) lines_.push_back("[DIR]  " + name);
    }
    for (const std::string& name : folder.files) {
      if (pattern_ && !pattern_->matches(name)) continue;
      auto info = platform::file_info(path / to_path(name));
      if (!info) continue;
      lines_.push_back(size_column(info->size) + "  " + local_minute(info->modified) + "  " + relative + name);
      if (++count_ == LIST_LIMIT) {
        lines_.push_back("... (limit 500 reached)");
        return false;
      }
    }
    if (recursive_) {
      for (std::size_t i = 0; i < folder.folders.size(); ++i) {
        if (folder.links[i]) continue;
        const std::string& name = folder.folders[i];
        if (!walk(path / to_path(name), relative + name + static_cast<char>(fs::path::preferred_separator)))
          return false;
      }
    }
    return true;
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  bool recursive_;
  std::optional<NamePattern> pattern_;
  std::vector<std::string> lines_;
  std::size_t count_ = 0;
};
}  // namespace

ToolResult list_dir(std::string_view path, std::string_view pattern, bool recursive) {
  std::string p = expand_path(path);
  auto info = platform::file_info(to_path(p));
  if (!info || !info->folder) return ToolResult("not a directory: " + p);
  Lister lister(pattern, recursive);
  lister.walk(to_path(p), "");
  std::string out = p + "\n";
  if (lister.lines().empty()) return ToolResult(out + "(empty)");
  for (std::size_t i = 0; i < lister.lines().size(); ++i) {
    if (i) out += '\n';
    out += lister.lines()[i];
  }
  return ToolResult(text::sanitize_utf8(out));
}

}  // namespace velmora::tools::files
