#include "util/files.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#define velmora_fsync(fd) _commit(fd)
#define velmora_fileno(f) _fileno(f)
#else
#include <fcntl.h>
#include <unistd.h>
#define velmora_fsync(fd) ::fsync(fd)
#define velmora_fileno(f) ::fileno(f)
#endif

namespace velmora {

namespace fs = std::filesystem;

fs::path to_path(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string path_text(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::FILE* open_private_file(const fs::path& path, bool append) {
#ifdef _WIN32
  // "N": not inherited; who may read it follows from the folder (the user's own application data).
  return ::_wfopen(path.c_str(), append ? L"abN" : L"wbN");
#else
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
  if (!file) {
    int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
#endif
}

void write_file_atomic(const fs::path& target, std::string_view bytes, std::string_view suffix) {
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  fs::path temp = target;
  temp += std::string(suffix);
  auto fail = [&](const char* what, int error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw fs::filesystem_error(what, temp, std::error_code(error, std::generic_category()));
  };
  // A sibling left by a crash keeps its mode when truncated: start from a new file.
  std::error_code stale;
  fs::remove(temp, stale);
  std::FILE* f = open_private_file(temp, false);
  if (!f) fail("cannot create file", errno);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 &&
            velmora_fsync(velmora_fileno(f)) == 0;
  int error = errno;
  if (std::fclose(f) != 0 && ok) ok = false, error = errno;
  if (!ok) fail("cannot write file", error ? error : EIO);
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) fail("cannot replace file", ec.value());
}

std::string read_file(const fs::path& path) {
#ifdef _WIN32
  std::FILE* f = ::_wfopen(path.c_str(), L"rbN");
#else
  std::FILE* f = std::fopen(path.c_str(), "rbe");
#endif
  if (!f) throw fs::filesystem_error("cannot open file", path, std::error_code(errno, std::generic_category()));
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) throw fs::filesystem_error("cannot read file", path, std::error_code(EIO, std::generic_category()));
  return out;
}

}  // namespace velmora
