#include "platform/input.hpp"

#include "platform/win32/unavailable.hpp"

namespace velmora::platform {

Point pointer_position() { win32::desktop_unavailable("the pointer"); }
void move_pointer(int, int) { win32::desktop_unavailable("pointer input"); }
void mouse_button(MouseButton, bool) { win32::desktop_unavailable("pointer input"); }
void turn_wheel(int) { win32::desktop_unavailable("pointer input"); }
void send_virtual_key(std::uint16_t, bool, bool) { win32::desktop_unavailable("keyboard input"); }
void send_unicode_char(char32_t) { win32::desktop_unavailable("keyboard input"); }

}  // namespace velmora::platform
