#include "platform/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "util/env.hpp"
#include "util/ids.hpp"

namespace velmora::platform {

namespace fs = std::filesystem;

fs::path home_folder() {
  if (auto home = get_env("HOME")) return fs::path(*home);
  char buffer[4096];
  passwd entry{}, *found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) return fs::path(entry.pw_dir);
  return fs::path("/");
}

std::vector<fs::path> system_folders() { return {}; }

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

fs::path absolute_path(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

std::optional<FileInfo> file_info(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  FileInfo info;
  info.folder = fs::is_directory(status);
  if (!info.folder) {
    info.size = fs::file_size(path, ec);  // fails for what is no regular file (a pipe, a socket)
    if (ec) return std::nullopt;
  }
  const fs::file_time_type modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  info.modified = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(modified));
  return info;
}

std::vector<FolderEntry> list_folder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    entries.push_back({it->path().filename(), it->is_directory(type_ec), it->is_symlink(type_ec)});
  }
  return entries;
}

void create_folders(const fs::path& folder) { fs::create_directories(folder); }

void write_file(const fs::path& path, std::string_view bytes, bool append) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  auto fail = [&](const char* what) {
    throw fs::filesystem_error(what, path, std::error_code(errno ? errno : EIO, std::generic_category()));
  };
  if (!out) fail("cannot open file for writing");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) fail("cannot write file");
}

fs::path create_unique_file(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                            std::string_view bytes) {
  for (int attempt = 0;; ++attempt) {
    fs::path path = folder / (std::string(prefix) + new_id(16) + std::string(suffix));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100) continue;
      throw fs::filesystem_error("cannot create file", path, std::error_code(errno, std::generic_category()));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int error = n < 0 ? errno : EIO;
        ::close(fd);
        ::unlink(path.c_str());
        throw fs::filesystem_error("cannot write file", path, std::error_code(error, std::generic_category()));
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
      int error = errno;
      ::unlink(path.c_str());
      throw fs::filesystem_error("cannot write file", path, std::error_code(error, std::generic_category()));
    }
    return path;
  }
}

bool read_regular_file(const fs::path& path, std::size_t max_bytes, std::string& bytes) {
  bytes.clear();
  // Non-blocking, so that opening a named pipe returns at once; fstat then turns it away.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= max_bytes;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(ok ? done : 0);
  }
  ::close(fd);
  return ok;
}

}  // namespace velmora::platform
