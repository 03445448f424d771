#include "platform/shell.hpp"

namespace velmora::platform {

std::string powershell_program() { return "pwsh"; }

std::vector<std::string> command_interpreter_argv(std::string_view command) {
  return {"/bin/sh", "-c", std::string(command)};
}

}  // namespace velmora::platform
