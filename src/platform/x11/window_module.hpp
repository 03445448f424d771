#pragma once
// The program window's libraries (GTK 3, WebKitGTK) live in a module of their own, velmora-window.so,
// which the program loads the first time it shows a window: a program that never shows one (headless,
// or waiting in the tray) never maps them. What the program and the module share is this table.
#include <string>

#include "platform/program_window.hpp"

namespace velmora::platform::x11 {

// What the program lends the module: pieces that must be the program's own copy, not a second one.
struct WindowModuleHost {
  void (*open_url)(const std::string& url);
};

struct WindowModule {
  // Opens GTK's display; false without one. The program calls it holding its lock on new X connections.
  bool (*open_display)();
  // Makes the window on the calling thread, as ProgramWindow::make does; throws ProgramWindowError.
  ProgramWindow* (*make_window)(ProgramWindowOptions options, const WindowModuleHost& host);
};

// The module's file, found beside the program (the build folder) or in ../lib/velmora (installed).
inline constexpr const char* WINDOW_MODULE_FILE = "velmora-window.so";
// Its one exported function: extern "C" const WindowModule* velmora_window_module().
inline constexpr const char* WINDOW_MODULE_ENTRY = "velmora_window_module";

}  // namespace velmora::platform::x11
