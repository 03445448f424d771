#include "util/json.hpp"

namespace velmora::json {

namespace {
constexpr auto kReplace = Json::error_handler_t::replace;

void write_spaced(const Json& value, std::string& out) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += Json(key).dump(-1, ' ', false, kReplace);
      out += ": ";
      write_spaced(member, out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      write_spaced(item, out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, kReplace);
  }
}
}  // namespace

std::string pretty(const Json& value) { return value.dump(2, ' ', false, kReplace); }

std::string compact(const Json& value) { return value.dump(-1, ' ', false, kReplace); }

std::string spaced(const Json& value) {
  std::string out;
  write_spaced(value, out);
  return out;
}

Json parse_or_discarded(std::string_view text) { return Json::parse(text, nullptr, false); }

}  // namespace velmora::json

namespace velmora::json {
bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}
}  // namespace velmora::json
