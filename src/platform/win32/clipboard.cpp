// The clipboard's text as CF_UNICODETEXT. The clipboard is open to one program at a time: opening it is
// retried briefly while another program holds it.
#include "platform/clipboard.hpp"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/win32/wide.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// Opens the clipboard for this thread and closes it when it goes out of scope. Reading needs no owner;
// writing does (SetClipboardData fails after EmptyClipboard on a clipboard opened without a window), so
// a message-only window of this call owns what it puts there. The text outlives that window: the
// system keeps the clipboard's memory.
class OpenClipboardScope {
 public:
  explicit OpenClipboardScope(bool to_write) {
    if (to_write) owner_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // 25 tries 20 ms apart: half a second for another program to finish with it.
    for (int attempt = 0; attempt < 25; ++attempt) {
      if (OpenClipboard(owner_)) return;
      std::this_thread::sleep_for(20ms);
    }
    if (owner_) DestroyWindow(owner_);
    throw std::runtime_error("the clipboard is held by another program");
  }
  ~OpenClipboardScope() {
    CloseClipboard();
    if (owner_) DestroyWindow(owner_);
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;

 private:
  HWND owner_ = nullptr;
};

}  // namespace

std::optional<std::string> clipboard_text() {
  OpenClipboardScope clipboard(false);
  const HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return std::nullopt;
  const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
  if (!text) return std::nullopt;
  // The text ends at its first null, and never past the memory block.
  const std::size_t length = wcsnlen(text, GlobalSize(data) / sizeof(wchar_t));
  std::string utf8 = to_utf8(std::wstring_view(text, length));
  GlobalUnlock(data);
  return utf8;
}

void set_clipboard_text(const std::string& text) {
  const std::wstring wide = to_wide(text);
  OpenClipboardScope clipboard(true);
  if (!EmptyClipboard()) {
    throw std::runtime_error("the clipboard cannot be emptied (" + win32::error_text(GetLastError()) + ")");
  }
  if (wide.empty()) return;  // an empty text leaves the clipboard without text
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) throw std::runtime_error("the clipboard text does not fit in memory");
  void* bytes_of_memory = GlobalLock(memory);
  if (!bytes_of_memory) {
    GlobalFree(memory);
    throw std::runtime_error("the clipboard text does not fit in memory");
  }
  std::memcpy(bytes_of_memory, wide.c_str(), bytes);
  GlobalUnlock(memory);
  if (!SetClipboardData(CF_UNICODETEXT, memory)) {
    const DWORD error = GetLastError();
    GlobalFree(memory);  // still ours: the clipboard took nothing
    throw std::runtime_error("the clipboard did not take the text (" + win32::error_text(error) + ")");
  }
}

}  // namespace velmora::platform
