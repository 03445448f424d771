#pragma once
// The command interpreters the shell tools start.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// The PowerShell executable: "powershell.exe" on Windows, "pwsh" (PowerShell 7) elsewhere.
std::string powershell_program();

// The argument vector that runs one command text in the classic interpreter: on Windows COMSPEC (or
// cmd.exe) with /d /s /c and the console switched to UTF-8 first; elsewhere "/bin/sh -c".
std::vector<std::string> command_interpreter_argv(std::string_view command);

}  // namespace velmora::platform
