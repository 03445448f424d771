#include "platform/desktop.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace velmora::platform {

bool open_url(const std::string& url) {
  pid_t pid = 0;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  // Reap the helper in the background so that it leaves no zombie.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

std::optional<std::string> window_unavailable_reason() {
  return std::string("встроенное окно на этой платформе не поддерживается");
}

std::optional<std::string> tray_unavailable_reason() {
  return std::string("значок в трее на этой платформе не поддерживается");
}

}  // namespace velmora::platform
