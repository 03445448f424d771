// The notification-area icon: a hidden window on a thread of its own owns it through Shell_NotifyIconW,
// and gets the shell's news of clicks on it and of Explorer's (re)start.
#include "platform/tray_icon.hpp"

#include <windowsx.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/thread.hpp"
#include "platform/win32/tray_icon.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {

namespace win32 {

namespace {
std::atomic<NotifyIconFunction> g_notify_icon{&Shell_NotifyIconW};
}  // namespace

void set_notify_icon_function(NotifyIconFunction function) {
  g_notify_icon = function ? function : &Shell_NotifyIconW;
}

HICON make_icon(const image::Image& rgba) {
  const int width = rgba.width(), height = rgba.height();
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // rows top to bottom, as the picture's
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  const HBITMAP color =
      CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) throw std::runtime_error("значок не создан: " + error_text(GetLastError()));
  // Straight (not premultiplied) alpha, as icons take it; the mask marks the fully transparent pixels
  // for the places that draw icons without alpha. Mask rows are whole 16-bit words.
  const int mask_stride = (width + 15) / 16 * 2;
  std::vector<BYTE> mask_bits(static_cast<std::size_t>(mask_stride) * height, 0);
  auto* out = static_cast<BYTE*>(bits);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const image::Color pixel = rgba.at(x, y);
      BYTE* bgra = out + (static_cast<std::size_t>(y) * width + x) * 4;
      bgra[0] = pixel.b, bgra[1] = pixel.g, bgra[2] = pixel.r, bgra[3] = pixel.a;
      if (pixel.a == 0) mask_bits[y * mask_stride + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
    }
  const HBITMAP mask = CreateBitmap(width, height, 1, 1, mask_bits.data());
  ICONINFO info{TRUE, 0, 0, mask, color};
  const HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  const DWORD error = GetLastError();
  DeleteObject(color);  // the icon holds copies of both
  if (mask) DeleteObject(mask);
  if (!icon) throw std::runtime_error("значок не создан: " + error_text(error));
  return icon;
}

}  // namespace win32

namespace {

using win32::TRAY_CALLBACK_MESSAGE;
using win32::TRAY_ICON_ID;
using win32::TRAY_WINDOW_CLASS;

constexpr UINT STOP_MESSAGE = WM_APP + 2;
constexpr UINT ATTENTION_MESSAGE = WM_APP + 3;  // wparam: whether an answer is awaited

// Copies `text` into a fixed field of the shell's record, cut to fit whole characters: a surrogate
// pair is never split.
template <std::size_t N>
void copy_cut(wchar_t (&field)[N], const std::string& text) {
  const std::wstring wide = to_wide(text);
  std::size_t length = std::min(wide.size(), N - 1);
  if (length < wide.size() && length > 0 && IS_HIGH_SURROGATE(wide[length - 1])) --length;
  wide.copy(field, length);
  field[length] = L'\0';
}

class Win32TrayIcon final : public TrayIcon {
 public:
  explicit Win32TrayIcon(TrayIconOptions options) : options_(std::move(options)) {
    std::promise<void> shown;
    std::future<void> ready = shown.get_future();
    thread_ = std::thread([this, &shown] { run(shown); });
    try {
      ready.get();
    } catch (...) {
      thread_.join();
      throw;
    }
  }

  // Its owner keeps it beyond the loop's end, so this runs on another thread; were it the icon's own,
  // detaching at least keeps the process from ending on a thread that joins itself.
  ~Win32TrayIcon() override {
    stop();
    if (!thread_.joinable()) return;
    if (GetCurrentThreadId() == thread_id_)
      thread_.detach();
    else
      thread_.join();
  }

  void notify(const std::string& title, const std::string& message) override {
    if (stopped_) throw std::runtime_error("значка в трее больше нет");
    NOTIFYICONDATAW data = record();
    data.uFlags = NIF_INFO;
    copy_cut(data.szInfoTitle, title);
    copy_cut(data.szInfo, message);
    data.dwInfoFlags = NIIF_INFO;
    if (!win32::g_notify_icon.load()(NIM_MODIFY, &data)) throw std::runtime_error("оболочка не показала уведомление");
  }

  // Posted: the icon's thread swaps the picture (and keeps it for a re-added icon).
  void set_attention(bool waiting) override {
    if (!stopped_) PostMessageW(window_, ATTENTION_MESSAGE, waiting ? 1 : 0, 0);
  }

  void stop() override {
    if (stopped_.exchange(true)) return;
    if (GetCurrentThreadId() == thread_id_) {  // a menu action ends the program: no waiting for ourselves
      remove_and_close();
      return;
    }
    PostMessageW(window_, STOP_MESSAGE, 0, 0);
    thread_.join();
  }

 private:
  void run(std::promise<void>& shown) {
    set_current_thread_name("velmora-tray");
    thread_id_ = GetCurrentThreadId();
    try {
      icon_ = win32::make_icon(options_.image);
      attention_icon_ = win32::make_icon(options_.attention_image.empty() ? options_.image : options_.attention_image);
      register_window_class();
      window_ = CreateWindowExW(0, TRAY_WINDOW_CLASS, to_wide(options_.name).c_str(), WS_OVERLAPPED, 0, 0, 0, 0,
                                nullptr, nullptr, GetModuleHandleW(nullptr), this);
      if (!window_) throw std::runtime_error("окно значка не создано: " + win32::error_text(GetLastError()));
      taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
      // An elevated program hears Explorer's news only when it lets that message in.
      ChangeWindowMessageFilterEx(window_, taskbar_created_, MSGFLT_ALLOW, nullptr);
      if (!add_icon()) throw std::runtime_error("область уведомлений недоступна");
    } catch (...) {
      if (window_) DestroyWindow(window_);
      if (icon_) DestroyIcon(icon_);
      if (attention_icon_) DestroyIcon(attention_icon_);
      shown.set_exception(std::current_exception());
      return;
    }
    shown.set_value();  // `shown` belongs to the constructor, which may have returned from here on
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    DestroyIcon(icon_);
    DestroyIcon(attention_icon_);
  }

