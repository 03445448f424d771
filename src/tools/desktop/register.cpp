/*
 * Registers the desktop tools group by group; the call order sets the tool order.
 */
#include "tools/desktop/register.hpp"

namespace velmora::tools {

void register_desktop_tools() {
  register_screenshot_tool();
  register_input_tools();
  register_window_tools();
}

}  // namespace velmora::tools
