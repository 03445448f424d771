#include "platform/shell.hpp"

#include "util/env.hpp"
#include "util/shell_quote.hpp"

namespace velmora::platform {

std::string powershell_program() { return "powershell.exe"; }

// cmd.exe reads its own command line: with /s it drops the first and the last double quote after /c
// and runs the rest as written, so the text travels in one pair of quotes without escapes (the
// process layer passes arguments to cmd.exe verbatim).
std::vector<std::string> command_interpreter_argv(std::string_view command) {
  return {get_env_nonempty("COMSPEC").value_or("cmd.exe"), "/d", "/s", "/c",
          "\"chcp 65001>nul & " + std::string(command) + "\""};
}

std::string quote_for_interpreter(std::string_view word) { return quote_for_cmd(word); }

}  // namespace velmora::platform
