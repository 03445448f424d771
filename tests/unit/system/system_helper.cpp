// Stands in, under Wine, for the programs the system tools start (shutdown.exe, rundll32.exe, the
// program a file type or a URL scheme opens with), and is the process the process tools list and end.
// It appends its raw command line and a line feed, in UTF-8, to the file named by VT_HELPER_RECORD when
// that is set. Then, with the first argument "sleep", it waits a minute; with "spin" it keeps a processor
// busy for a minute; otherwise it ends at once. A minute is far longer than a test needs it, and short
// enough that a copy Wine failed to end cannot hold the test runner's output open for long.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <string_view>

#include "util/wide.hpp"

namespace {

void record(const wchar_t* line) {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetEnvironmentVariableW(L"VT_HELPER_RECORD", path, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) return;
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string bytes = velmora::to_utf8(line) + "\n";
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int main() {
  const wchar_t* line = GetCommandLineW();
  record(line);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line, &argc);
  const std::wstring_view mode = argc > 1 ? argv[1] : L"";
  if (mode == L"sleep") Sleep(60000);
  if (mode == L"spin") {
    const ULONGLONG end = GetTickCount64() + 60000;
    volatile unsigned long long turns = 0;
    while (GetTickCount64() < end) turns = turns + 1;
  }
  return 0;
}
