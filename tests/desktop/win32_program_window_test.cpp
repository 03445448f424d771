// The program window against a stand-in WebView2 runtime (fake_webview2_runtime.cpp) registered in the
// Wine prefix the way the real runtime registers itself: per user, its version in the EdgeUpdate client
// key and its files under the local application data folder. The stand-in records every call it gets.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/program_window.hpp"
#include "util/files.hpp"
#include "util/wide.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr wchar_t CLIENT_KEY[] = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t MACHINE_CLIENT_KEY[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr char TITLE[] = "Окно Velmora";
constexpr char URL[] = "http://127.0.0.1:9/?token=abc";

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder)));
  fs::path path(folder);
  CoTaskMemFree(folder);
  return path;
}

// Where a runtime registers: per user (HKCU, local application data) or per machine (HKLM's 32-bit view,
// Program Files (x86)).
struct Scope {
  HKEY root;
  const wchar_t* key;
  const KNOWNFOLDERID& folder;
};
const Scope PER_USER{HKEY_CURRENT_USER, CLIENT_KEY, FOLDERID_LocalAppData};
const Scope PER_MACHINE{HKEY_LOCAL_MACHINE, MACHINE_CLIENT_KEY, FOLDERID_ProgramFilesX86};

fs::path program_folder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

bool eventually(const std::function<bool()>& condition) {
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// The version the stand-in registers as. A loaded library cannot be replaced or removed, so each run of
// this program has a folder of its own, and its tests share it.
std::string runtime_version() { return "123.0." + std::to_string(GetCurrentProcessId() % 65536) + ".7"; }

HWND find_window() { return FindWindowW(nullptr, to_wide(TITLE).c_str()); }

SIZE window_size(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

std::string client_bounds(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return "bounds 0,0," + std::to_string(client.right) + "," + std::to_string(client.bottom);
}

// A window made and run on a thread of its own, as the program's main thread does.
class WindowThread {
 public:
  explicit WindowThread(ProgramWindowOptions options, std::function<void(ProgramWindow&)> before_run = {}) {
    thread_ = std::thread([this, options = std::move(options), before_run] {
      std::unique_ptr<ProgramWindow> window;
      try {
        window = ProgramWindow::make(options);
      } catch (...) {
        made_.set_exception(std::current_exception());
        ended_ = true;
        return;
      }
      made_.set_value(window.get());
      if (before_run) before_run(*window);
      try {
        window->run();
      } catch (...) {
        failure_ = std::current_exception();
      }
      ended_ = true;
      released_.wait(false);  // the test may still hold the window: it goes with this object
      window.reset();
    });
  }
  ~WindowThread() {
    if (!ended_) post_destroy();
    released_ = true;
    released_.notify_all();
    thread_.join();
  }
  // The window once made; rethrows why it could not be made.
  ProgramWindow& window() { return *made_future_.get(); }
  bool ended() const { return ended_; }
  std::exception_ptr failure() const { return failure_; }

 private:
  void post_destroy() {
    try {
      made_future_.get()->destroy();
    } catch (...) {
    }
  }

  std::promise<ProgramWindow*> made_;
  std::shared_future<ProgramWindow*> made_future_ = made_.get_future().share();
  std::atomic<bool> ended_{false};
  std::atomic<bool> released_{false};
  std::exception_ptr failure_;
  std::thread thread_;
};

class ProgramWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '-');  // the parameter's index
    folder_ = fs::path(temp) / ("velmora-window-" + std::to_string(GetCurrentProcessId()) + "-" + test);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    log_ = folder_ / "calls.txt";
    _wputenv_s(L"VELMORA_FAKE_WEBVIEW2_LOG", log_.c_str());
    fail_at(L"");
    uninstall();
  }
  void TearDown() override {
    uninstall();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  static void uninstall() {
    for (const Scope& scope : {PER_USER, PER_MACHINE}) {
      RegDeleteTreeW(scope.root, scope.key);
      std::error_code ignored;  // a library this process has loaded stays behind until a later run
      fs::remove_all(known_folder(scope.folder) / "Microsoft" / "EdgeWebView", ignored);
    }
  }

  static void fail_at(const wchar_t* step) { _wputenv_s(L"VELMORA_FAKE_WEBVIEW2_FAIL", step); }

  // The registration of a runtime; with `library`, its client library (the stand-in) too.
  static void install(const std::string& version, bool library, const Scope& scope = PER_USER) {
    const std::wstring value = to_wide(version);
    ASSERT_EQ(RegSetKeyValueW(scope.root, scope.key, L"pv", REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    if (!library) return;
    const fs::path target =
        known_folder(scope.folder) / "Microsoft" / "EdgeWebView" / "Application" / value / "EBWebView" / "x64";
    fs::create_directories(target);
    if (!fs::exists(target / "EmbeddedBrowserWebView.dll"))
      fs::copy_file(program_folder() / "fake-webview2" / "EmbeddedBrowserWebView.dll",
                    target / "EmbeddedBrowserWebView.dll");
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool called(const std::string& line) const {
    auto all = calls();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  std::string last_call_starting(const std::string& prefix) const {
    std::string last;
    for (const std::string& line : calls())
      if (line.starts_with(prefix)) last = line;
    return last;
  }

  ProgramWindowOptions options(bool hidden) const {
    return {.title = TITLE,
            .url = URL,
            .width = 1120,
            .height = 780,
            .min_width = 420,
            .min_height = 600,
            .hidden = hidden,
            .background = 0x0b0f17,
            .storage_folder = folder_ / "webview",
            .developer_tools = false,
            .on_close = {}};
  }

  fs::path folder_;
  fs::path log_;
};

class ProgramWindowLifecycle : public ProgramWindowTest, public ::testing::WithParamInterface<bool> {};

// Made shown or hidden, the browser is set up and pointed at the address; then, from another thread:
// shown and restored, resized (the browser follows, the minimum size holds), the close button only
// hides it, and destroy() ends run().
TEST_P(ProgramWindowLifecycle, FromMakingToDestroying) {
  const bool hidden = GetParam();
  install(runtime_version(), true);
  std::atomic<int> close_requests{0};
  std::atomic<ProgramWindow*> self{nullptr};
  ProgramWindowOptions made = options(hidden);
  made.on_close = [&] {
    ++close_requests;
    self.load()->hide();
    return false;
  };
  WindowThread thread(made, [&](ProgramWindow& window) { self = &window; });
  ProgramWindow& window = thread.window();

  ASSERT_TRUE(eventually([&] { return called(std::string("navigate ") + URL); })) << ::testing::PrintToString(calls());
  HWND hwnd = find_window();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(IsWindowVisible(hwnd) != FALSE, !hidden);
  const SIZE size = window_size(hwnd);
  EXPECT_EQ(size.cx, 1120);
  EXPECT_EQ(size.cy, 780);
  const std::vector<std::string> expected{"environment first=1 runtime=0 version=" + std::string(runtime_version()) +
                                              " language= arguments= folder=" + path_text(folder_ / "webview"),
                                          std::string("controller parent=") + TITLE,
                                          "background 255,11,15,23",
                                          "devtools 0",
                                          client_bounds(hwnd),
                                          hidden ? "visible 0" : "visible 1",
                                          std::string("navigate ") + URL};
  std::vector<std::string> start = calls();
  start.resize(std::min(start.size(), expected.size()));
  EXPECT_EQ(start, expected);

  window.show();
  window.restore();
  ASSERT_TRUE(eventually([&] { return IsWindowVisible(hwnd) && last_call_starting("visible") == "visible 1"; }));

  SetWindowPos(hwnd, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_TRUE(eventually([&] { return last_call_starting("bounds") == client_bounds(hwnd); }));
  SetWindowPos(hwnd, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(window_size(hwnd).cx, 420);
  EXPECT_EQ(window_size(hwnd).cy, 600);

  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(eventually([&] { return !IsWindowVisible(hwnd) && last_call_starting("visible") == "visible 0"; }));
  EXPECT_EQ(close_requests, 1);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_FALSE(thread.ended());

  std::thread([&] { window.destroy(); }).join();
  ASSERT_TRUE(eventually([&] { return thread.ended(); }));
  EXPECT_EQ(thread.failure(), nullptr);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(calls().back(), "close");
  for (const std::string& line : calls()) EXPECT_FALSE(line.starts_with("unexpected")) << line;
}

INSTANTIATE_TEST_SUITE_P(ShownOrHidden, ProgramWindowLifecycle, ::testing::Bool());

// A close the handler allows ends run() like destroy(); a destroy() that comes before run() (the program
// quitting while the window is made) ends it before the browser is asked for.
TEST_F(ProgramWindowTest, RunEndsOnAnAllowedCloseAndOnAnEarlyDestroy) {
  install(runtime_version(), true);
  {
    ProgramWindowOptions made = options(false);
    made.on_close = [] { return true; };
    WindowThread thread(made);
    ASSERT_TRUE(eventually([&] { return called(std::string("navigate ") + URL); }));
    PostMessageW(find_window(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([&] { return thread.ended(); }));
    EXPECT_EQ(thread.failure(), nullptr);
    EXPECT_EQ(calls().back(), "close");
  }
  fs::remove(log_);
  WindowThread thread(options(false), [](ProgramWindow& window) { window.destroy(); });
  ASSERT_TRUE(eventually([&] { return thread.ended(); }));
  EXPECT_EQ(thread.failure(), nullptr);
  EXPECT_EQ(find_window(), nullptr);
  EXPECT_FALSE(called(std::string("navigate ") + URL));
}

// Each step of the creation that the runtime refuses makes run() fail with the step and its code, and
// leaves no window behind.
TEST_F(ProgramWindowTest, ARefusedCreationStepFailsRun) {
  install(runtime_version(), true);
  const struct {
    const wchar_t* step;
    const char* message;
  } cases[] = {{L"entry", "среда WebView2 не запустилась: 0x80004005"},
               {L"environment", "среда WebView2 не запустилась: 0x80004005"},
               {L"controller", "браузер WebView2 не создан: 0x80004005"}};
  for (const auto& refused : cases) {
    SCOPED_TRACE(to_utf8(refused.step));
    fail_at(refused.step);
    WindowThread thread(options(false));
    ASSERT_TRUE(eventually([&] { return thread.ended(); }));
    ASSERT_NE(thread.failure(), nullptr);
    try {
      std::rethrow_exception(thread.failure());
    } catch (const ProgramWindowError& e) {
      EXPECT_EQ(std::string(e.what()), refused.message);
    }
    EXPECT_EQ(find_window(), nullptr);
    EXPECT_FALSE(called(std::string("navigate ") + URL));
  }
}

// A runtime installed for the whole machine is taken before one of the user's, as Microsoft's loader does.
TEST_F(ProgramWindowTest, APerMachineRuntimeComesFirst) {
  const std::string machine_version = "124.1." + std::to_string(GetCurrentProcessId() % 65536) + ".5";
  install(machine_version, true, PER_MACHINE);
  install(runtime_version(), true, PER_USER);
  WindowThread thread(options(true));
  ASSERT_TRUE(eventually([&] { return called(std::string("navigate ") + URL); }));
  EXPECT_TRUE(calls().front().starts_with("environment first=1 runtime=0 version=" + machine_version + " "))
      << calls().front();
}

// Without a usable runtime the window is not made, and the reason says what is missing.
TEST_F(ProgramWindowTest, WithoutAUsableRuntimeMakingFailsWithTheReason) {
  const struct {
    const char* name;
    const char* version;  // nullptr: not registered
    bool library;
    const char* reason;
  } cases[] = {
      {"not registered", nullptr, false, "среда выполнения WebView2 не установлена"},
      {"uninstalled", "0.0.0.0", true, "среда выполнения WebView2 не установлена"},
      {"files missing", "124.0.0.1", false, "среда выполнения WebView2 зарегистрирована, но её файлов нет: "},
  };
  for (const auto& runtime : cases) {
    SCOPED_TRACE(runtime.name);
    uninstall();
    if (runtime.version) install(runtime.version, runtime.library);
    WindowThread thread(options(false));
    try {
      thread.window();
      ADD_FAILURE() << "a window was made";
    } catch (const ProgramWindowError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(runtime.reason)) << e.what();
      if (!runtime.library && runtime.version) {
        const std::string library = std::string(runtime.version) + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
        EXPECT_NE(std::string(e.what()).find(library), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(find_window(), nullptr);
  }
}

}  // namespace
}  // namespace velmora::platform
