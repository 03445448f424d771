// The win32 screen, window and clipboard backends against a desktop (Wine on Xvfb in the Windows
// build): windows of the test's own with a known picture, and a second process of this program for the
// clipboard seen from elsewhere.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/screen.hpp"
#include "platform/system_info.hpp"
#include "platform/windows.hpp"
#include "util/wide.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// Waits until `done` holds: the desktop (here an X server and its window manager) carries changes out
// in its own time. The limit only keeps a broken run from hanging.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The colours of the four quarters of a test window's client area: top left, top right, bottom left,
// bottom right.
constexpr COLORREF quarter_colours[4] = {RGB(255, 0, 0), RGB(0, 200, 0), RGB(0, 0, 255), RGB(17, 99, 201)};

// A top-level window on a thread of its own, which runs its messages: the backends' calls that send
// messages to the window (its title) must not wait for the test's thread. It paints its client area in
// four solid quarters and records the WM_CLOSE it gets.
class TestWindow {
 public:
  TestWindow(const std::wstring& title, RECT place, DWORD style = WS_OVERLAPPEDWINDOW) {
    thread_ = std::thread([this, title, place, style] { run(title, place, style); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return made_; });
    if (!window_) throw std::runtime_error("the test window could not be made");
  }
  ~TestWindow() {
    if (IsWindow(window_)) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }

  HWND handle() const { return window_; }
  std::uint64_t id() const { return reinterpret_cast<std::uintptr_t>(window_); }
  bool saw_close() const { return saw_close_; }

  // The client area in desktop coordinates.
  ScreenRect client() const {
    RECT area{};
    GetClientRect(window_, &area);
    POINT origin{0, 0};
    ClientToScreen(window_, &origin);
    return {origin.x, origin.y, area.right, area.bottom};
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area{};
        GetClientRect(window, &area);
        const LONG mid_x = area.right / 2, mid_y = area.bottom / 2;
        const RECT quarters[4] = {{0, 0, mid_x, mid_y}, {mid_x, 0, area.right, mid_y},
                                  {0, mid_y, mid_x, area.bottom}, {mid_x, mid_y, area.right, area.bottom}};
        for (int i = 0; i < 4; ++i) {
          HBRUSH brush = CreateSolidBrush(quarter_colours[i]);
          FillRect(dc, &quarters[i], brush);
          DeleteObject(brush);
        }
        EndPaint(window, &paint);
        return 0;
      }
      case WM_CLOSE:
        if (self) self->saw_close_ = true;
        break;  // the default destroys the window
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  void run(const std::wstring& title, RECT place, DWORD style) {
    static const wchar_t* const window_class = [] {
      WNDCLASSW description{};
      description.lpfnWndProc = procedure;
      description.hInstance = GetModuleHandleW(nullptr);
      description.lpszClassName = L"VelmoraScreenTestWindow";
      description.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
      RegisterClassW(&description);
      return description.lpszClassName;
    }();
    HWND window = CreateWindowExW(0, window_class, title.c_str(), style, place.left,
                                  place.top, place.right - place.left, place.bottom - place.top, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window) {
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      ShowWindow(window, SW_SHOWNORMAL);
      UpdateWindow(window);
    }
    {
      std::lock_guard lock(mutex_);
      window_ = window;
      made_ = true;
    }
    ready_.notify_all();
    MSG message;
    while (window && GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool made_ = false;
  HWND window_ = nullptr;
  std::atomic<bool> saw_close_ = false;
};

image::Color colour_of(COLORREF colour) {
  return {GetRValue(colour), GetGValue(colour), GetBValue(colour), 255};
}

// Where the capture of `area` differs from the four quarters that TestWindow paints, or nullopt.
std::optional<std::string> picture_difference(const image::Image& picture, const ScreenRect& area) {
  if (picture.width() != area.width || picture.height() != area.height) return "size differs";
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const image::Color want = colour_of(quarter_colours[(y >= area.height / 2) * 2 + (x >= area.width / 2)]);
      const image::Color got = picture.at(x, y);
      if (got.r != want.r || got.g != want.g || got.b != want.b) {
        std::ostringstream text;
        text << "pixel " << x << "," << y << " is " << int(got.r) << "," << int(got.g) << "," << int(got.b)
             << ", not " << int(want.r) << "," << int(want.g) << "," << int(want.b);
        return text.str();
      }
    }
  }
  return std::nullopt;
}

std::optional<WindowInfo> listed(const TestWindow& window) {
  for (const WindowInfo& info : list_windows()) {
    if (info.handle == window.id()) return info;
  }
  return std::nullopt;
}

// The position of each window in the list (top first), -1 when not listed.
int list_position(const TestWindow& window) {
  const std::vector<WindowInfo> windows = list_windows();
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].handle == window.id()) return static_cast<int>(i);
  }
  return -1;
}

