#pragma once
// The window list and the one lookup every window tool uses.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.hpp"

namespace velmora::tools {

struct WindowRecord {
  std::uint64_t hwnd = 0;
  long pid = 0;
  std::string process{};  // executable file name, "?" when it cannot be read
  std::string title{};
  platform::ScreenRect rect{};
  bool minimized = false;
  bool foreground = false;
};

// "window not found: {spec}".
struct WindowNotFound : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The listed windows, top of the stacking order first.
std::vector<WindowRecord> window_list();

// The window a spec names within `windows`: a handle in decimal, else an exact title (letter case
// ignored), else a part of a title or a process name (with or without ".exe"); each step searches
// the whole list before the next. Null when nothing matches.
const WindowRecord* match_window(std::string_view spec, const std::vector<WindowRecord>& windows);

// match_window over a fresh window list; throws WindowNotFound.
WindowRecord find_window(std::string_view spec);

// The window tools: list_windows, focus_window, close_window.
void register_window_list_tools();

}  // namespace velmora::tools
