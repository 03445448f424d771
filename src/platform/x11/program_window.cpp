// The program window on Linux as the program sees it: the GTK window of velmora-window.so
// (window_module.hpp), loaded and made only when the window is first shown. A window made hidden
// stands in for it until then, so that a start into the tray maps neither GTK nor WebKitGTK.
#include "platform/program_window.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/install.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/window_module.hpp"
#include "util/env.hpp"

namespace velmora::platform {

namespace {

namespace fs = std::filesystem;

// Beside the program in the build folder; ../lib/velmora when installed.
std::vector<fs::path> module_places() {
  const fs::path folder = executable_path().parent_path();
  return {folder / x11::WINDOW_MODULE_FILE, folder.parent_path() / "lib" / "velmora" / x11::WINDOW_MODULE_FILE};
}

// Loaded once and never unloaded: its windows' code must stay while any of them lives.
const x11::WindowModule& window_module() {
  static std::mutex mutex;
  static const x11::WindowModule* loaded = nullptr;
  std::lock_guard lock(mutex);
  if (loaded) return *loaded;
  std::string failure = "модуль окна " + std::string(x11::WINDOW_MODULE_FILE) + " не найден";
  for (const fs::path& place : module_places()) {
    std::error_code ec;
    if (!fs::exists(place, ec)) continue;
    void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      failure = std::string("модуль окна не загрузился: ") + ::dlerror();
      continue;
    }
    auto entry = reinterpret_cast<const x11::WindowModule* (*)()>(::dlsym(handle, x11::WINDOW_MODULE_ENTRY));
    if (!entry) {
      failure = "в модуле окна нет " + std::string(x11::WINDOW_MODULE_ENTRY) + ": " + place.string();
      continue;
    }
    loaded = entry();
    return *loaded;
  }
  throw ProgramWindowError(failure);
}

void open_address(const std::string& url) { open_url(url); }

// WebKit starts its web and network processes letting them inherit every descriptor not marked
// close-on-exec. The program's own (the server's listener above all, which would keep the port taken
// after the program ends) are not for them.
void keep_descriptors_from_children() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
}

std::unique_ptr<ProgramWindow> make_gtk_window(ProgramWindowOptions options) {
  const x11::WindowModule& module = window_module();
  keep_descriptors_from_children();
  // GTK decides on its display once; opening it grabs the X server for a moment: no other thread may be
  // opening a connection meanwhile.
  bool opened = false;
  {
    auto no_new_connections = x11::hold_new_connections();
    opened = module.open_display();
  }
  if (!opened) throw ProgramWindowError("GTK не подключился к дисплею " + get_env("DISPLAY").value_or(""));
  static const x11::WindowModuleHost host{&open_address};
  return std::unique_ptr<ProgramWindow>(module.make_window(std::move(options), host));
}

// A window made hidden: nothing of GTK until the first show(), which makes the real window, shown, on
// the thread that runs this one. Requests before that are kept here; after it they go to the window.
class WindowOnDemand final : public ProgramWindow {
 public:
  explicit WindowOnDemand(ProgramWindowOptions options) : options_(std::move(options)) {}

  void run() override {
    {
      std::unique_lock lock(mutex_);
      wanted_.wait(lock, [this] { return asked_ != Asked::nothing; });
      if (asked_ == Asked::destroy) return;
    }
    ProgramWindowOptions options = options_;
    options.hidden = false;
    std::unique_ptr<ProgramWindow> made = make_gtk_window(std::move(options));
    ProgramWindow* window = made.get();
    {
      std::lock_guard lock(mutex_);
      window_ = std::move(made);
      if (asked_ == Asked::destroy) window_->destroy();  // came while it was being made
    }
    window->run();
  }

  void show() override { ask(Asked::show, &ProgramWindow::show); }
  void restore() override { ask(Asked::show, &ProgramWindow::restore); }
  void hide() override {
    std::lock_guard lock(mutex_);
    if (window_) window_->hide();
  }
  void destroy() override { ask(Asked::destroy, &ProgramWindow::destroy); }

 private:
  enum class Asked { nothing, show, destroy };

  void ask(Asked asked, void (ProgramWindow::*request)()) {
    std::lock_guard lock(mutex_);
    if (window_) return (window_.get()->*request)();
    if (asked_ != Asked::destroy) asked_ = asked;
    wanted_.notify_all();
  }

  const ProgramWindowOptions options_;
  std::mutex mutex_;
  std::condition_variable wanted_;
  Asked asked_ = Asked::nothing;
  std::unique_ptr<ProgramWindow> window_;  // made and destroyed on the running thread
};

}  // namespace

std::unique_ptr<ProgramWindow> ProgramWindow::make(ProgramWindowOptions options) {
  // Xlib's process-wide set-up (threads, our error handler) before GTK opens its connection: GTK's error
  // traps put back the handler they found, which must be ours, not Xlib's, which ends the process; and
  // the other threads' first use of X must not race GTK's for it. Without a display there is no window
  // on this machine, which a start into the tray learns at once too.
  try {
    x11::display();
  } catch (const std::runtime_error&) {
    const std::optional<std::string> display = get_env_nonempty("DISPLAY");
    throw ProgramWindowError(display ? "не удалось подключиться к дисплею " + *display
                                     : "нет графического дисплея (переменная DISPLAY не задана)");
  }
  if (options.hidden) return std::make_unique<WindowOnDemand>(std::move(options));
  return make_gtk_window(std::move(options));
}

}  // namespace velmora::platform
