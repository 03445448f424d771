// power, volume and media: the system commands for power and the multimedia keys.
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "desktop/keyboard.hpp"
#include "tools/system/launch.hpp"
#include "tools/system/system_tools.hpp"
#include "util/env.hpp"
#include "util/text.hpp"

namespace velmora::tools::system {
namespace {

struct PowerAction {
  std::vector<std::string> command;
  std::string result;
};

// Shutdown and restart keep their five seconds of grace, as the result texts promise.
std::map<std::string, PowerAction> power_actions() {
  const std::string session = get_env_nonempty("XDG_SESSION_ID").value_or("self");
  return {
      {"lock", {{"loginctl", "lock-session"}, "workstation locked"}},
      {"sleep", {{"systemctl", "suspend"}, "sleep requested"}},
      {"hibernate", {{"systemctl", "hibernate"}, "hibernate requested"}},
      {"shutdown", {{"/bin/sh", "-c", "sleep 5 && exec systemctl poweroff"}, "shutdown in 5 s (cancel with: shutdown /a)"}},
      {"restart", {{"/bin/sh", "-c", "sleep 5 && exec systemctl reboot"}, "restart in 5 s (cancel with: shutdown /a)"}},
      {"logoff", {{"loginctl", "terminate-session", session}, "logoff requested"}},
  };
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
  const auto actions = power_actions();
  const auto found = actions.find(text::to_lower(action));
  if (found == actions.end()) return "unknown action " + action;
  launch(found->second.command);
  return found->second.result;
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
