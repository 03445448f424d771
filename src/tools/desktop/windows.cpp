// The window list, the lookup by handle, title or process, and the tools that list, focus and close.
#include "tools/desktop/windows.hpp"

#include <charconv>
#include <chrono>
#include <thread>

#include "platform/system_info.hpp"
#include "platform/windows.hpp"
#include "tools/base/base.hpp"
#include "util/text.hpp"

namespace velmora::tools {

std::vector<WindowRecord> window_list() {
  std::vector<WindowRecord> records;
  for (platform::WindowInfo& w : platform::list_windows()) {
    std::string process = w.pid > 0 ? platform::process_name(w.pid).value_or("?") : "?";
    records.push_back({w.handle, w.pid, std::move(process), std::move(w.title), w.rect, w.minimized, w.foreground});
  }
  return records;
}

const WindowRecord* match_window(std::string_view spec, const std::vector<WindowRecord>& windows) {
  const std::string wanted = text::trim(spec);
  std::uint64_t handle = 0;
  const char* end = wanted.data() + wanted.size();
  if (!wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos &&
      std::from_chars(wanted.data(), end, handle).ptr == end) {  // too large for a handle: no handle
    for (const WindowRecord& w : windows) {
      if (w.hwnd == handle) return &w;
    }
  }
  const std::string lower = text::to_lower(wanted);
  for (const WindowRecord& w : windows) {
    if (text::to_lower(w.title) == lower) return &w;
  }
  for (const WindowRecord& w : windows) {
    const std::string process = text::to_lower(w.process);
    if (text::to_lower(w.title).find(lower) != std::string::npos || process == lower || process == lower + ".exe") {
      return &w;
    }
  }
  return nullptr;
}

WindowRecord find_window(std::string_view spec) {
  const std::vector<WindowRecord> windows = window_list();
  if (const WindowRecord* found = match_window(spec, windows)) return *found;
  throw WindowNotFound("window not found: " + std::string(spec));
}

namespace {

std::string window_line(const WindowRecord& w) {
  return std::string(w.foreground ? "*" : " ") + " hwnd=" + std::to_string(w.hwnd) + " " + w.process + " | " +
         w.title + " | at " + std::to_string(w.rect.left) + "," + std::to_string(w.rect.top) + " size " +
         std::to_string(w.rect.width) + "x" + std::to_string(w.rect.height) + (w.minimized ? " [minimized]" : "");
}

ToolResult list_windows(const Args&) {
  std::string text;
  for (const WindowRecord& w : window_list()) text += (text.empty() ? "" : "\n") + window_line(w);
  return text.empty() ? "(no windows)" : text;
}

ToolResult focus_window(const Args& a) {
  const bool maximize = a.boolean("maximize");
  const WindowRecord w = find_window(a.text("window"));
  platform::activate_window(w.hwnd, maximize);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return "focused hwnd=" + std::to_string(w.hwnd) + " '" + w.title + "'";
}

ToolResult close_window(const Args& a) {
  const WindowRecord w = find_window(a.text("window"));
  platform::request_close(w.hwnd);
  return "close sent to '" + w.title + "'";
}

}  // namespace

void register_window_list_tools() {
  const Json string = {{"type", "string"}};
  tool({.name = "list_windows",
        .description = "List visible windows: hwnd, process, title, position/size, which one is in the foreground.",
        .params = {}, .func = list_windows, .risk = 0, .gui = true, .title = "Список окон"});
  tool({.name = "focus_window",
        .description = "Bring a window to the foreground (restore if minimized). window = title substring, process name or hwnd.",
        .params = {param("window", string), param("maximize", {{"type", "boolean"}}, false)},
        .func = focus_window, .risk = 1, .gui = true, .title = "Активировать окно"});
  tool({.name = "close_window",
        .description = "Close a window gracefully (like clicking X). window = title substring, process or hwnd.",
        .params = {param("window", string)}, .func = close_window, .risk = 1, .gui = true, .title = "Закрыть окно"});
}

}  // namespace velmora::tools
