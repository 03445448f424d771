#include "desktop/mouse.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmora::desktop {

void pause_for(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

platform::MouseButton mouse_button_named(std::string_view name) {
  if (name == "left") return platform::MouseButton::left;
  if (name == "right") return platform::MouseButton::right;
  if (name == "middle") return platform::MouseButton::middle;
  throw std::invalid_argument("unknown mouse button: " + std::string(name));
}

void Mouse::move(int x, int y, double duration) {
  constexpr double STEP = 0.01;
  const int steps = duration > 0 ? static_cast<int>(duration / STEP) : 0;
  if (steps > 1) {
    const platform::Point start = platform::pointer_position();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 1; i < steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      platform::move_pointer(start.x + static_cast<int>(std::lround((x - start.x) * t)),
                             start.y + static_cast<int>(std::lround((y - start.y) * t)));
      std::this_thread::sleep_until(begin + std::chrono::duration<double>(duration * t));
    }
    std::this_thread::sleep_until(begin + std::chrono::duration<double>(duration));
  }
  platform::move_pointer(x, y);
  pause_for(PAUSE);
}

void Mouse::click(int x, int y, int clicks, double interval, std::string_view button) {
  const platform::MouseButton which = mouse_button_named(button);
  platform::move_pointer(x, y);
  for (int i = 0; i < clicks; ++i) {
    if (i > 0) pause_for(interval);
    platform::mouse_button(which, true);
    platform::mouse_button(which, false);
  }
  pause_for(PAUSE);
}

void Mouse::down(std::string_view button) {
  platform::mouse_button(mouse_button_named(button), true);
  pause_for(PAUSE);
}

void Mouse::up(std::string_view button) {
  platform::mouse_button(mouse_button_named(button), false);
  pause_for(PAUSE);
}

void Mouse::wheel(int amount) {
  platform::turn_wheel(amount);
  pause_for(PAUSE);
}

platform::Point Mouse::position() const { return platform::pointer_position(); }

Mouse& mouse() {
  static Mouse facility;
  return facility;
}

}  // namespace velmora::desktop
