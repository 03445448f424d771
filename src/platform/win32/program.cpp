#include "platform/program.hpp"

#include <windows.h>
#include <shellapi.h>

#include <mutex>

#include "platform/win32/wide.hpp"

namespace velmora::platform {

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i) arguments.push_back(to_utf8(wide[i]));
  if (wide) ::LocalFree(wide);
  return arguments;
}

void prepare_console() { ::SetConsoleOutputCP(CP_UTF8); }

void return_freed_memory() {}  // the heap gives blocks above its threshold a mapping of their own and releases it

void release_free_memory() { ::HeapCompact(::GetProcessHeap(), 0); }

namespace {

std::mutex end_mutex;
std::function<void()>& end_handler() {
  static auto* handler = new std::function<void()>();  // reachable from the system's thread until the end
  return *handler;
}

BOOL WINAPI on_console_event(DWORD event) {
  std::function<void()> quit;
  {
    std::lock_guard lock(end_mutex);
    quit = end_handler();
  }
  if (!quit) return FALSE;  // the default: the process ends
  quit();
  // Windows ends the process when this returns from a close, log-off or shut-down event: give the
  // orderly end the few seconds the system allows.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) ::Sleep(4000);
  return TRUE;
}

void CALLBACK on_quit_event(void*, BOOLEAN) {
  std::function<void()> quit;
  {
    std::lock_guard lock(end_mutex);
    quit = end_handler();
  }
  if (quit) quit();
}

// The installer and the uninstaller set this event to ask a running copy to end before they replace or
// remove its files. The sign-in session's namespace: a copy of another user is not this installer's.
// A thread of the system's pool waits for it, so a headless program answers too.
void watch_quit_event() {
  std::wstring name = L"Local\\VelmoraAI-quit";
  if (auto separate = win32::environment_variable(L"VELMORA_INSTANCE"); separate && !separate->empty())
    name += L"-" + *separate;
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());  // open for the life of the process
  HANDLE wait = nullptr;
  if (event) ::RegisterWaitForSingleObject(&wait, event, on_quit_event, nullptr, INFINITE, WT_EXECUTEONLYONCE);
}

}  // namespace

void on_end_request(std::function<void()> quit) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    watch_quit_event();
  });
  std::lock_guard lock(end_mutex);
  end_handler() = std::move(quit);
}

}  // namespace velmora::platform
