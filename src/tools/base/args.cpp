#include "tools/base/args.hpp"

#include <cmath>

namespace velmora::tools {

namespace {

const Json& null_value() {
  static const Json value;
  return value;
}

[[noreturn]] void wrong_type(std::string_view name, std::string_view wanted, const Json& value) {
  throw ArgumentError("argument '" + std::string(name) + "' must be " + std::string(wanted) + ", got " +
                      value.type_name() + " " + json::spaced(value));
}

}  // namespace

std::string Param::declared_type() const {
  if (schema.is_object()) {
    auto it = schema.find("type");
    if (it != schema.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

Param param(std::string name, Json schema) { return Param{std::move(name), std::move(schema), std::nullopt}; }

Param param(std::string name, Json schema, Json default_value) {
  return Param{std::move(name), std::move(schema), std::move(default_value)};
}

const Json& Args::operator[](std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? null_value() : *it;
}

std::int64_t Args::integer(std::string_view name) const {
  const Json& value = (*this)[name];
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (std::isfinite(number) && std::fabs(number) < 9.2e18) return static_cast<std::int64_t>(std::trunc(number));
  }
  wrong_type(name, "an integer", value);
}

double Args::number(std::string_view name) const {
  const Json& value = (*this)[name];
  if (value.is_number()) return value.get<double>();
  wrong_type(name, "a number", value);
}

bool Args::boolean(std::string_view name) const {
  const Json& value = (*this)[name];
  return value.is_boolean() ? value.get<bool>() : json::truthy(value);
}

std::string Args::text(std::string_view name) const {
  const Json& value = (*this)[name];
  if (value.is_string()) return value.get<std::string>();
  wrong_type(name, "a string", value);
}

std::string Args::text_or(std::string_view name, std::string fallback) const {
  const Json& value = (*this)[name];
  return value.is_null() ? std::move(fallback) : text(name);
}

}  // namespace velmora::tools
