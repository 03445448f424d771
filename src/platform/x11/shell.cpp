/*
 * Runs commands through /bin/sh as one unsplit argument, with words quoted to match, and names
 * pwsh for PowerShell.
 */
#include "platform/shell.hpp"

#include "util/shell_quote.hpp"

namespace velmora::platform {

std::string powershell_program() { return "pwsh"; }

std::vector<std::string> command_interpreter_argv(std::string_view command) {
  return {"/bin/sh", "-c", std::string(command)};
}

std::string quote_for_interpreter(std::string_view word) { return quote_for_sh(word); }

}  // namespace velmora::platform
