// The other end of the win32 backend's tests: a console program started as a child.
//   echo-args ARG...       writes each argument (UTF-8) on a line of its own
//   sleep MS               sleeps, then exits with code 7
//   start-and-exit MS      starts "sleep MS" as its own child, writes that child's id, exits
//   start-and-wait MS      starts "sleep MS" as its own child, writes that child's id, waits for it
//   set-event H            signals the event of handle value H (decimal) if this process has it open,
//                          then writes "done"
//   claim-instance         writes "first" or "second" from the single-instance claim
//   claim-instance-and-wait  the same, then holds the lock until ended
//   abandon-child MS       starts "sleep MS" as a platform Process, writes its id, and ends at once
//                          without cleaning up, as a crash would
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/instance.hpp"
#include "platform/process.hpp"

namespace {

std::string utf8(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  return text;
}

void write_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Starts this program again with "sleep MS" (inheriting nothing) and returns its process handle.
HANDLE start_sleeper(const wchar_t* ms) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + ms;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info))
    ExitProcess(90);
  CloseHandle(info.hThread);
  write_line(std::to_string(info.dwProcessId));
  return info.hProcess;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"echo-args") {
    for (int i = 2; i < argc; ++i) write_line(utf8(argv[i]));
    return 0;
  }
  if (mode == L"sleep" && argc == 3) {
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    return 7;
  }
  if (mode == L"start-and-exit" && argc == 3) {
    CloseHandle(start_sleeper(argv[2]));
    return 0;
  }
  if (mode == L"start-and-wait" && argc == 3) {
    WaitForSingleObject(start_sleeper(argv[2]), INFINITE);
    return 0;
  }
  if (mode == L"set-event" && argc == 3) {
    SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10))));
    write_line("done");
    return 0;
  }
  if (mode == L"abandon-child" && argc == 3) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    auto child = velmora::platform::Process::start({.argv = {utf8(self), "sleep", utf8(argv[2])}});
    write_line(std::to_string(child.pid()));
    ExitProcess(0);
  }
  if (mode == L"claim-instance" || mode == L"claim-instance-and-wait") {
    write_line(velmora::platform::claim_single_instance({}) ? "first" : "second");
    if (mode == L"claim-instance-and-wait") Sleep(INFINITE);
    return 0;
  }
  return 2;
}
