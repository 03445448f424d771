#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "tools/base/text.hpp"
#include "util/text.hpp"

namespace velmora::tools {

namespace {

// Reads a floating-point number the way a lenient reader of user text does: blanks around it, an
// optional sign, decimal or exponent form, "inf" and "nan". Hexadecimal and trailing junk fail.
std::optional<double> read_float(std::string_view raw) {
  std::string trimmed = text::trim(raw);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<Json> to_integer(const Json& value) {
  std::optional<double> number;
  if (value.is_string()) number = read_float(value.get<std::string>());
  else if (value.is_number_float()) number = value.get<double>();
  if (!number || !std::isfinite(*number)) return std::nullopt;
  double whole = std::trunc(*number);
  if (std::fabs(whole) >= 9.2e18) return std::nullopt;
  return Json(static_cast<std::int64_t>(whole));
}

std::optional<Json> convert(const std::string& type, const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (type == "integer" && (value.is_string() || value.is_number_float())) return to_integer(value);
  if (type == "number" && value.is_string()) {
    if (auto number = read_float(value.get<std::string>())) return Json(*number);
    return std::nullopt;
  }
  if (type == "boolean" && value.is_string()) return Json(flag_value(value));
  if (type == "string" && !value.is_string()) return Json(value_text(value));
  return std::nullopt;
}

}  // namespace

std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  return json::spaced(value);
}

bool flag_value(const Json& value) {
  if (!value.is_string()) return json::truthy(value);
  const std::string word = text::to_lower(text::trim(value.get<std::string>()));
  return word == "1" || word == "true" || word == "yes" || word == "да";
}

Json coerce_args(const ToolSpec& spec, const Json& args) {
  Json out = Json::object();
  if (!args.is_object()) return out;
  for (const auto& [name, value] : args.items()) {
    const Param* p = spec.find_param(name);
    if (!p) continue;
    auto converted = convert(p->declared_type(), value);
    out[name] = converted ? std::move(*converted) : value;
  }
  return out;
}

}  // namespace velmora::tools
