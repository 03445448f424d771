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
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

fs::path create_unique_file(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                            std::string_view bytes) {
  for (int attempt = 0;; ++attempt) {
    const fs::path path = folder / to_path(std::string(prefix) + new_id(16) + std::string(suffix));
    // CREATE_NEW fails when the name exists: nothing is ever replaced.
    win32::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100) continue;
      throw fs::filesystem_error("cannot create file", path, last_error());
    }
    const bool written = write_all(file.get(), bytes);
    const std::error_code error = last_error();
    file.reset();
    if (!written) {
      DeleteFileW(path.c_str());
      throw fs::filesystem_error("cannot write file", path, error);
    }
    return path;
  }
}

bool read_regular_file(const fs::path& path, std::size_t max_bytes, std::string& bytes) {
  bytes.clear();
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open; pipes and devices open, and are turned
  // away by their type before anything is read (a pipe would block).
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
