#include "platform/system_facts.hpp"

#include "platform/win32/wide.hpp"

namespace velmora::platform {

namespace {
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

// The marketing name of a version, as users know it.
std::string release_name(const OSVERSIONINFOW& v) {
  if (v.dwMajorVersion == 10) return v.dwBuildNumber >= 22000 ? "11" : "10";
  if (v.dwMajorVersion == 6) {
    switch (v.dwMinorVersion) {
      case 0: return "Vista";
      case 1: return "7";
      case 2: return "8";
      case 3: return "8.1";
    }
  }
  return std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion);
}
}  // namespace

// RtlGetVersion, not GetVersionEx: it reports the real version whatever the program's manifest says.
OsInfo os_info() {
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
  const auto get_version = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(found));
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!get_version || get_version(&v) != 0) return {"Windows", "", ""};
  return {"Windows", release_name(v),
          std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
              std::to_string(v.dwBuildNumber)};
}

std::string user_name() {
  // The session's USERNAME, else the account the process runs as.
  if (auto user = win32::environment_variable(L"USERNAME"); user && !user->empty()) return to_utf8(*user);
  wchar_t name[257];
  DWORD size = static_cast<DWORD>(std::size(name));
  if (GetUserNameW(name, &size) && size > 0) return to_utf8(std::wstring_view(name, size - 1));
  return {};
}

}  // namespace velmora::platform
