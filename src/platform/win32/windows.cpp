// The top-level windows through the window manager of Windows: EnumWindows gives them top of the Z order
// first; activation restores, maximises and takes the foreground; closing posts WM_CLOSE.
#include "platform/windows.hpp"

#include <windows.h>

#include <cstdint>
#include <iterator>

#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

HWND hwnd_from_handle(std::uint64_t handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); }

std::string title_of(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
  title.resize(static_cast<std::size_t>(GetWindowTextW(window, title.data(), length + 1)));
  return to_utf8(title);
}

std::vector<std::string> class_names_of(HWND window) {
  wchar_t name[256];
  const int length = GetClassNameW(window, name, static_cast<int>(std::size(name)));
  if (length <= 0) return {};
  return {to_utf8(std::wstring(name, static_cast<std::size_t>(length)))};
}

// SetForegroundWindow is refused to a process that did not get the last input. A thread attached to the
// foreground window's input queue shares its right to pass the foreground on. The window is raised
// explicitly too: activation alone does not always reorder the windows (Wine leaves that to the X11
// window manager).
void take_foreground(HWND window) {
  BringWindowToTop(window);
  if (SetForegroundWindow(window) && GetForegroundWindow() == window) return;
  const HWND current = GetForegroundWindow();
  const DWORD own = GetCurrentThreadId();
  const DWORD other = current ? GetWindowThreadProcessId(current, nullptr) : 0;
  const bool attached = other && other != own && AttachThreadInput(own, other, TRUE);
  BringWindowToTop(window);
  SetForegroundWindow(window);
  if (attached) AttachThreadInput(own, other, FALSE);
}

}  // namespace

std::vector<WindowInfo> list_windows() {
  std::vector<HWND> handles;
  const auto collect = [](HWND window, LPARAM list) -> BOOL {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
  };
  if (!EnumWindows(collect, reinterpret_cast<LPARAM>(&handles))) {
    throw std::runtime_error("the window list is not available (" + win32::error_text(GetLastError()) + ")");
  }
  const HWND foreground = GetForegroundWindow();
  std::vector<WindowInfo> windows;
  for (const HWND window : handles) {
    if (!IsWindowVisible(window)) continue;  // a minimised window stays visible
    WindowInfo info;
    info.title = title_of(window);
    RECT area{};
    if (info.title.empty() || !GetWindowRect(window, &area)) continue;  // untitled, or gone meanwhile
    info.rect = {area.left, area.top, area.right - area.left, area.bottom - area.top};
    if (info.rect.width <= 1 || info.rect.height <= 1) continue;
    info.handle = reinterpret_cast<std::uintptr_t>(window);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    info.pid = static_cast<long>(pid);
    info.minimized = IsIconic(window);
    info.foreground = window == foreground;
    info.class_names = class_names_of(window);
    windows.push_back(std::move(info));
  }
  return windows;
}

std::optional<WindowInfo> focused_window() {
  const HWND window = GetForegroundWindow();
  if (!window) return std::nullopt;
  WindowInfo info;
  info.handle = reinterpret_cast<std::uintptr_t>(window);
  info.title = title_of(window);
  info.class_names = class_names_of(window);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  info.pid = static_cast<long>(pid);
  info.foreground = true;
  return info;
}

void activate_window(std::uint64_t handle, bool maximize) {
  const HWND window = hwnd_from_handle(handle);
  if (!IsWindow(window)) return;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  if (maximize) ShowWindow(window, SW_MAXIMIZE);
  take_foreground(window);
}

void request_close(std::uint64_t handle) { PostMessageW(hwnd_from_handle(handle), WM_CLOSE, 0, 0); }

}  // namespace velmora::platform
