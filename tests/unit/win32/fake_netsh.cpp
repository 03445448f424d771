// Stands in for netsh.exe in the firewall tests (Wine's own prints nothing and ends with 0). It knows
// two commands and answers them as netsh of an English Windows does:
//
//   netsh advfirewall firewall show rule name=<name>
//     a rule of that name exists: exit code 0, standard output (CRLF line ends)
//       "\r\nRule Name:                            Velmora AI\r\n"
//       "----------------------------------------------------------------------\r\n"
//       "Enabled:                              Yes\r\n" ... (one block per rule of that name)
//       "Ok.\r\n\r\n"
//     none: exit code 1, standard output "\r\nNo rules match the specified criteria.\r\n\r\n"
//   netsh advfirewall firewall add rule name=<name> dir=... (further words)
//     adds the rule (netsh allows two rules of one name), exit code 0, standard output "Ok.\r\n\r\n";
//     without administrator rights netsh refuses: exit code 1, standard output
//     "The requested operation requires elevation (Run as administrator).\r\n\r\n"
//
// The environment steers it:
//   VELMORA_FAKE_NETSH_RULES  the file of the rules, one name a line (created when missing)
//   VELMORA_FAKE_NETSH_LOG    every call appends its raw command line to it, a line each
//   VELMORA_FAKE_NETSH_REFUSE "add" answers as netsh without administrator rights
//   VELMORA_FAKE_NETSH_WAIT   "add" waits this many milliseconds first (the user reading the prompt)
//   VELMORA_FAKE_NETSH_EXIT   "show" ends with this exit code whatever it found
// A call holds the rules file locked from reading it to writing the log, so the log's order is the
// order in which the calls saw and changed the rules.
#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/wide.hpp"

namespace {

std::optional<std::wstring> variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(name, value, 32768);
  if (length == 0 || length >= 32768) return std::nullopt;
  return std::wstring(value, length);
}

void write(HANDLE handle, std::string_view bytes) {
  DWORD written = 0;
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The rules file opened for this call alone: other calls wait until this one closes it.
HANDLE lock_rules(const std::wstring& path) {
  for (;;) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) return file;
    Sleep(5);
  }
}

std::vector<std::string> read_rules(HANDLE file) {
  std::string bytes;
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) bytes.append(buffer, count);
  std::vector<std::string> rules;
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) rules.push_back(line);
    start = end + 1;
  }
  return rules;
}

std::string shown_rule(const std::string& name) {
  return "\r\nRule Name:                            " + name +
         "\r\n----------------------------------------------------------------------\r\n"
         "Enabled:                              Yes\r\n"
         "Direction:                            In\r\n"
         "Profiles:                             Domain,Private,Public\r\n"
         "Grouping:                             \r\n"
         "LocalIP:                              Any\r\n"
         "RemoteIP:                             Any\r\n"
         "Protocol:                             TCP\r\n"
         "LocalPort:                            8765\r\n"
         "RemotePort:                           Any\r\n"
         "Edge traversal:                       No\r\n"
         "Action:                               Allow\r\n";
}

}  // namespace

int main() {
  const wchar_t* line = GetCommandLineW();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line, &argc);
  const auto rules_path = variable(L"VELMORA_FAKE_NETSH_RULES");
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!argv || !rules_path || argc < 6 || std::wstring_view(argv[1]) != L"advfirewall" ||
      std::wstring_view(argv[2]) != L"firewall" || std::wstring_view(argv[4]) != L"rule" ||
      !std::wstring_view(argv[5]).starts_with(L"name=")) {
    write(GetStdHandle(STD_ERROR_HANDLE), "fake netsh: only 'advfirewall firewall show|add rule name=...'\r\n");
    return 2;
  }
  const std::wstring_view command = argv[3];
  const std::string name = velmora::to_utf8(std::wstring_view(argv[5]).substr(5));
  if (command == L"add") {
    if (auto wait = variable(L"VELMORA_FAKE_NETSH_WAIT")) Sleep(static_cast<DWORD>(std::stoul(*wait)));
  }

  const HANDLE rules_file = lock_rules(*rules_path);
  if (rules_file == INVALID_HANDLE_VALUE) return 3;
  std::string answer;
  int code = 0;
  if (command == L"show") {
    for (const std::string& rule : read_rules(rules_file)) {
      if (rule == name) answer += shown_rule(rule);
    }
    code = answer.empty() ? 1 : 0;
    answer = answer.empty() ? "\r\nNo rules match the specified criteria.\r\n\r\n" : answer + "Ok.\r\n\r\n";
    if (auto forced = variable(L"VELMORA_FAKE_NETSH_EXIT")) code = std::stoi(*forced);
  } else if (command == L"add" && variable(L"VELMORA_FAKE_NETSH_REFUSE")) {
    answer = "The requested operation requires elevation (Run as administrator).\r\n\r\n";
    code = 1;
  } else if (command == L"add") {
    SetFilePointer(rules_file, 0, nullptr, FILE_END);
    write(rules_file, name + "\r\n");
    answer = "Ok.\r\n\r\n";
  } else {
    answer = "The following command was not found: advfirewall firewall " + velmora::to_utf8(command) + ".\r\n";
    code = 1;
  }
  if (auto log_path = variable(L"VELMORA_FAKE_NETSH_LOG")) {
    HANDLE log = CreateFileW(log_path->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, 0, nullptr);
    write(log, velmora::to_utf8(line) + "\n");
    CloseHandle(log);
  }
  CloseHandle(rules_file);
  write(out, answer);
  return code;
}
