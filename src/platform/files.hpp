#pragma once
// The user's folders and files that must be created in a way only the operating system can promise, and
// the file operations of the file tools. Paths of any length work, also on Windows past its classic
// limit of 260 characters.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// The signed-in user's home folder ("~").
std::filesystem::path home_folder();

// The operating system's own folders as the system names them: on Windows the Windows folder and both
// program folders (on another drive where Windows is installed there); none on Linux.
std::vector<std::filesystem::path> system_folders();

// Whether `path` is itself a link (a symbolic link, or on Windows any reparse point: junctions and
// mount points included), which a walk of the folders must not follow.
bool is_link(const std::filesystem::path& path);

// `path` made absolute against the working folder, "." and ".." resolved as the system resolves them
// (on Windows: "/" made "\\", and \\server\share paths kept).
std::filesystem::path absolute_path(const std::filesystem::path& path);

// What is at a path, links followed.
struct FileInfo {
  bool folder = false;
  std::uintmax_t size = 0;  // bytes; 0 for a folder
  std::chrono::system_clock::time_point modified;
};

// What is at `path`; nullopt when nothing is there or it cannot be reached.
std::optional<FileInfo> file_info(const std::filesystem::path& path);

struct FolderEntry {
  std::filesystem::path name;
  bool folder = false;  // a folder, or a link to one
  bool link = false;    // as is_link says: to be listed, never entered
};

// The entries of `folder` in the system's order, without "." and ".."; none when it cannot be read.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder);

// Creates `folder` and the parents it lacks. Throws std::filesystem::filesystem_error.
void create_folders(const std::filesystem::path& folder);

// Replaces the content of the file at `path` with `bytes`, or adds them at its end, creating it when it
// is missing. Throws std::filesystem::filesystem_error.
void write_file(const std::filesystem::path& path, std::string_view bytes, bool append);

// Creates a new file with a unique name "{prefix}{random}{suffix}" in `folder`, never replacing an
// existing file, writes `bytes` into it and returns its path. Throws std::filesystem::filesystem_error;
// nothing is left behind on failure.
std::filesystem::path create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                                         std::string_view suffix, std::string_view bytes);

// Reads a whole regular file into `bytes` (reusing its memory) for scanning many files fast. False,
// with `bytes` empty, when the file cannot be opened or read, is no regular file (a pipe would block),
// or holds more than `max_bytes` bytes.
bool read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& bytes);

}  // namespace velmora::platform
