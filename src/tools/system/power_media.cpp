// power, volume and media: the system commands for power and the multimedia keys.
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "desktop/keyboard.hpp"
#include "platform/commands.hpp"
#include "tools/system/launch.hpp"
#include "tools/system/system_tools.hpp"
#include "util/text.hpp"

namespace velmora::tools::system {
namespace {

// The result texts of the power actions; what each does is the system's (platform/commands.hpp).
const std::map<std::string, std::string>& power_results() {
  static const std::map<std::string, std::string> results{
      {"lock", "workstation locked"},
      {"sleep", "sleep requested"},
      {"hibernate", "hibernate requested"},
      {"shutdown", "shutdown in 5 s (cancel with: shutdown /a)"},
      {"restart", "restart in 5 s (cancel with: shutdown /a)"},
      {"logoff", "logoff requested"},
  };
  return results;
}

void press_times(const char* key, int times, double pause) {
  for (int i = 0; i < times; ++i) {
    desktop::press_combo(key);
    if (pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause));
  }
}

}  // namespace

ToolResult power(const Args& a) {
  const std::string action = a.text("action");
  const std::string key = text::to_lower(action);
  const auto found = power_results().find(key);
  if (found == power_results().end()) return "unknown action " + action;
  if (key == "lock") {
    carry_out(platform::LockWorkstation{});
  } else {
    carry_out(platform::power_program(key).value());
  }
  return found->second;
}

std::string assess_power(const Json& args) {
  if (!args.is_object()) throw std::invalid_argument("power arguments are not an object");  // ignored by assess_risk
  const Json action = args.contains("action") ? args["action"] : Json();
  if (action.is_string() && action.get<std::string>() == "lock") return "";
  const std::string shown = action.is_string() ? action.get<std::string>() : action.is_null() ? "None" : action.dump();
  return "Действие с питанием: " + shown;
}

ToolResult volume(const Args& a) {
  const std::string action = a.text("action");
  if (action == "set") {
    const auto level = static_cast<int>(std::clamp<std::int64_t>(a.integer("level"), 0, 100));
    press_times("volumedown", 50, 0.004);  // every press is a step of 2 %: 50 reach 0 from anywhere
    press_times("volumeup", static_cast<int>(std::nearbyint(level / 2.0)), 0.004);
    return "volume \u2248 " + std::to_string(level) + "%";
  }
  if (action == "mute") {
    desktop::press_combo("mute");
    return "mute toggled";
  }
  if (action == "up") {
    press_times("volumeup", 5, 0);
    return "volume up (+10%)";
  }
  press_times("volumedown", 5, 0);
  return "volume down (-10%)";
}

ToolResult media(const Args& a) {
  static const std::map<std::string, std::string> keys = {
      {"play_pause", "playpause"}, {"next", "nexttrack"}, {"previous", "prevtrack"}, {"stop", "stop"}};
  const std::string action = a.text("action");
  const auto key = keys.find(action);
  if (key == keys.end()) throw std::invalid_argument("unknown media action: " + action);
  desktop::press_combo(key->second);
  return "media " + action;
}

}  // namespace velmora::tools::system
