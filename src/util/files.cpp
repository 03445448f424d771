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
#include <unistd.h>
#define velmora_fsync(fd) ::fsync(fd)
#define velmora_fileno(f) ::fileno(f)
#endif

namespace velmora {

namespace fs = std::filesystem;

void write_file_atomic(const fs::path& target, std::string_view bytes, std::string_view suffix) {
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  fs::path temp = target;
  temp += std::string(suffix);
  auto fail = [&](const char* what, int error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw fs::filesystem_error(what, temp, std::error_code(error, std::generic_category()));
  };
  std::FILE* f = std::fopen(temp.string().c_str(), "wb");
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
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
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
