#include "platform/files.hpp"

#include <shlobj.h>

#include <algorithm>
#include <system_error>

#include "platform/win32/wide.hpp"
#include "util/ids.hpp"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {
std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool is_folder(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(win32::system_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// FILETIME counts 100 ns steps since 1601; the system clock counts from 1970.
std::chrono::system_clock::time_point system_time(FILETIME time) {
  constexpr std::uint64_t steps_1601_to_1970 = 116444736000000000ULL;
  const std::uint64_t steps = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  const auto since_1970 = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(
      static_cast<std::int64_t>(steps - steps_1601_to_1970));
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_1970));
}
}  // namespace

fs::path home_folder() {
  if (auto profile = win32::environment_variable(L"USERPROFILE"); profile && !profile->empty()) return fs::path(*profile);
  PWSTR known = nullptr;
  fs::path home = L"C:\\";
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known))) home = fs::path(known);
  CoTaskMemFree(known);
  return home;
}

std::vector<fs::path> system_folders() {
  std::vector<fs::path> folders;
  for (const KNOWNFOLDERID& id : {FOLDERID_Windows, FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
    PWSTR known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &known))) folders.emplace_back(known);
    CoTaskMemFree(known);
  }
  return folders;
}

bool is_link(const fs::path& path) {
  // Junctions and mount points are reparse points too, which MinGW's library does not report as links.
  const DWORD attributes = GetFileAttributesW(win32::system_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

fs::path absolute_path(const fs::path& path) { return win32::full_path(path); }

std::optional<FileInfo> file_info(const fs::path& path) {
  // Opened rather than asked by name, so that a link answers for what it points to. Backup semantics
  // let a folder open; reading attributes needs no access to the content.
  win32::Handle handle(CreateFileW(win32::system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!handle || !GetFileInformationByHandle(handle.get(), &information)) return std::nullopt;
  FileInfo info;
  info.folder = information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  if (!info.folder) info.size = (std::uintmax_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  info.modified = system_time(information.ftLastWriteTime);
  return info;
}

std::vector<FolderEntry> list_folder(const fs::path& folder) {
  // Not fs::directory_iterator: MinGW's runtime opens a folder through a path buffer of 260 characters,
  // and past that lists the working folder instead, without an error.
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(win32::system_path(folder / L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({fs::path(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

void create_folders(const fs::path& folder) {
  // By the text of the full path: MinGW's std::filesystem neither takes "\\?\" paths nor knows
  // \\server\share. The missing folders are found from the deepest up, then made from the top down.
  std::wstring full = win32::full_path(folder).native();
  if (full.size() > 3 && full.back() == L'\\') full.pop_back();
  std::vector<std::wstring> missing;
  for (std::wstring at = full; !is_folder(at);) {
    missing.push_back(at);
    const std::size_t cut = at.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut <= 2) break;  // "C:\\x": the drive is there or nothing is
    at.resize(cut);
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    if (CreateDirectoryW(win32::system_path(*at).c_str(), nullptr)) continue;
    const std::error_code error = last_error();
    if (error.value() != ERROR_ALREADY_EXISTS || !is_folder(*at))
      throw fs::filesystem_error("cannot create folder", fs::path(*at), error);
  }
}

void write_file(const fs::path& path, std::string_view bytes, bool append) {
  win32::Handle file(CreateFileW(win32::system_path(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                 FILE_SHARE_READ, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
  if (!file) throw fs::filesystem_error("cannot open file for writing", path, last_error());
  if (!write_all(file.get(), bytes)) throw fs::filesystem_error("cannot write file", path, last_error());
}

fs::path create_unique_file(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                            std::string_view bytes) {
  for (int attempt = 0;; ++attempt) {
    const fs::path path = folder / to_path(std::string(prefix) + new_id(16) + std::string(suffix));
    // CREATE_NEW fails when the name exists: nothing is ever replaced.
    const std::wstring system = win32::system_path(path);
    win32::Handle file(CreateFileW(system.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100) continue;
      throw fs::filesystem_error("cannot create file", path, last_error());
    }
    const bool written = write_all(file.get(), bytes);
    const std::error_code error = last_error();
    file.reset();
    if (!written) {
      DeleteFileW(system.c_str());
      throw fs::filesystem_error("cannot write file", path, error);
    }
    return path;
  }
}

bool read_regular_file(const fs::path& path, std::size_t max_bytes, std::string& bytes) {
  bytes.clear();
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open; pipes and devices open, and are turned
  // away by their type before anything is read (a pipe would block).
  win32::Handle file(CreateFileW(win32::system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || static_cast<unsigned long long>(size.QuadPart) > max_bytes) return false;
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + done, chunk, &read, nullptr)) {
      bytes.clear();
      return false;
    }
    if (read == 0) break;  // the file shrank meanwhile
    done += read;
  }
  bytes.resize(done);
  return true;
}

}  // namespace velmora::platform
