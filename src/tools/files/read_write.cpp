// read_file and write_file.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/files.hpp"
#include "tools/files/decode.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/paths.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::tools::files {

namespace fs = std::filesystem;

ToolResult read_file(std::string_view path, std::int64_t offset, std::int64_t limit) {
  std::string p = expand_path(path);
  fs::path file = to_path(p);
  auto info = platform::file_info(file);
  if (!info || info->folder) return ToolResult::error("file not found: " + p);
  std::string bytes;
  if (!platform::read_regular_file(file, std::numeric_limits<std::size_t>::max(), bytes))
    throw fs::filesystem_error("cannot read file", file, std::make_error_code(std::errc::io_error));
  std::uintmax_t size = bytes.size();
  std::string text = decode_text(bytes);
  if (text::head(text, NUL_WINDOW).find('\0') != std::string::npos)
    return ToolResult::error(p + ": binary file, " + std::to_string(size) + " bytes");

  std::uint64_t chars = text::length(text);
  std::uint64_t off = static_cast<std::uint64_t>(std::max<std::int64_t>(0, offset));
  std::uint64_t lim = static_cast<std::uint64_t>(std::clamp(limit, READ_MIN_LIMIT, READ_MAX_LIMIT));
  std::string slice = off < chars ? text::slice(text, off, lim) : std::string();
  std::uint64_t end = off + std::min(lim, off < chars ? chars - off : 0);
  std::string header = "[" + p + "] " + std::to_string(size) + " bytes, " + std::to_string(chars) +
                       " chars; showing " + std::to_string(off) + ".." + std::to_string(end);
  if (off + lim < chars) header += " (more: use offset=" + std::to_string(off + lim) + ")";
  return ToolResult(header + "\n" + slice);
}

ToolResult write_file(std::string_view path, std::string_view content, bool append) {
  std::string p = expand_path(path);
  fs::path file = to_path(p);
  if (file.has_parent_path()) platform::create_folders(file.parent_path());
  platform::write_file(file, content, append);
  return ToolResult((append ? "appended " : "written ") + std::to_string(text::length(content)) + " chars -> " + p);
}

}  // namespace velmora::tools::files
