#pragma once
// The two ways the win32 backend adds the firewall rule, apart from the choice between them, so that
// each can be tried whatever rights the caller has (Wine, for one, always answers "administrator").
#include <string>

namespace velmora::platform::win32 {

// Whether this process runs with administrator rights; false when that cannot be asked.
bool is_admin();

// With administrator rights: netsh through the command interpreter. True when netsh ends with 0;
// throws std::runtime_error when it cannot be started or runs past 20 s.
bool add_firewall_rule_directly(int port);

// Without: `netsh` (a program name or path) started by the shell with the "runas" verb, so that Windows
// asks the user for the rights. False at once when the user declines or the start fails; otherwise the
// rule is looked for every 0.5 s, 20 times, and once more after the last wait.
bool add_firewall_rule_elevated(int port, const std::wstring& netsh = L"netsh.exe");

}  // namespace velmora::platform::win32
