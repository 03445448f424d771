#include "platform/thread.hpp"

#include "platform/win32/wide.hpp"

namespace velmora::platform {

namespace {
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Found at run time: Windows has it since 10 1607, and MinGW's headers do not declare it.
SetThreadDescriptionFn set_thread_description() {
  static const auto function = [] {
    FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
    return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(found));
  }();
  return function;
}
}  // namespace

void set_current_thread_name(const std::string& name) {
  if (auto describe = set_thread_description()) describe(GetCurrentThread(), to_wide(name).c_str());
}

}  // namespace velmora::platform
