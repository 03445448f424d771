/*
 * Checks the JSON reader's limit on nesting and its lenient reading of counts. The limit is tried
 * through both entries, json::parse, which throws, and json::parse_or_discarded, which gives a
 * discarded value, and accepted texts are compared with what the library's own parser makes of
 * them.
 */
#include <gtest/gtest.h>

#include "util/json.hpp"

using namespace velmora;

namespace {

// `depth` arrays, one inside the other, as the value of "req".
std::string nested(std::size_t depth) {
  // The object around it is a level too, so only depth - 1 arrays are written: nested(3) holds
  // "[[]]". A depth of 0 would wrap around, so it must be at least 1.
  return "{\"type\":\"ping\",\"req\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

}  // namespace

TEST(JsonParse, RefusesNestingBeyondTheLimit) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {nested(json::MAX_DEPTH), true},
      {nested(json::MAX_DEPTH + 1), false},
      {nested(100000), false},  // 200 KB of brackets: copying or writing it back used to exhaust the stack
      {R"({"a": })", false},
      {R"({"a": [1, {"b": "[[[[[[[[[["}]})", true},                        // brackets inside texts do not count
      {R"({"a": 1} trailing)", false},
  };
  for (const Case& c : cases) {
    Json value = json::parse_or_discarded(c.text);
    EXPECT_EQ(!value.is_discarded(), c.accepted) << c.text.substr(0, 60);
    if (c.accepted) {
      EXPECT_EQ(value, Json::parse(c.text));
      EXPECT_NO_THROW(json::parse(c.text));
    } else {
      EXPECT_THROW(json::parse(c.text), Json::parse_error) << c.text.substr(0, 60);
    }
  }
}

TEST(JsonParse, ALimitOfTheCallersOwn) {
  // Three arrays need a limit of 3; the number inside adds no level.
  EXPECT_TRUE(json::parse_or_discarded("[[[1]]]", 2).is_discarded());
  EXPECT_EQ(json::parse_or_discarded("[[[1]]]", 3), Json::parse("[[[1]]]"));
  EXPECT_EQ(json::parse("{\"a\":{}}", 2), Json::parse("{\"a\":{}}"));
}

TEST(JsonParse, TheRefusalNamesTheLimit) {
  try {
    json::parse(nested(200));
    FAIL() << "no failure";
  } catch (const Json::parse_error& e) {
    // The message contains the number itself, so a change of MAX_DEPTH has to be made here too.
    EXPECT_NE(std::string(e.what()).find("nesting deeper than 128"), std::string::npos) << e.what();
  }
}

TEST(JsonCount, WholeNumbersOnly) {
  const Json object = json::parse(R"({"a": 12, "b": 7.9, "c": 1e300, "d": -1e300, "e": "5", "f": null})");
  // Fractions are cut off (7.9 gives 7). A number too large for the result, a text, null and an
  // absent key give 0.
  for (auto [key, expected] : {std::pair{"a", 12LL}, std::pair{"b", 7LL}, std::pair{"c", 0LL}, std::pair{"d", 0LL},
                               std::pair{"e", 0LL}, std::pair{"f", 0LL}, std::pair{"absent", 0LL}})
    EXPECT_EQ(json::count_field(object, key), expected) << key;
  // A value that is not an object gives 0 as well and does not throw.
  EXPECT_EQ(json::count_field(Json::array(), "a"), 0);
}
