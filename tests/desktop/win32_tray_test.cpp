// The win32 tray icon against a desktop (Wine on Xvfb in the Windows build). The test reaches the icon
// as the shell does, through its hidden window and the callback message; it reads the popup menu back
// with GetMenuItemInfoW and chooses with WM_COMMAND. Wine shows neither the tooltip nor the balloon
// anywhere a test can read, so the requests to the shell are recorded on their way to Shell_NotifyIconW.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tray_icon.hpp"
#include "platform/win32/tray_icon.hpp"
#include "util/wide.hpp"
#include "win32_tray_testing.hpp"

namespace velmora::platform {
namespace {

using win32::TRAY_CALLBACK_MESSAGE;
using win32::TRAY_ICON_ID;
using win32::TRAY_WINDOW_CLASS;

// One request to the shell as it was made, and the shell's answer.
struct ShellRequest {
  DWORD message;
  NOTIFYICONDATAW data;
  BOOL answer;
};
std::mutex g_requests_mutex;
std::vector<ShellRequest> g_requests;

BOOL WINAPI record_request(DWORD message, PNOTIFYICONDATAW data) {
  const BOOL answer = Shell_NotifyIconW(message, data);
  std::lock_guard lock(g_requests_mutex);
  g_requests.push_back({message, *data, answer});
  return answer;
}

std::vector<ShellRequest> requests(DWORD message) {
  std::lock_guard lock(g_requests_mutex);
  std::vector<ShellRequest> found;
  for (const ShellRequest& request : g_requests)
    if (request.message == message) found.push_back(request);
  return found;
}

std::wstring repeat(const std::wstring& piece, int times) {
  std::wstring text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}
std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

class Win32Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(g_requests_mutex);
      g_requests.clear();
    }
    win32::set_notify_icon_function(&record_request);
    image::Image picture(16, 16, 4);
    picture.put(3, 4, {200, 100, 50, 255}, image::Paint::replace);
    image::Image badged = picture;
    badged.put(12, 12, {255, 170, 0, 255}, image::Paint::replace);
    icon_ = show_tray_icon({.name = "Velmora",
                            .title = "Velmora AI",
                            .tooltip = "Velmora AI — порт 8765",
                            .image = std::move(picture),
                            .menu = [this] { return entries(); },
                            .activate = [this] { chosen_ += "open;"; },
                            .attention_image = std::move(badged)});
    window_ = FindWindowW(TRAY_WINDOW_CLASS, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    icon_.reset();
    win32::set_notify_icon_function(nullptr);
  }

  // Built afresh for every opening, as the program's menu is: the tick follows `ticked_`.
  std::vector<TrayMenuEntry> entries() {
    ++builds_;
    return {{"Открыть", TrayMenuEntry::Kind::default_entry, false, [this] { chosen_ += "open;"; }},
            {"Обычный", TrayMenuEntry::Kind::plain, false, [this] { chosen_ += "plain;"; }},
            {"", TrayMenuEntry::Kind::separator, false, {}},
            {"Галочка", TrayMenuEntry::Kind::check, ticked_.load(), [this] { ticked_ = !ticked_; }},
            {"Сбой", TrayMenuEntry::Kind::plain, false, [] { throw std::runtime_error("сбой"); }},
            {"Убрать значок", TrayMenuEntry::Kind::plain, false, [this] { icon_->stop(); }}};
  }

  // The shell's news of the icon, NOTIFYICON_VERSION_4 style: the event in the low word, the anchor in wparam.
  void shell_says(UINT event) {
    PostMessageW(window_, TRAY_CALLBACK_MESSAGE, MAKEWPARAM(200, 300), MAKELPARAM(event, TRAY_ICON_ID));
  }

  // Opens the menu as a right click does, reads it back and closes it again.
  std::vector<std::string> open_and_read_menu() {
    shell_says(WM_CONTEXTMENU);
    const HWND popup = visible_popup_menu();
    EXPECT_NE(popup, nullptr);
    if (!popup) return {};
    const auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    std::vector<std::string> lines = read_menu(menu);
    PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(popup); }));
    return lines;
  }

  std::unique_ptr<TrayIcon> icon_;
  HWND window_ = nullptr;
  std::atomic<int> builds_{0};
  std::atomic<bool> ticked_{true};
  std::string chosen_;  // written on the icon's thread, read after SendMessageW has returned
};