  static void register_window_class() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32TrayIcon::window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = TRAY_WINDOW_CLASS;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      throw std::runtime_error("окно значка не создано: " + win32::error_text(GetLastError()));
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Win32TrayIcon*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && self->handle(message, wparam, lparam)) return 0;
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // True when the message was handled here.
  bool handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == taskbar_created_ && taskbar_created_ != 0) {
      // Explorer (re)started, or asks every icon again: the old one is gone or stale.
      NOTIFYICONDATAW old = record();
      win32::g_notify_icon.load()(NIM_DELETE, &old);
      add_icon();
      return true;
    }
    switch (message) {
      case TRAY_CALLBACK_MESSAGE:
        // NOTIFYICON_VERSION_4: the event in the low word, the anchor point in wparam.
        if (LOWORD(lparam) == WM_CONTEXTMENU) open_menu(GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
        // A click on the balloon too: without buttons in balloons, it is the way to the window.
        if (LOWORD(lparam) == NIN_SELECT || LOWORD(lparam) == NIN_KEYSELECT || LOWORD(lparam) == NIN_BALLOONUSERCLICK)
          run_default_entry();
        return true;
      case ATTENTION_MESSAGE: {
        attention_ = wparam != 0;
        NOTIFYICONDATAW data = record();
        data.uFlags = NIF_ICON;
        data.hIcon = attention_ ? attention_icon_ : icon_;
        win32::g_notify_icon.load()(NIM_MODIFY, &data);
        return true;
      }
      case WM_COMMAND:
        if (HIWORD(wparam) == 0) run_entry(LOWORD(wparam));
        return true;
      case STOP_MESSAGE:
        remove_and_close();
        return true;
      case WM_DESTROY:
        PostQuitMessage(0);
        return true;
      default:
        return false;
    }
  }

  NOTIFYICONDATAW record() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = TRAY_ICON_ID;
    return data;
  }

  bool add_icon() {
    NOTIFYICONDATAW data = record();
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
    data.uCallbackMessage = TRAY_CALLBACK_MESSAGE;
    data.hIcon = attention_ ? attention_icon_ : icon_;
    copy_cut(data.szTip, options_.tooltip);
    if (!win32::g_notify_icon.load()(NIM_ADD, &data)) return false;
    data.uVersion = NOTIFYICON_VERSION_4;
    win32::g_notify_icon.load()(NIM_SETVERSION, &data);
    return true;
  }

  void remove_and_close() {
    NOTIFYICONDATAW data = record();
    win32::g_notify_icon.load()(NIM_DELETE, &data);
    DestroyWindow(window_);
  }

  // Built now from the live state; the entries stay until the next opening, since the chosen one
  // arrives as WM_COMMAND after the menu has closed.
  void open_menu(int x, int y) {
    if (!fetch_entries()) return;
    const HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const TrayMenuEntry& entry = entries_[i];
      const std::wstring label = to_wide(entry.label);
      MENUITEMINFOW item{};
      item.cbSize = sizeof item;
      item.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
      item.wID = static_cast<UINT>(i + 1);
      if (entry.kind == TrayMenuEntry::Kind::separator) {
        item.fMask = MIIM_ID | MIIM_FTYPE;
        item.fType = MFT_SEPARATOR;
      } else {
        item.fType = MFT_STRING;
        item.dwTypeData = const_cast<wchar_t*>(label.c_str());
        if (entry.kind == TrayMenuEntry::Kind::default_entry) item.fState |= MFS_DEFAULT;
        if (entry.kind == TrayMenuEntry::Kind::check && entry.checked) item.fState |= MFS_CHECKED;
      }
      InsertMenuItemW(menu, static_cast<UINT>(i), TRUE, &item);
    }
    // Without the foreground the menu would stay open after a click elsewhere; the empty message after
    // it makes the second opening work (both as the shell's documentation asks).
    SetForegroundWindow(window_);
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, x, y, window_, nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu);
  }

  void run_default_entry() {
    if (!options_.activate) return;
    try {
      options_.activate();
    } catch (...) {
    }
  }

  // No exception may cross the window procedure into the system's frames: the owner's functions are
  // not to throw, and what they throw all the same is dropped here.
  bool fetch_entries() {
    try {
      entries_ = options_.menu();
      return true;
    } catch (...) {
      entries_.clear();
      return false;
    }
  }
  void run_entry(UINT id) {
    if (id == 0 || id > entries_.size() || !entries_[id - 1].action) return;
    try {
      const auto action = entries_[id - 1].action;  // a copy: the action may open the menu again
      action();
    } catch (...) {
    }
  }

  TrayIconOptions options_;
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  HWND window_ = nullptr;  // made on the icon's thread before the constructor returns
  HICON icon_ = nullptr;
  HICON attention_icon_ = nullptr;  // shown while an answer is awaited
  bool attention_ = false;          // the icon's thread only
  UINT taskbar_created_ = 0;
  std::vector<TrayMenuEntry> entries_;  // of the menu shown last
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<TrayIcon> show_tray_icon(TrayIconOptions options) {
  return std::make_unique<Win32TrayIcon>(std::move(options));
}

}  // namespace velmora::platform
