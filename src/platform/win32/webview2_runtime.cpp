#include "platform/win32/webview2_runtime.hpp"

#include <shlobj.h>

#include <optional>
#include <system_error>
#include <vector>

#include "platform/program_window.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform::win32 {

namespace fs = std::filesystem;

namespace {

// The runtime's EdgeUpdate client id.
constexpr wchar_t MACHINE_CLIENT_KEY[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t USER_CLIENT_KEY[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

#if defined(__aarch64__)
constexpr wchar_t ARCHITECTURE[] = L"arm64";
#elif defined(__x86_64__)
constexpr wchar_t ARCHITECTURE[] = L"x64";
#else
constexpr wchar_t ARCHITECTURE[] = L"x86";
#endif

std::optional<std::wstring> registered_runtime_version(HKEY root, const wchar_t* key) {
  wchar_t value[128];
  DWORD size = sizeof value;
  if (RegGetValueW(root, key, L"pv", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return std::nullopt;
  std::wstring version(value);
  if (version.empty() || version == L"0.0.0.0") return std::nullopt;
  return version;
}

std::optional<fs::path> runtime_base_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  std::optional<fs::path> path;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder))) path = fs::path(folder);
  CoTaskMemFree(folder);
  return path;
}

}  // namespace

WebView2Runtime find_webview2_runtime() {
  struct Registration {
    HKEY root;
    const wchar_t* key;
    const KNOWNFOLDERID& base;  // the folder that holds Microsoft\EdgeWebView
  };
  const Registration registrations[] = {{HKEY_LOCAL_MACHINE, MACHINE_CLIENT_KEY, FOLDERID_ProgramFilesX86},
                                        {HKEY_CURRENT_USER, USER_CLIENT_KEY, FOLDERID_LocalAppData}};
  std::vector<std::string> missing;
  for (const Registration& registration : registrations) {
    auto version = registered_runtime_version(registration.root, registration.key);
    auto base = runtime_base_folder(registration.base);
    if (!version || !base) continue;
    fs::path library = *base / L"Microsoft" / L"EdgeWebView" / L"Application" / *version / L"EBWebView" /
                       ARCHITECTURE / L"EmbeddedBrowserWebView.dll";
    std::error_code error;
    if (fs::is_regular_file(library, error)) return {*version, library};
    missing.push_back(path_text(library));
  }
  if (missing.empty()) throw ProgramWindowError("среда выполнения WebView2 не установлена");
  std::string list;
  for (const std::string& path : missing) list += (list.empty() ? "" : ", ") + path;
  throw ProgramWindowError("среда выполнения WebView2 зарегистрирована, но её файлов нет: " + list);
}

webview2::CreateWebViewEnvironmentWithOptionsInternal load_webview2_runtime(const WebView2Runtime& runtime) {
  // Its own dependencies are looked up beside it first.
  HMODULE library = LoadLibraryExW(runtime.client_library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library)
    throw ProgramWindowError("не удалось загрузить " + path_text(runtime.client_library) + ": " +
                             error_text(GetLastError()));
  auto entry = reinterpret_cast<webview2::CreateWebViewEnvironmentWithOptionsInternal>(
      reinterpret_cast<void*>(GetProcAddress(library, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!entry) {
    FreeLibrary(library);
    throw ProgramWindowError(path_text(runtime.client_library) +
                             " не содержит CreateWebViewEnvironmentWithOptionsInternal");
  }
  return entry;
}

}  // namespace velmora::platform::win32
