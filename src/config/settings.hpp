#pragma once
// The settings as the program acts on them: typed values read from the tree, with the ranges the
// whole numbers keep. The defaults are those of DEFAULT_CONFIG.
#include <cstddef>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace velmora::config {

// The width screenshots for the model scale to while the settings name none.
inline constexpr int DEFAULT_SCREENSHOT_WIDTH = 1280;

// The agent's whole-number settings and the ranges they keep; nothing, "" or 0 stands for the default,
// except for keep_screenshots, whose 0 keeps every screenshot in the requests, and control_idle_seconds,
// whose 0 leaves control with the owner until handed back.
// A screenshot is as wide as the live screen may be; a run or an answer without a sane bound would
// never end.
struct WholeSetting {
  const char* key;
  long long min, max;
};
inline constexpr WholeSetting AGENT_WHOLE_SETTINGS[] = {
    {"max_steps", 1, 1000}, {"max_tokens", 1, 1000000}, {"screenshot_width", 320, 2560}, {"keep_screenshots", 0, 100},
    {"control_idle_seconds", 0, 3600}};

// When a call is put to the user: "strict" from risk 2, "ask" from risk 3, "off" never.
enum class SafetyMode { strict, ask, off };

// The "agent" section. A run reads it once at its start and keeps its copy; each tool call reads it
// anew, so a change of the safety mode or of the screenshot width counts from the next call.
struct AgentSettings {
  SafetyMode safety_mode;  // a value clients cannot set (written by hand) acts as "ask"
  long long max_steps;
  long long max_tokens;
  int screenshot_width;
  std::size_t keep_screenshots;  // tool screenshots a model request carries; 0: all
  long long control_idle_seconds;  // the owner's quiet input after which control goes back to the agent; 0: never
  std::string effort;  // trimmed; empty when unset or not text
  bool fallbacks;      // by the value's truth; false for null
  // nullopt when the stored value is neither text nor null: no system prompt can be made then.
  std::optional<std::string> language;
  std::optional<std::string> extra_instructions;
};

// The "access" section; a value that is not text reads as empty. `cloudflared_url` and `tunnel_domain`
// are set by hand only (a mirror, or tests), empty for the built-in ones.
struct AccessSettings {
  bool cloudflare;
  std::string relay_url, relay_id, relay_key;
  std::string cloudflared_url, tunnel_domain;
};

// Reads an agent section (a value that is not an object reads as an empty one). A whole number that
// is absent, null, "", 0 or outside its range takes its default; one that is no whole number throws
// std::invalid_argument. A loaded Config never holds such a value, so Config::agent() never throws.
AgentSettings read_agent_settings(const Json& section);
AccessSettings read_access_settings(const Json& section);

}  // namespace velmora::config