TEST_F(Win32Tray, AddsTheIconWithTooltipCallbackAndVersion4) {
  const std::vector<ShellRequest> added = requests(NIM_ADD);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(added[0].answer);  // Wine's shell took it
  const NOTIFYICONDATAW& data = added[0].data;
  EXPECT_EQ(data.hWnd, window_);
  EXPECT_EQ(data.uID, TRAY_ICON_ID);
  EXPECT_EQ(data.uFlags, static_cast<UINT>(NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP));
  EXPECT_EQ(data.uCallbackMessage, TRAY_CALLBACK_MESSAGE);
  EXPECT_NE(data.hIcon, nullptr);
  EXPECT_EQ(std::wstring(data.szTip), L"Velmora AI — порт 8765");
  const std::vector<ShellRequest> version = requests(NIM_SETVERSION);
  ASSERT_EQ(version.size(), 1u);
  EXPECT_EQ(version[0].data.uVersion, static_cast<UINT>(NOTIFYICON_VERSION_4));
}

// Read back from the popup itself; each opening builds the menu again, so the tick follows.
TEST_F(Win32Tray, MenuShowsTheEntriesWithDefaultTickAndSeparators) {
  EXPECT_EQ(open_and_read_menu(),
            (std::vector<std::string>{"*[ ] Открыть=1", "[ ] Обычный=2", "-", "[x] Галочка=4", "[ ] Сбой=5",
                                      "[ ] Убрать значок=6"}));
  ticked_ = false;
  EXPECT_EQ(open_and_read_menu()[3], "[ ] Галочка=4");
  EXPECT_EQ(builds_, 2);
}

// The command of the chosen entry runs its action on the icon's thread; a failing action leaves the icon
// and its loop alive.
TEST_F(Win32Tray, ChosenCommandRunsItsAction) {
  open_and_read_menu();
  SendMessageW(window_, WM_COMMAND, 5, 0);  // "Сбой"
  SendMessageW(window_, WM_COMMAND, 2, 0);
  SendMessageW(window_, WM_COMMAND, 4, 0);
  EXPECT_EQ(chosen_, "plain;");
  EXPECT_FALSE(ticked_);
  SendMessageW(window_, WM_COMMAND, 99, 0);  // no such entry: nothing
  EXPECT_TRUE(IsWindow(window_));
  EXPECT_TRUE(requests(NIM_DELETE).empty());
}

// A click on the icon (NIN_SELECT), the keyboard's choice of it and a click on its balloon run the
// default entry's action without building the menu (which asks the system for the firewall rule).
TEST_F(Win32Tray, ClickOnTheIconRunsTheDefaultEntry) {
  for (const UINT event : {NIN_SELECT, NIN_KEYSELECT, NIN_BALLOONUSERCLICK})  // sent: handled once the call returns
    SendMessageW(window_, TRAY_CALLBACK_MESSAGE, MAKEWPARAM(200, 300), MAKELPARAM(event, TRAY_ICON_ID));
  EXPECT_EQ(chosen_, "open;open;open;");
  EXPECT_EQ(builds_, 0);
}

// The balloon carries the texts as given, cut to the shell's fields without splitting a surrogate pair.
TEST_F(Win32Tray, BalloonCarriesTheTexts) {
  icon_->notify(repeat("Т", 60), repeat("ж", 250));
  icon_->notify(repeat("😀", 60), repeat("😀", 250));
  const std::vector<ShellRequest> shown = requests(NIM_MODIFY);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0].answer);
  EXPECT_EQ(shown[0].data.uFlags, static_cast<UINT>(NIF_INFO));
  EXPECT_EQ(shown[0].data.hWnd, window_);
  EXPECT_EQ(std::wstring(shown[0].data.szInfoTitle), repeat(L"Т", 60));
  EXPECT_EQ(std::wstring(shown[0].data.szInfo), repeat(L"ж", 250));
  EXPECT_EQ(std::wstring(shown[1].data.szInfoTitle), repeat(L"😀", 31));  // 63 UTF-16 units of room
  EXPECT_EQ(std::wstring(shown[1].data.szInfo), repeat(L"😀", 127));      // 255
}

