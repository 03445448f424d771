#pragma once
// The program's own window: a top-level window that shows one web page in an embedded browser.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace velmora::platform {

struct ProgramWindowOptions {
  std::string title;
  std::string url;
  int width = 0;  // the outer size, in logical pixels (scaled to the screen's DPI)
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool hidden = false;                   // made without showing it
  std::uint32_t background = 0;          // 0xRRGGBB, shown until the page paints
  std::filesystem::path storage_folder;  // the browser's cookies, storage and cache; kept between runs
  bool developer_tools = false;
  // Called on the window's thread when the user asks to close it; true lets the window close (which
  // ends run()), false keeps it.
  std::function<bool()> on_close;
};

// Why a window could not be made or could not run, in words for the log.
struct ProgramWindowError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ProgramWindow {
 public:
  // Makes the window on the calling thread, which becomes the window's thread; throws
  // ProgramWindowError when the window or its browser is not available here.
  static std::unique_ptr<ProgramWindow> make(ProgramWindowOptions options);
  virtual ~ProgramWindow() = default;

  // The window's thread only: loads the page and handles the window until it is destroyed. Throws
  // ProgramWindowError when the browser cannot be started in it (the window is gone then).
  virtual void run() = 0;

  // Any thread: the request is carried out on the window's thread, later. A window that is already
  // gone ignores it. destroy() before or during run() makes run() return.
  virtual void show() = 0;
  virtual void restore() = 0;  // out of the minimised state, to the front
  virtual void hide() = 0;
  virtual void destroy() = 0;
};

}  // namespace velmora::platform
