#pragma once
// What the tray's desktop tests share: waiting for the desktop, and the popup menu read back as text.
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "util/wide.hpp"

namespace velmora::platform {

using namespace std::chrono_literals;

// Waits until `done` holds; the limit only keeps a broken run from hanging.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The menu as text, top to bottom: "-" a separator, "*" before the default entry, "[x] " / "[ ] " before
// an entry that has or lacks the tick; then "=" and the entry's command number.
inline std::vector<std::string> read_menu(HMENU menu) {
  std::vector<std::string> lines;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t label[256] = {};
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
    item.dwTypeData = label;
    item.cch = 256;
    if (!GetMenuItemInfoW(menu, i, TRUE, &item)) {
      lines.push_back("?");
      continue;
    }
    if (item.fType & MFT_SEPARATOR) {
      lines.push_back("-");
      continue;
    }
    std::string line = (item.fState & MFS_DEFAULT) ? "*" : "";
    line += (item.fState & MFS_CHECKED) ? "[x] " : "[ ] ";
    line += to_utf8(label) + "=" + std::to_string(item.wID);
    lines.push_back(line);
  }
  return lines;
}

// The context menu's popup window once it shows, or nullptr.
inline HWND visible_popup_menu() {
  HWND popup = nullptr;
  eventually([&] {
    popup = FindWindowW(L"#32768", nullptr);
    return popup && IsWindowVisible(popup);
  });
  return popup && IsWindowVisible(popup) ? popup : nullptr;
}

}  // namespace velmora::platform
