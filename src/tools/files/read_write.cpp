// read_file and write_file.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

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
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return ToolResult::error("file not found: " + p);
  std::uintmax_t size = fs::file_size(file);
  std::string text = decode_text(velmora::read_file(file));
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
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  errno = 0;
  std::ofstream out(file, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  auto fail = [&](const char* what) {
    throw fs::filesystem_error(what, file, std::error_code(errno ? errno : EIO, std::generic_category()));
  };
  if (!out) fail("cannot open file for writing");
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) fail("cannot write file");
  return ToolResult((append ? "appended " : "written ") + std::to_string(text::length(content)) + " chars -> " + p);
}

}  // namespace velmora::tools::files
