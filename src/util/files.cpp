#include "util/files.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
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

namespace {

#ifdef _WIN32
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    default: return EIO;
  }
}

// Shares writing and deleting: while the program reads a file, write_file_atomic can still move a new
// one over it (Windows refuses to replace a file open without FILE_SHARE_DELETE).
std::FILE* open_for_reading(const fs::path& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of(::GetLastError());
    return nullptr;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "rb");
  if (!file) ::_close(fd);
  return file;
}

// Other programs (virus scanners, the search indexer) open files for a moment without sharing
// deletion; the move is tried again for up to a second before the write counts as failed.
int replace_file(const fs::path& from, const fs::path& to) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    DWORD code = ::GetLastError();
    if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 20) return errno_of(code);
    ::Sleep(50);
  }
}
#else
std::FILE* open_for_reading(const fs::path& path) { return std::fopen(path.c_str(), "rbe"); }

int replace_file(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; }
#endif

}  // namespace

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
  if (int failure = replace_file(temp, target)) fail("cannot replace file", failure);
}

std::string read_file(const fs::path& path) {
  std::FILE* f = open_for_reading(path);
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
