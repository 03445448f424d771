#include "platform/windows.hpp"

#include "platform/win32/unavailable.hpp"

namespace velmora::platform {

std::vector<WindowInfo> list_windows() { win32::desktop_unavailable("the window list"); }
void activate_window(std::uint64_t, bool) { win32::desktop_unavailable("window activation"); }
void request_close(std::uint64_t) { win32::desktop_unavailable("closing windows"); }

}  // namespace velmora::platform
