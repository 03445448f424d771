#include "tools/system/launch.hpp"

#include <mutex>

#include "platform/process.hpp"

namespace velmora::tools::system {
namespace {

std::mutex launcher_mutex;
Launcher replacement;

}  // namespace

void launch(const std::vector<std::string>& argv) {
  {
    std::lock_guard lock(launcher_mutex);
    if (replacement) return replacement(argv);
  }
  platform::Process::start({.argv = argv, .capture_stdout = false, .capture_stderr = false}).detach();
}

void set_launcher(Launcher launcher) {
  std::lock_guard lock(launcher_mutex);
  replacement = std::move(launcher);
}

}  // namespace velmora::tools::system
