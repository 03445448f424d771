// The program's own tray under Wine: velmora.exe started as at sign-in (--minimized), its menu opened
// with a right click on the icon and its exit entry chosen, which ends the program with status 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/process.hpp"
#include "platform/win32/tray_icon.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/wide.hpp"
#include "win32_tray_testing.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

TEST(Win32TrayProgram, ExitEntryEndsTheProgram) {
  const fs::path home = fs::temp_directory_path() / to_path("velmora-tray-" + new_id(8));
  fs::create_directories(home);
  // A port of its own; the tray's tooltip and the server take it.
  const int port = 20000 + static_cast<int>(GetCurrentProcessId() % 20000);
  std::ofstream(home / "config.json") << "{\"server\": {\"port\": " << port << "}}";
  _wputenv_s(L"VELMORA_HOME", home.c_str());
  Process program = Process::start({.argv = {VELMORA_EXE, "--minimized"}, .capture_stdout = false, .capture_stderr = false});

  HWND tray = nullptr;
  ASSERT_TRUE(eventually([&] { return (tray = FindWindowW(win32::TRAY_WINDOW_CLASS, nullptr)) != nullptr; }, 60s))
      << read_file(home / "logs" / "velmora.log");
  // A right click on the icon, as the shell reports it.
  PostMessageW(tray, win32::TRAY_CALLBACK_MESSAGE, MAKEWPARAM(200, 300), MAKELPARAM(WM_CONTEXTMENU, win32::TRAY_ICON_ID));
  const HWND popup = visible_popup_menu();
  ASSERT_NE(popup, nullptr);
  // Wine reads no menu of another process back (the menu itself is read in win32_tray_test.cpp): the
  // user's keys choose the last entry, "Выход".
  PostMessageW(popup, WM_KEYDOWN, VK_UP, 0);
  PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);

  EXPECT_EQ(program.wait(Process::Clock::now() + 30s), 0);
  const std::string log = read_file(home / "logs" / "velmora.log");
  EXPECT_EQ(log.find("трей недоступен"), std::string::npos) << log;
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace velmora::platform
