// The Run key for starting at sign-in, and the firewall rule through netsh.
#include "platform/win32/install.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/install.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "platform/win32/wide.hpp"

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {
constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t RUN_VALUE[] = L"Velmora";
constexpr char RULE_NAME[] = "Velmora AI";

constexpr char READ_FAILED[] = "не удалось узнать, включён ли автозапуск: ";
constexpr char CHANGE_FAILED[] = "не удалось изменить автозапуск: ";

[[noreturn]] void registry_failed(const char* what, LSTATUS status) {
  throw std::runtime_error(what + win32::error_text(static_cast<DWORD>(status)));
}

// The Run key below HKEY_CURRENT_USER; nullptr when it does not exist, any other failure thrown.
HKEY open_run_key(REGSAM access, const char* failure) {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, access, &key);
  if (status == ERROR_FILE_NOT_FOUND) return nullptr;
  if (status != ERROR_SUCCESS) registry_failed(failure, status);
  return key;
}

// netsh's words for adding the rule: the name in quotes for its blank.
std::string add_rule_arguments(int port) {
  return std::string("advfirewall firewall add rule name=\"") + RULE_NAME +
         "\" dir=in action=allow protocol=TCP localport=" + std::to_string(port) + " profile=any";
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

const char* autostart_label() { return "Автозапуск с Windows"; }

bool autostart_enabled() {
  const HKEY key = open_run_key(KEY_QUERY_VALUE, READ_FAILED);
  if (!key) return false;
  // Any data of any type counts: the user may have written the value by hand.
  const LSTATUS status = RegQueryValueExW(key, RUN_VALUE, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) registry_failed(READ_FAILED, status);
  return true;
}

void set_autostart(bool enabled) {
  const HKEY key = open_run_key(KEY_SET_VALUE, CHANGE_FAILED);
  if (!key) registry_failed(CHANGE_FAILED, ERROR_FILE_NOT_FOUND);  // no Run key: a failure to open it like any other
  LSTATUS status;
  if (enabled) {
    // The path in double quotes, so that a blank in it does not end the program's name.
    const std::wstring command = L"\"" + executable_path().native() + L"\" --minimized";
    status = RegSetValueExW(key, RUN_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    status = RegDeleteValueW(key, RUN_VALUE);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) registry_failed(CHANGE_FAILED, status);
}

std::optional<bool> firewall_rule_exists() {
  try {
    // The name is one argument, quoted on the command line for its blank. netsh's messages are in the
    // system's language, the rule's name is not: its bytes in the output are the answer.
    Process netsh = Process::start({.argv = {"netsh", "advfirewall", "firewall", "show", "rule",
                                             std::string("name=") + RULE_NAME}});
    const auto deadline = Process::Clock::now() + std::chrono::seconds(15);
    std::string out;
    if (!netsh.read_to_end(&out, nullptr, deadline)) return false;
    return netsh.wait(deadline) == 0 && out.find(RULE_NAME) != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

bool allow_firewall(int port) {
  return win32::is_admin() ? win32::add_firewall_rule_directly(port) : win32::add_firewall_rule_elevated(port);
}

namespace win32 {

bool is_admin() { return IsUserAnAdmin(); }

bool add_firewall_rule_directly(int port) {
  Process netsh = Process::start({.argv = command_interpreter_argv("netsh " + add_rule_arguments(port))});
  const auto deadline = Process::Clock::now() + std::chrono::seconds(20);
  const auto code = netsh.read_to_end(nullptr, nullptr, deadline) ? netsh.wait(deadline) : std::nullopt;
  if (!code) throw std::runtime_error("netsh не завершился за 20 секунд");
  return *code == 0;
}

bool add_firewall_rule_elevated(int port, const std::wstring& netsh) {
  const std::wstring arguments = to_wide(add_rule_arguments(port));
  // 32 or less: the user declined the prompt, or nothing was started.
  const auto started = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"runas", netsh.c_str(), arguments.c_str(), nullptr, SW_HIDE));
  if (started <= 32) return false;
  // The elevated netsh's exit code never reaches us: the rule is looked for instead.
  for (int poll = 0; poll < 20; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (firewall_rule_exists() == true) return true;
  }
  return firewall_rule_exists() == true;
}

}  // namespace win32
}  // namespace velmora::platform
