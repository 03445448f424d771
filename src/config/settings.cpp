#include "config/settings.hpp"

#include <stdexcept>
#include <string_view>

#include "config/config.hpp"
#include "util/text.hpp"

namespace velmora::config {

namespace {

const Json& agent_defaults() {
  static const Json defaults = DEFAULT_CONFIG()["agent"];
  return defaults;
}

// Found while compiling: a key missing from the table does not build.
consteval const WholeSetting& whole(std::string_view key) {
  for (const WholeSetting& setting : AGENT_WHOLE_SETTINGS)
    if (std::string_view(setting.key) == key) return setting;
  throw std::logic_error("no whole-number agent setting");
}

Json member(const Json& section, const char* key) {
  return section.is_object() ? section.value(key, Json()) : Json();
}

// The stored value, or the default when the section has none (null stays null).
Json stored_or_default(const Json& section, const char* key) {
  return section.is_object() && section.contains(key) ? section[key] : agent_defaults()[key];
}

long long whole_setting(const Json& section, const WholeSetting& setting) {
  const Json value = member(section, setting.key);
  const long long fallback = agent_defaults()[setting.key].get<long long>();
  if (value.is_null() || value == "") return fallback;
  auto number = read_whole_number(value);
  if (!number)
    throw std::invalid_argument(std::string("agent setting ") + setting.key + " is not a whole number: " +
                                json::spaced(value));
  return *number >= setting.min && *number <= setting.max ? *number : fallback;
}

// Absent or null gives the default; other values that are not text give nullopt.
std::optional<std::string> text_setting(const Json& section, const char* key) {
  const Json value = member(section, key);
  if (value.is_null()) return agent_defaults()[key].get<std::string>();
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::string member_text(const Json& section, const char* key) {
  const Json value = member(section, key);
  return value.is_string() ? value.get<std::string>() : "";
}

SafetyMode safety_mode_of(const Json& value) {
  if (value == "strict") return SafetyMode::strict;
  if (value == "off") return SafetyMode::off;
  return SafetyMode::ask;
}

}  // namespace

AgentSettings read_agent_settings(const Json& section) {
  const Json fallbacks = stored_or_default(section, "fallbacks");
  return {
      .safety_mode = safety_mode_of(stored_or_default(section, "safety_mode")),
      .max_steps = whole_setting(section, whole("max_steps")),
      .max_tokens = whole_setting(section, whole("max_tokens")),
      .screenshot_width = static_cast<int>(whole_setting(section, whole("screenshot_width"))),
      .keep_screenshots = static_cast<std::size_t>(whole_setting(section, whole("keep_screenshots"))),
      .control_idle_seconds = whole_setting(section, whole("control_idle_seconds")),
      .effort = text::trim(member_text(section, "effort")),
      .fallbacks = !fallbacks.is_null() && json::truthy(fallbacks),
      .language = text_setting(section, "language"),
      .extra_instructions = text_setting(section, "extra_instructions"),
  };
}

AccessSettings read_access_settings(const Json& section) {
  return {
      .cloudflare = json::truthy(member(section, "cloudflare")),
      .relay_url = member_text(section, "relay_url"),
      .relay_id = member_text(section, "relay_id"),
      .relay_key = member_text(section, "relay_key"),
      .cloudflared_url = member_text(section, "cloudflared_url"),
      .tunnel_domain = member_text(section, "tunnel_domain"),
  };
}

}  // namespace velmora::config
