// The machine-wide lock is a socket bound to a name in Linux's abstract namespace: the kernel
// releases it when the process ends, however it ends, so a crash never leaves a stale lock.
#include "platform/instance.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "util/env.hpp"

namespace velmora::platform {

bool claim_single_instance() {
  static int held = -1;  // kept open for the life of the process
  if (held >= 0) return true;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // VELMORA_INSTANCE names a separate instance (tests, development beside an installed copy).
  std::string name = "VelmoraAI-single-instance";
  if (auto separate = get_env_nonempty("VELMORA_INSTANCE")) name += "-" + *separate;
  name = name.substr(0, sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0) {
    int error = errno;
    ::close(fd);
    return error != EADDRINUSE;
  }
  held = fd;
  return true;
}

}  // namespace velmora::platform