// Runs this program again with `arguments` and returns its exit status.
DWORD run_second_process(const std::wstring& arguments) {
  wchar_t program[MAX_PATH];
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(program) + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    throw std::runtime_error("the second process did not start");
  }
  WaitForSingleObject(process.hProcess, 60000);
  DWORD status = STILL_ACTIVE;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

TEST(Win32Screen, PrimaryMonitorHasTheDisplaysSize) {
  // run-on-xvfb.sh makes the screen VELMORA_TEST_SCREEN ("WIDTHxHEIGHTxDEPTH"), 1920x1080 without it.
  int width = 1920, height = 1080;
  if (const char* screen = std::getenv("VELMORA_TEST_SCREEN")) {
    ASSERT_EQ(std::sscanf(screen, "%dx%d", &width, &height), 2) << screen;
  }
  const ScreenRect primary = primary_monitor();
  EXPECT_EQ(primary.left, 0);
  EXPECT_EQ(primary.top, 0);
  EXPECT_EQ(primary.width, width);
  EXPECT_EQ(primary.height, height);
}

TEST(Win32Screen, CaptureOfAWindowMatchesItsPictureExactly) {
  TestWindow window(L"Velmora capture", {120, 140, 120 + 331, 140 + 257});
  std::optional<std::string> difference = "not captured";
  ScreenRect area;
  ASSERT_TRUE(eventually([&] {
    area = window.client();
    difference = picture_difference(capture_screen(area), area);
    return !difference;
  })) << *difference;
  // A part of it, at an odd place and size: the offsets are the capture's own.
  const ScreenRect part{area.left + area.width / 2 - 7, area.top + area.height / 2 - 5, 13, 9};
  const image::Image picture = capture_screen(part);
  const image::Color top_left = picture.at(0, 0), bottom_right = picture.at(12, 8);
  EXPECT_EQ(top_left.r, 255);
  EXPECT_EQ(top_left.b, 0);
  EXPECT_EQ(bottom_right.g, 99);
  EXPECT_EQ(bottom_right.b, 201);
}

