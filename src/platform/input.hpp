#pragma once
// Synthetic pointer and keyboard input, as if from the user's own devices. Coordinates are desktop
// coordinates (see screen.hpp). Every function throws std::runtime_error when there is no desktop to
// send input to.
#include <cstdint>

namespace velmora::platform {

struct Point {
  int x = 0, y = 0;
};

enum class MouseButton { left, right, middle };

Point pointer_position();
// Puts the pointer at (x, y) at once.
void move_pointer(int x, int y);
void mouse_button(MouseButton button, bool down);
// Turns the vertical wheel where the pointer is by `delta` wheel-delta units (120 is one notch,
// positive turns it away from the user). Parts of a notch add up across calls.
void turn_wheel(int delta);

// Presses or releases the key of a Windows virtual-key code; `extended` marks the keys of the
// extended set (used where the platform distinguishes them). Throws std::invalid_argument for a code
// this platform has no key for.
void send_virtual_key(std::uint16_t code, bool extended, bool release);
// Types one character (a Unicode code point), whatever the keyboard layout: press and release.
void send_unicode_char(char32_t ch);

}  // namespace velmora::platform
