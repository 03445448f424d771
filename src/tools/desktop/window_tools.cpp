// The window part of the desktop module, in its registration order.
#include "tools/desktop/register.hpp"
#include "tools/desktop/ui_tools.hpp"
#include "tools/desktop/windows.hpp"

namespace velmora::tools {

void register_window_tools() {
  register_window_list_tools();
  register_ui_tools();
  register_clipboard_tool();
  register_wait_tool();
}

}  // namespace velmora::tools
