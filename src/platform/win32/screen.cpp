#include "platform/screen.hpp"

#include "platform/win32/unavailable.hpp"

namespace velmora::platform {

ScreenRect primary_monitor() { win32::desktop_unavailable("the screen"); }

image::Image capture_screen(const ScreenRect&) { win32::desktop_unavailable("screen capture"); }

}  // namespace velmora::platform
