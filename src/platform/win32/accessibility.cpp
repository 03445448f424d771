#include "platform/accessibility.hpp"

#include "platform/win32/unavailable.hpp"

namespace velmora::platform {

std::unique_ptr<UiElement> window_element(std::uint64_t) { win32::desktop_unavailable("UI Automation"); }

}  // namespace velmora::platform