// Explorer restarted: the icon is added again, with the same tooltip.
TEST_F(Win32Tray, TaskbarCreatedAddsTheIconAgain) {
  SendMessageW(window_, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  const std::vector<ShellRequest> added = requests(NIM_ADD);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(std::wstring(added[1].data.szTip), L"Velmora AI — порт 8765");
  EXPECT_EQ(requests(NIM_SETVERSION).size(), 2u);
}

// An awaited answer swaps the icon's picture for the attention one and back; an icon added again after
// Explorer's restart keeps the picture of the moment.
TEST_F(Win32Tray, AttentionSwapsThePictureAndKeepsItWhenAddedAgain) {
  const HICON normal = requests(NIM_ADD)[0].data.hIcon;
  const auto pictures = [] {
    std::vector<HICON> shown;
    for (const ShellRequest& request : requests(NIM_MODIFY))
      if (request.data.uFlags == NIF_ICON) shown.push_back(request.data.hIcon);
    return shown;
  };
  // Posted: handled by the icon's thread soon, not before a sent message would be.
  const auto pictures_after = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pictures().size() < count && std::chrono::steady_clock::now() < deadline) Sleep(10);
    return pictures();
  };
  icon_->set_attention(true);
  ASSERT_EQ(pictures_after(1).size(), 1u);
  const HICON attention = pictures()[0];
  EXPECT_NE(attention, normal);
  SendMessageW(window_, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_EQ(requests(NIM_ADD).back().data.hIcon, attention);
  icon_->set_attention(false);
  EXPECT_EQ(pictures_after(2), (std::vector<HICON>{attention, normal}));
}

// From another thread, twice: the icon is removed, the loop ends, a balloon is refused afterwards.
TEST_F(Win32Tray, StopFromAnotherThread) {
  std::thread([this] { icon_->stop(); }).join();
  icon_->stop();
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(requests(NIM_DELETE).size(), 1u);
  EXPECT_THROW(icon_->notify("a", "b"), std::runtime_error);
}

// The program ends (a server failure, say) while the user has the menu open: the menu goes with the icon.
TEST_F(Win32Tray, StopWhileTheMenuIsOpen) {
  shell_says(WM_CONTEXTMENU);
  const HWND popup = visible_popup_menu();
  ASSERT_NE(popup, nullptr);
  icon_->stop();
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_FALSE(IsWindowVisible(popup));
  EXPECT_EQ(requests(NIM_DELETE).size(), 1u);
}

// A menu action that ends the program stops the icon from the icon's own thread without waiting for
// itself.
TEST_F(Win32Tray, StopFromAMenuAction) {
  open_and_read_menu();
  SendMessageW(window_, WM_COMMAND, 6, 0);
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(requests(NIM_DELETE).size(), 1u);
}

// The picture reaches the icon whole: colours with alpha, and a mask that marks the transparent pixels.
TEST(Win32TrayPicture, IconHoldsThePixelsAndTheMask) {
  image::Image picture(8, 4, 4);
  picture.put(1, 2, {200, 100, 50, 255}, image::Paint::replace);
  picture.put(6, 0, {10, 20, 30, 128}, image::Paint::replace);
  const HICON icon = win32::make_icon(picture);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  EXPECT_TRUE(info.fIcon);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = 8;
  format.bmiHeader.biHeight = -4;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<BYTE> bgra(8 * 4 * 4);
  const HDC screen = GetDC(nullptr);
  ASSERT_EQ(GetDIBits(screen, info.hbmColor, 0, 4, bgra.data(), &format, DIB_RGB_COLORS), 4);
  const auto pixel = [&](int x, int y) {
    const BYTE* p = &bgra[(y * 8 + x) * 4];
    return std::vector<int>{p[2], p[1], p[0], p[3]};
  };
  EXPECT_EQ(pixel(1, 2), (std::vector<int>{200, 100, 50, 255}));
  EXPECT_EQ(pixel(6, 0), (std::vector<int>{10, 20, 30, 128}));
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));
  // The mask, one bit a pixel: set where the picture is fully transparent.
  format.bmiHeader.biBitCount = 1;
  std::vector<BYTE> mask(4 * 4);
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
  } mask_format{format.bmiHeader, {}};
  ASSERT_EQ(GetDIBits(screen, info.hbmMask, 0, 4, mask.data(), reinterpret_cast<BITMAPINFO*>(&mask_format),
                      DIB_RGB_COLORS),
            4);
  ReleaseDC(nullptr, screen);
  const auto masked = [&](int x, int y) { return (mask[y * 4 + x / 8] >> (7 - x % 8)) & 1; };
  EXPECT_EQ(masked(1, 2), 0);
  EXPECT_EQ(masked(6, 0), 0);
  EXPECT_EQ(masked(0, 0), 1);
  EXPECT_EQ(masked(7, 3), 1);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

}  // namespace
}  // namespace velmora::platform
