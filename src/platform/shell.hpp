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

// `word` quoted as one word of a command text for command_interpreter_argv, so that no character of it
// ends the quotes (util/shell_quote: quote_for_cmd on Windows, quote_for_sh elsewhere). Throws
// std::invalid_argument when the interpreter cannot quote it.
std::string quote_for_interpreter(std::string_view word);

}  // namespace velmora::platform
