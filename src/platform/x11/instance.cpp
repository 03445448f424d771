// The user's lock is an flock on a file in a folder that only this user can write: nobody else can
// take it first, and the kernel releases it when the process ends, however it ends, so a crash never
// leaves a stale lock (the empty file left behind is locked again by the next start).
#include "platform/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "util/env.hpp"
#include "util/files.hpp"

namespace velmora::platform {

namespace {
// $XDG_RUNTIME_DIR only when it is what the standard promises: a real folder of this user, closed to others.
std::filesystem::path lock_folder(const std::filesystem::path& private_folder) {
  if (auto runtime = get_env_nonempty("XDG_RUNTIME_DIR")) {
    struct stat info {};
    if (::lstat(runtime->c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) == 0)
      return to_path(*runtime);
  }
  return private_folder;
}

std::string lock_file_name() {
  std::string name = "velmora-single-instance";
  // VELMORA_INSTANCE names a separate instance (tests, development beside an installed copy).
  if (auto separate = get_env_nonempty("VELMORA_INSTANCE")) {
    name += "-";
    for (unsigned char c : *separate) name += std::isalnum(c) || c == '-' || c == '_' || c == '.' ? char(c) : '_';
  }
  return name + ".lock";
}
}  // namespace

bool claim_single_instance(const std::filesystem::path& private_folder) {
  static int held = -1;  // kept open for the life of the process
  if (held >= 0) return true;
  const std::filesystem::path path = lock_folder(private_folder) / lock_file_name();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error != EWOULDBLOCK;
  }
  held = fd;
  return true;
}

}  // namespace velmora::platform
