#include "tools/desktop/register.hpp"

namespace velmora::tools {

void register_desktop_tools() {
  register_screenshot_tool();
  register_input_tools();
  // The window, UI Automation, clipboard and wait tools come next, once their module part exists:
  // register_window_tools();
}

}  // namespace velmora::tools
