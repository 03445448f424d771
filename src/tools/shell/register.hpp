#pragma once

namespace velmora::tools {

// Registers run_powershell and run_cmd, in this order.
void register_shell_tools();

}  // namespace velmora::tools
