// The Run key for starting at sign-in, and the firewall rule through netsh.
#include "platform/install.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Velmora";
constexpr char kRuleName[] = "Velmora AI";

[[noreturn]] void autostart_failed(LSTATUS status) {
  throw std::runtime_error("не удалось изменить автозапуск: " + win32::error_text(static_cast<DWORD>(status)));
}

// Standard output of a program that ended with exit code 0 within the limit; nullopt otherwise.
std::optional<std::string> run_quietly(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  Process process = Process::start({.argv = argv, .capture_stderr = false});
  const auto deadline = Process::Clock::now() + limit;
  std::string out;
  if (!process.read_to_end(&out, nullptr, deadline)) return std::nullopt;
  const auto code = process.wait(deadline);
  if (code != 0) return std::nullopt;
  return out;
}
}  // namespace

fs::path executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fs::absolute(L"velmora.exe");
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path);
    }
    path.resize(path.size() * 2);  // cut short: try again with more room
  }
}

bool autostart_enabled() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  const LSTATUS status = RegQueryValueExW(key, kRunValue, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

void set_autostart(bool enabled) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) autostart_failed(status);
  if (enabled) {
    // The path in double quotes, so that a blank in it does not end the program's name.
    const std::wstring command = L"\"" + executable_path().native() + L"\" --minimized";
    status = RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    status = RegDeleteValueW(key, kRunValue);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) autostart_failed(status);
}

std::optional<bool> firewall_rule_exists() {
  try {
    const auto out = run_quietly({"netsh", "advfirewall", "firewall", "show", "rule", std::string("name=") + kRuleName},
                                 std::chrono::seconds(15));
    return out && out->find(kRuleName) != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

bool allow_firewall(int port) {
  const std::string arguments = std::string("advfirewall firewall add rule name=\"") + kRuleName +
                                "\" dir=in action=allow protocol=TCP localport=" + std::to_string(port) + " profile=any";
  if (IsUserAnAdmin()) {
    Process process = Process::start({.argv = command_interpreter_argv("netsh " + arguments)});
    const auto deadline = Process::Clock::now() + std::chrono::seconds(20);
    if (!process.read_to_end(nullptr, nullptr, deadline)) throw std::runtime_error("netsh did not finish in 20 s");
    const auto code = process.wait(deadline);
    if (!code) throw std::runtime_error("netsh did not finish in 20 s");
    return *code == 0;
  }
  // Windows asks the user for administrator rights; the elevated netsh's exit code never reaches us,
  // so the rule is looked for instead.
  const std::wstring parameters = to_wide(arguments);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = L"netsh.exe";
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) return false;
  for (int poll = 0; poll < 20; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (firewall_rule_exists() == true) return true;
  }
  return firewall_rule_exists() == true;
}

}  // namespace velmora::platform
