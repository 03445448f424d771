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

}  // namespace velmora::platform
