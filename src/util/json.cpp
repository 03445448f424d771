/*
 * Reads JSON text under a depth limit and writes it in three layouts. Both parse functions go
 * through parse_into, where the library's parser reports each bracket to DepthLimitedBuilder, so
 * deep nesting stops the parse while the tree is still being built. They differ only in how
 * failure shows: a discarded value or an exception. truthy and count_field then read values whose
 * type the sender chose.
 */
#include "util/json.hpp"

#include <cmath>

namespace velmora::json {

namespace {
// Invalid UTF-8 in a string is written as U+FFFD; the library's default handler would throw
// instead.
constexpr auto REPLACE = Json::error_handler_t::replace;

// dump() offers either no blanks or one member per line, so containers are walked here and only
// keys and scalars are left to it. The recursion goes as deep as the value nests.
void write_spaced(const Json& value, std::string& out) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      // Wrapping the key in a Json value gets it quoted and escaped like any other string.
      out += Json(key).dump(-1, ' ', false, REPLACE);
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
    out += value.dump(-1, ' ', false, REPLACE);
  }
}
}  // namespace

std::string pretty(const Json& value) { return value.dump(2, ' ', false, REPLACE); }

std::string compact(const Json& value) { return value.dump(-1, ' ', false, REPLACE); }

std::string spaced(const Json& value) {
  std::string out;
  write_spaced(value, out);
  return out;
}

namespace {
// The library's own tree builder, stopped at the first array or object beyond the depth limit.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  DepthLimitedBuilder(Json& result, std::size_t max_depth, bool allow_exceptions)
      : Builder(result, allow_exceptions), max_depth_(max_depth) {}

  // These hide the base's methods rather than override them; they are called because sax_parse is
  // a template on the builder's own type. enter() runs first, so a refused container is never
  // added to the tree.
  bool start_object(std::size_t members) { return enter() && Builder::start_object(members); }
  bool start_array(std::size_t items) { return enter() && Builder::start_array(items); }
  bool end_object() { return leave() && Builder::end_object(); }
  bool end_array() { return leave() && Builder::end_array(); }

  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    // A depth equal to the limit still passes: with a limit of 2, "[[1]]" parses and the third
    // bracket of "[[[" stops it.
    too_deep_ = ++depth_ > max_depth_;
    return !too_deep_;
  }
  bool leave() {
    --depth_;
    return true;
  }

  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// Parses `text` into `result`; false when it is not JSON or nests too deep (unless `allow_exceptions`
// made a syntax error throw). A refused text leaves `result` discarded.
bool parse_into(Json& result, std::string_view text, std::size_t max_depth, bool allow_exceptions) {
  DepthLimitedBuilder builder(result, max_depth, allow_exceptions);
  bool ok = Json::sax_parse(text, &builder);
  if (!ok) {
    // Replaces whatever part of the tree was built before the parse stopped.
    result = Json(Json::value_t::discarded);
    // Returning false from a callback stops the parser without raising an error, so the exception
    // is made here and callers of parse() have one type to catch.
    if (allow_exceptions && builder.too_deep())
      throw Json::parse_error::create(
          101, 0, "nesting deeper than " + std::to_string(max_depth) + " arrays and objects", nullptr);
  }
  return ok;
}
}  // namespace

Json parse_or_discarded(std::string_view text, std::size_t max_depth) {
  Json result;
  // The result can be ignored, as a discarded value already tells of the failure.
  parse_into(result, text, max_depth, false);
  return result;
}

Json parse(std::string_view text, std::size_t max_depth) {
  Json result;
  parse_into(result, text, max_depth, true);
  return result;
}

}  // namespace velmora::json

namespace velmora::json {
// Any non-empty text counts, even "0" or "false"; null and discarded values reach the final false.
bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

long long count_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return 0;
  if (found->is_number_float()) {
    double count = found->get<double>();
    // 9e18 lies just below the largest long long (about 9.22e18), so the cast stays defined. It
    // cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
    return std::isfinite(count) && std::fabs(count) < 9e18 ? static_cast<long long>(count) : 0;
  }
  return found->get<long long>();
}
}  // namespace velmora::json
