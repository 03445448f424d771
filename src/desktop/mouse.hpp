#pragma once
// The mouse-automation facility: one per process, used by the mouse tools, the screenshot's pointer
// marker and the live screen's direct input, all on the GUI executor's thread (hence no lock).
// It has no fail-safe corner and pauses 0.03 s after every pointer action; reading the position
// does not pause.
#include <string_view>

#include "platform/input.hpp"

namespace velmora::desktop {

// "left", "right" or "middle"; throws std::invalid_argument for any other name.
platform::MouseButton mouse_button_named(std::string_view name);

class Mouse {
 public:
  static constexpr double PAUSE = 0.03;

  // Moves the pointer to (x, y) over `duration` seconds (0: at once), in steps of about 10 ms.
  void move(int x, int y, double duration);
  // Puts the pointer on (x, y) and clicks `button` `clicks` times, `interval` seconds apart.
  void click(int x, int y, int clicks, double interval, std::string_view button);
  void down(std::string_view button);
  void up(std::string_view button);
  // Turns the vertical wheel by `amount` wheel-delta units (120 a notch, positive away from the user).
  void wheel(int amount);
  platform::Point position() const;
};

// The process's facility, made on first use.
Mouse& mouse();

// Sleeps for `seconds` (nothing for 0 or less).
void pause_for(double seconds);

}  // namespace velmora::desktop
