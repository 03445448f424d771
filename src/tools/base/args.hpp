#pragma once
// Parameter declarations and the bound arguments a tool function receives.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.hpp"
#include "util/json.hpp"

namespace velmora::tools {

// A call that cannot be bound to the tool (a required argument missing) or an argument of a type the
// tool cannot use. run_tool reports it as "Неверные аргументы для {name}: {what}".
struct ArgumentError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// One parameter of a tool, declared once: its property schema (whose "type" drives the coercion of
// the model's values), and its default, or none when the argument is required.
struct Param {
  std::string name;
  Json schema;                        // e.g. {"type": "integer", "description": "..."}
  std::optional<Json> default_value;  // nullopt: required

  bool required() const { return !default_value.has_value(); }
  // The "type" of the schema when it is a single name, else empty.
  std::string declared_type() const;
};

// A required parameter.
Param param(std::string name, Json schema);
// An optional parameter with the value the tool gets when the model leaves it out (may be null).
Param param(std::string name, Json schema, Json default_value);

// What a call carries besides the model's arguments, taken from the settings of the run, MCP call or
// quick action it belongs to when the call is made.
struct CallContext {
  int screenshot_width = config::DEFAULT_SCREENSHOT_WIDTH;  // the width a screenshot scales to by default
};

// The context of a call made under these agent settings.
inline CallContext call_context(const config::AgentSettings& settings) {
  return {.screenshot_width = settings.screenshot_width};
}

// The arguments of one call after coercion and binding: every declared parameter is present (the
// model's value or the default). The typed getters throw ArgumentError when the value has a type the
// getter cannot use; the message names the argument.
class Args {
 public:
  Args() = default;
  explicit Args(Json values, CallContext context = {}) : values_(std::move(values)), context_(context) {}

  const Json& values() const { return values_; }
  const CallContext& context() const { return context_; }
  // The value as it came (null for a parameter that is absent or null).
  const Json& operator[](std::string_view name) const;
  bool is_null(std::string_view name) const { return (*this)[name].is_null(); }

  std::int64_t integer(std::string_view name) const;  // whole numbers; a fraction is cut towards zero
  double number(std::string_view name) const;         // any number
  bool boolean(std::string_view name) const;          // booleans; other values by their truth
  std::string text(std::string_view name) const;      // texts only
  // A text, or `fallback` when the value is null.
  std::string text_or(std::string_view name, std::string fallback) const;

 private:
  Json values_ = Json::object();
  CallContext context_;
};

}  // namespace velmora::tools
