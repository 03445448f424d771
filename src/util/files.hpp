#pragma once
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// UTF-8 text <-> file-system paths, the same on every platform. Never build a path from a std::string
// directly: Windows' C++ library reads it in the ANSI code page, not as UTF-8.
std::filesystem::path to_path(std::string_view utf8);
std::string path_text(const std::filesystem::path& path);

// Writes `bytes` to a sibling named like `target` with `suffix` appended, flushes it to the disk and
// moves it over `target` in one step, so that a crash leaves either the old or the new file whole.
// The new file is readable and writable by its owner alone (it may hold secrets). Creates missing
// parent folders. Throws std::filesystem::filesystem_error on failure, leaving no sibling.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                       std::string_view suffix = ".tmp");

// Opens `path` for binary writing, appending or truncating; a file it creates is readable and writable
// by its owner alone, and the handle is not inherited by child processes. Null with errno on failure.
std::FILE* open_private_file(const std::filesystem::path& path, bool append);

// The whole file as bytes; throws std::filesystem::filesystem_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace velmora
