// Direct input of the clients: pointer and keys at physical screen pixels, on the GUI executor.
#include <stdexcept>

#include "config/config.hpp"
#include "desktop/keyboard.hpp"
#include "desktop/mouse.hpp"
#include "runtime/executor.hpp"
#include "screen/stream.hpp"
#include "util/text.hpp"

namespace velmora::screen {

namespace {
// "x", "y" and "amount": numbers with the fraction cut off, or texts of a whole number.
int whole_field(const Json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || it->is_null()) throw std::invalid_argument(std::string("missing ") + key);
  auto value = it->is_boolean() ? std::nullopt : config::read_whole_number(*it);
  if (!value) throw std::invalid_argument(std::string("invalid ") + key + ": " + json::compact(*it));
  return static_cast<int>(*value);
}

std::string text_field(const Json& message, const char* key, const char* fallback) {
  auto it = message.find(key);
  if (it == message.end() || it->is_null()) return fallback;
  return it->is_string() ? it->get<std::string>() : json::compact(*it);
}

std::string carry_out(const Json& message) {
  std::string action = text_field(message, "action", "");
  desktop::Mouse& mouse = desktop::mouse();
  if (action == "click" || action == "down" || action == "up" || action == "move") {
    int x = whole_field(message, "x"), y = whole_field(message, "y");
    std::string button = text_field(message, "button", "left");
    if (action != "move") desktop::mouse_button_named(button);  // an unknown button fails before anything moves
    if (action == "click") {
      bool twice = json::truthy(message.value("double", Json()));
      mouse.move(x, y, 0);
      mouse.click(x, y, twice ? 2 : 1, 0.06, button);
    } else {
      mouse.move(x, y, 0);
      if (action == "down") mouse.down(button);
      if (action == "up") mouse.up(button);
    }
    return action;
  }
  if (action == "scroll") {
    int amount = message.contains("amount") && !message["amount"].is_null() ? whole_field(message, "amount") : 0;
    bool at_point = message.contains("x") && message.contains("y");
    if (at_point) mouse.move(whole_field(message, "x"), whole_field(message, "y"), 0);
    mouse.wheel(amount * 120);
    return action;
  }
  if (action == "type") {
    desktop::type_unicode(text_field(message, "text", ""), 0.002);
    return action;
  }
  if (action == "key") {
    std::string keys = text_field(message, "keys", "");
    std::string combo;
    auto press = [&] {
      if (combo.empty()) return;
      desktop::press_combo(combo);
      desktop::pause_for(0.03);
      combo.clear();
    };
    for (char32_t point : text::to_u32(keys)) {
      if (text::is_space(point))
        press();
      else
        text::append_utf8(combo, point);
    }
    press();
    return action;
  }
  return "unknown action " + action;
}
}  // namespace

boost::asio::awaitable<std::string> handle_input(const Json& message) {
  // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice when the job throws.
  auto job = [message] { return carry_out(message); };
  std::string result = co_await run_on(gui_executor(), std::move(job));
  co_return result;
}

}  // namespace velmora::screen
