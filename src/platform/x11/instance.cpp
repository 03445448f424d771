// The machine-wide lock is a socket bound to a name in Linux's abstract namespace: the kernel
// releases it when the process ends, however it ends, so a crash never leaves a stale lock.
#include "platform/instance.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace velmora::platform {

bool claim_single_instance() {
  static int held = -1;  // kept open for the life of the process
  if (held >= 0) return true;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  static constexpr char kName[] = "VelmoraAI-single-instance";
  std::memcpy(addr.sun_path + 1, kName, sizeof kName - 1);
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof kName - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0) {
    int error = errno;
    ::close(fd);
    return error != EADDRINUSE;
  }
  held = fd;
  return true;
}

}  // namespace velmora::platform
