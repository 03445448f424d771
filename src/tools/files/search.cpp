// search_files: a walk in the file system's own order, by name pattern and by lines of text.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/files.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/line_search.hpp"
#include "tools/files/name_pattern.hpp"
#include "tools/files/paths.hpp"
#include "util/text.hpp"

namespace velmora::tools::files {

namespace fs = std::filesystem;

namespace {
// The name is lowered first, so "Node_Modules" and ".GIT" are skipped too. run asks this of
// subfolders, not of the root, so a search started inside node_modules still walks it.
bool skipped_folder(std::string_view name) {
  std::string lower = lower_name(name);
  return lower == "node_modules" || lower == ".git" || lower == "__pycache__" || lower == "$recycle.bin";
}

// Strict UTF-8 (no overlong forms, surrogates or points past U+10FFFF), eight ASCII bytes at a time.
bool valid_utf8(std::string_view s) {
  // The bytes are read as unsigned, since the range tests below compare values above 0x7F, which a
  // signed char would hold as negative numbers.
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, b + i, 8);
      // The mask picks the top bit of each of the eight bytes; zero means all of them are ASCII.
      // memcpy lets the word start at any address. The last bytes, fewer than eight, take the
      // slower path.
      if (!(word & 0x8080808080808080ULL)) {
        i += 8;
        continue;
      }
    }
    unsigned char c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      // The narrowed second byte rejects what the lead byte alone lets through: E0 80 80 is
      // overlong, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before any byte past the end is read:
    // E2 82 gives 0 + 2 >= 2.
    if (i + extra >= n || b[i + 1] < low || b[i + 1] > high) return false;
    for (std::size_t k = 2; k <= extra; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string join_path(const std::string& folder, std::string_view name) {
  std::string out = folder;
  char separator = static_cast<char>(fs::path::preferred_separator);
  if (out.empty() || (out.back() != separator && out.back() != '/')) out += separator;
  out.append(name);
  return out;
}

class Search {
 public:
  // An empty pattern or text leaves its optional unset. Without names_ every file name passes;
  // without lines_ the search lists files and does not open them.
  Search(std::string_view name_pattern, std::string_view text, std::int64_t max_results)
      : max_results_(max_results) {
    if (!name_pattern.empty()) names_.emplace(name_pattern);
    if (!text.empty()) lines_.emplace(text);
  }

  ToolResult run(const std::string& root) {
    // Depth first and top-down: a folder's files before its subfolders, each subfolder's tree whole.
    std::vector<std::pair<fs::path, std::string>> pending{{to_path(root), root}};
    // pending is a stack. Each entry pairs the path used for access with the text shown in
    // results, which grows from the root's text through join_path.
    while (!pending.empty()) {
      auto [folder, folder_text] = std::move(pending.back());
      pending.pop_back();
      std::vector<std::pair<fs::path, std::string>> subfolders;
      std::vector<fs::path> files;
      for (const platform::FolderEntry& entry : platform::list_folder(folder)) {
        if (!entry.folder) {
          files.push_back(folder / entry.name);
          continue;
        }
        std::string name = path_text(entry.name);
        // Links to folders are not entered, so that a loop of links cannot trap the walk.
        if (!skipped_folder(name) && !entry.link) subfolders.emplace_back(folder / entry.name, join_path(folder_text, name));
      }
      for (const fs::path& file : files) {
        if (auto done = visit(file, folder_text)) return *done;
      }
      // Pushed in reverse, so that the first subfolder listed is on top: a and b go in as b, a,
      // and a is popped next.
      std::move(subfolders.rbegin(), subfolders.rend(), std::back_inserter(pending));
    }
    return finish(false);
  }

 private:
  // The result when the search ends at this file.
  std::optional<ToolResult> visit(const fs::path& file, const std::string& folder_text) {
    std::string name = path_text(file.filename());
    if (names_ && !names_->matches(name)) return std::nullopt;
    // Counted once the name matches and before the file is read, so binary and unreadable files
    // are part of the total.
    ++scanned_;
    std::string path = join_path(folder_text, name);
    if (!lines_) {
      hits_.push_back(std::move(path));
    } else {
      if (!platform::read_regular_file(file, SEARCH_MAX_FILE_BYTES, buffer_)) return std::nullopt;
      // A NUL byte within the first NUL_WINDOW bytes marks the file as binary, and its text is not
      // searched.
      if (std::memchr(buffer_.data(), 0, std::min(buffer_.size(), NUL_WINDOW))) return std::nullopt;
      std::string_view content = buffer_;
      std::string repaired;
      // content may come to view repaired, so repaired is declared outside the if and has to
      // outlive the search below.
      if (!valid_utf8(content)) content = repaired = text::sanitize_utf8(content);
      // One hit per file, its first matching line, written as "path:12: text".
      if (auto hit = lines_->first(content)) {
        hits_.push_back(path + ":" + std::to_string(hit->number) + ": " +
                        text::head(text::trim(hit->line), SNIPPET_LENGTH));
      }
    }
    // The comparison is signed, so with a limit of zero or less the first file that gets this far
    // ends the walk, hit or not.
    if (static_cast<std::int64_t>(hits_.size()) >= max_results_) return finish(true);
    if (scanned_ > SEARCH_SCAN_CAP) return finish(false);
    return std::nullopt;
  }

  // limited adds the "(limit)" mark. A walk stopped by SEARCH_SCAN_CAP passes false and reports
  // like a finished one.
  ToolResult finish(bool limited) const {
    std::string out = "scanned " + std::to_string(scanned_) + " files, " + std::to_string(hits_.size()) + " hits" +
                      (limited ? " (limit)" : "") + "\n";
    if (hits_.empty() && !limited) return ToolResult(out + "(nothing found)");
    for (std::size_t i = 0; i < hits_.size(); ++i) {
      if (i) out += '\n';
      out += hits_[i];
    }
    // File names were joined in without a check, so the whole report is sanitized here.
    return ToolResult(text::sanitize_utf8(out));
  }

  std::optional<NamePattern> names_;
  std::optional<LineSearch> lines_;
  std::int64_t max_results_;
  std::size_t scanned_ = 0;
  std::vector<std::string> hits_;
  std::string buffer_;
};
}  // namespace

// Each call builds its own Search, so counts, hits and the file buffer start empty.
ToolResult search_files(std::string_view path, std::string_view name_pattern, std::string_view text,
                        std::int64_t max_results) {
  return Search(name_pattern, text, max_results).run(expand_path(path));
}

}  // namespace velmora::tools::files
