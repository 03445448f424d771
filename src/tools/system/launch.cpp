#include "tools/system/launch.hpp"

#include <mutex>

#include "platform/desktop.hpp"
#include "platform/process.hpp"

namespace velmora::tools::system {
namespace {

std::mutex launcher_mutex;
Launcher replacement;

struct RealWork {
  bool operator()(const platform::Program& program) const {
    platform::Process::start({.argv = program.argv, .capture_stdout = false, .capture_stderr = false,
                              .own_console = program.own_console})
        .detach();
    return true;
  }
  bool operator()(const platform::ShellOpen& open) const { return platform::open_url(open.target); }
  bool operator()(const platform::LockWorkstation&) const {
    platform::lock_workstation();
    return true;
  }
};

}  // namespace

bool carry_out(const platform::SystemCommand& command) {
  {
    std::lock_guard lock(launcher_mutex);
    if (replacement) return replacement(command);
  }
  return std::visit(RealWork{}, command);
}

void set_launcher(Launcher launcher) {
  std::lock_guard lock(launcher_mutex);
  replacement = std::move(launcher);
}

}  // namespace velmora::tools::system