TEST(Win32Screen, PartsOutsideTheScreenAreBlack) {
  const ScreenRect primary = primary_monitor();
  struct Case {
    const char* name;
    ScreenRect rect;
    ScreenRect outside;  // in the picture's coordinates
  };
  const Case cases[] = {
      {"left of the screen", {-100, 10, 40, 30}, {0, 0, 40, 30}},
      {"across the top left corner", {-6, -4, 20, 20}, {0, 0, 6, 20}},
      {"across the bottom right corner", {primary.width - 5, primary.height - 5, 10, 10}, {5, 0, 5, 10}},
      {"far off, where the far edge passes the largest int", {INT_MAX - 20, INT_MIN, 30, 30}, {0, 0, 30, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const image::Image picture = capture_screen(c.rect);
    ASSERT_EQ(picture.width(), c.rect.width);
    ASSERT_EQ(picture.height(), c.rect.height);
    for (int y = c.outside.top; y < c.outside.top + c.outside.height; ++y) {
      for (int x = c.outside.left; x < c.outside.left + c.outside.width; ++x) {
        const image::Color pixel = picture.at(x, y);
        ASSERT_EQ(pixel.r + pixel.g + pixel.b, 0) << x << "," << y;
      }
    }
  }
  EXPECT_THROW(capture_screen({0, 0, 0, 10}), std::invalid_argument);
}

TEST(Win32Windows, ListedWithTitleProcessAndPlace) {
  const std::string title = "Velmora окно списка";
  TestWindow window(to_wide(title), {60, 70, 60 + 300, 70 + 200});
  std::optional<WindowInfo> info;
  ASSERT_TRUE(eventually([&] { return (info = listed(window)).has_value(); }));
  EXPECT_EQ(info->title, title);
  EXPECT_EQ(info->pid, static_cast<long>(GetCurrentProcessId()));
  EXPECT_EQ(process_name(info->pid).value_or(""), "win32_screen_test.exe");
  RECT area{};
  GetWindowRect(window.handle(), &area);
  EXPECT_EQ(info->rect.left, area.left);
  EXPECT_EQ(info->rect.top, area.top);
  EXPECT_EQ(info->rect.width, area.right - area.left);
  EXPECT_EQ(info->rect.height, area.bottom - area.top);
  EXPECT_FALSE(info->minimized);

  // Windows without a title, hidden ones and the 1x1 ones are not listed.
  TestWindow untitled(L"", {10, 10, 210, 110});
  TestWindow tiny(L"Velmora tiny", {10, 10, 11, 11}, WS_POPUP);  // a frame would make it larger
  RECT tiny_area{};
  GetWindowRect(tiny.handle(), &tiny_area);
  ASSERT_EQ(tiny_area.right - tiny_area.left, 1);
  TestWindow hidden(L"Velmora hidden", {10, 10, 210, 110});
  ShowWindow(hidden.handle(), SW_HIDE);
  const std::vector<WindowInfo> windows = list_windows();
  for (const WindowInfo& w : windows) {
    EXPECT_FALSE(w.title.empty());
    EXPECT_NE(w.handle, untitled.id());
    EXPECT_NE(w.handle, tiny.id());
    EXPECT_NE(w.handle, hidden.id());
  }
}

TEST(Win32Windows, ActivationBringsAWindowToTheTopAndRestoresIt) {
  TestWindow first(L"Velmora first", {100, 100, 500, 400});
  TestWindow second(L"Velmora second", {150, 150, 550, 450});
  const auto on_top = [](const TestWindow& top, const TestWindow& below) {
    const std::optional<WindowInfo> info = listed(top);
    const int above = list_position(top);
    return info && info->foreground && !info->minimized && above >= 0 && above < list_position(below) &&
           GetForegroundWindow() == top.handle();
  };
  // The window manager focuses a new window once it has mapped it: that must be over first, or its
  // late focus would undo the activation below.
  ASSERT_TRUE(eventually([&] { return on_top(second, first); }));
  for (const TestWindow* top : {&first, &second, &first}) {
    const TestWindow& below = top == &first ? second : first;
    activate_window(top->id(), false);
    EXPECT_TRUE(eventually([&] { return on_top(*top, below); }))
        << "activated " << top->id() << "; foreground " << reinterpret_cast<std::uintptr_t>(GetForegroundWindow())
        << ", places in the list " << list_position(*top) << " and " << list_position(below);
  }

  ShowWindow(first.handle(), SW_MINIMIZE);
  ASSERT_TRUE(eventually([&] { return listed(first) && listed(first)->minimized; }));
  activate_window(first.id(), false);
  EXPECT_TRUE(eventually([&] { return on_top(first, second); }));

  activate_window(second.id(), true);
  EXPECT_TRUE(eventually([&] { return on_top(second, first) && IsZoomed(second.handle()); }));

  // From another process, which had no input.
  ASSERT_EQ(run_second_process(L"--activate " + std::to_wstring(first.id())), 0u);
  EXPECT_TRUE(eventually([&] { return on_top(first, second); }));

  activate_window(0, false);  // no window: nothing happens
}

TEST(Win32Windows, CloseIsAskedOfTheWindow) {
  TestWindow window(L"Velmora closing", {200, 200, 500, 400});
  ASSERT_TRUE(eventually([&] { return listed(window).has_value(); }));
  request_close(window.id());
  EXPECT_TRUE(eventually([&] { return window.saw_close() && !IsWindow(window.handle()); }));
  EXPECT_FALSE(listed(window));
}

std::string temporary_file(const char* name) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + name + "-" + std::to_string(GetCurrentProcessId());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const char* const clipboard_texts[] = {"plain text", "Жa€ и 😀", "two\r\nlines", " "};

TEST(Win32Clipboard, TextRoundTripsWithinTheProcessAndWithAnother) {
  const std::string file = temporary_file("velmora-clipboard");
  for (const std::string text : clipboard_texts) {
    SCOPED_TRACE(text);
    set_clipboard_text(text);
    EXPECT_EQ(clipboard_text(), text);
    // Another program reads what we put there...
    ASSERT_EQ(run_second_process(L"--clipboard-to \"" + to_wide(file) + L"\""), 0u);
    EXPECT_EQ(read_file(file), text);
    // ... and we read what another program put there, after it has ended.
    set_clipboard_text("before");
    write_file(file, text);
    ASSERT_EQ(run_second_process(L"--clipboard-from \"" + to_wide(file) + L"\""), 0u);
    EXPECT_EQ(clipboard_text(), text);
  }
  std::remove(file.c_str());
}

TEST(Win32Clipboard, EmptyTextLeavesNoText) {
  set_clipboard_text("something");
  set_clipboard_text("");
  EXPECT_EQ(clipboard_text(), std::nullopt);
}

TEST(Win32Clipboard, WaitsBrieflyForAnotherHolder) {
  // Another thread holds the clipboard open for a moment, as a program that is reading it does.
  std::atomic<bool> held = false;
  std::thread holder([&] {
    OpenClipboard(nullptr);
    held = true;
    std::this_thread::sleep_for(150ms);
    CloseClipboard();
  });
  while (!held) std::this_thread::sleep_for(1ms);
  EXPECT_NO_THROW(set_clipboard_text("after the holder"));
  holder.join();
  EXPECT_EQ(clipboard_text(), "after the holder");
}

}  // namespace
}  // namespace velmora::platform

// The second process of the tests: "--clipboard-to FILE" writes the clipboard's text into the file,
// "--clipboard-from FILE" puts the file's text on the clipboard, "--activate HANDLE" activates a window.
// Otherwise the tests run.
int main(int argc, char** argv) {
  using namespace velmora::platform;
  if (argc == 3 && std::string(argv[1]) == "--clipboard-to") {
    std::ofstream(argv[2], std::ios::binary) << clipboard_text().value_or("");
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--clipboard-from") {
    std::ifstream in(argv[2], std::ios::binary);
    set_clipboard_text({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--activate") {
    activate_window(std::stoull(argv[2]), false);
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
