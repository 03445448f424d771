#include "tools/all.hpp"

#include "tools/desktop/register.hpp"
#include "tools/files/register.hpp"
#include "tools/shell/register.hpp"
#include "tools/system/register.hpp"

// Each tool module declares its own `void register_<module>_tools();` in its header
// (e.g. "tools/desktop/register.hpp"); include it here and call it below.

namespace velmora::tools {

void register_all() {
  // One line per module, in this order: desktop, files, shell, system.
  register_desktop_tools();
  register_file_tools();
  register_shell_tools();
  register_system_tools();
}

}  // namespace velmora::tools
