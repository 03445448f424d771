#include "platform/desktop.hpp"

#include "platform/process.hpp"

namespace velmora::platform {

bool open_url(const std::string& target) {
  try {
    Process::start({.argv = {"xdg-open", target}, .capture_stdout = false, .capture_stderr = false}).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> tray_unavailable_reason() {
  return std::string("значок в трее на этой платформе не поддерживается");
}

}  // namespace velmora::platform
