/*
 * Checks how long text is shortened and how the arguments of a call are converted to the types a
 * tool declares. The conversion cases run as a table: each row puts one value through coerce_args
 * against the same unregistered ToolSpec, so the global registry is not involved. Values that
 * cannot be converted are expected to come back as they were, not to raise an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/base/base.hpp"

namespace velmora::tools {
namespace {

// Cycles through 26 characters from first, so a cut in the wrong place would show.
std::string letters(std::size_t count, char first = 'a') {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += static_cast<char>(first + i % 26);
  return out;
}

TEST(Truncate, KeepsTextUpToTheLimit) {
  std::string text(MAX_TEXT, 'x');
  EXPECT_EQ(truncate(text), text);
  EXPECT_EQ(truncate(""), "");
}

// With 24001 characters the limit of 24000 is split into two halves of 12000, and only the "M"
// between them is dropped.
TEST(Truncate, OneCharacterOverKeepsBothHalves) {
  std::string text = std::string(12000, 'h') + "M" + std::string(12000, 't');
  EXPECT_EQ(truncate(text),
            std::string(12000, 'h') + "\n\n... [пропущено символов: 1] ...\n\n" + std::string(12000, 't'));
}

// Limit 5 splits into 2 at the head and 3 at the tail, leaving out "cde". The notice is added on
// top, so the result can be longer than the limit.
TEST(Truncate, OddLimitGivesTheLongerTail) {
  EXPECT_EQ(truncate("abcdefgh", 5), "ab\n\n... [пропущено символов: 3] ...\n\nfgh");
}

TEST(Truncate, CountsCodePointsNotBytes) {
  // Six Cyrillic letters (twelve bytes) cut to four keep whole letters.
  EXPECT_EQ(truncate("абвгде", 4), "аб\n\n... [пропущено символов: 2] ...\n\nде");
  EXPECT_EQ(truncate(letters(10), 10), letters(10));
}

// One parameter for each declared type, plus "any" with no type at all. Only "i" lacks a default.
ToolSpec typed_tool() {
  ToolSpec spec;
  spec.name = "typed";
  spec.params = {param("i", {{"type", "integer"}}), param("n", {{"type", "number"}}, 0),
                 param("b", {{"type", "boolean"}}, false), param("s", {{"type", "string"}}, ""),
                 param("any", Json::object(), nullptr)};
  return spec;
}

struct CoerceCase {
  const char* param;
  Json given;
  Json expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CoerceCase.
void PrintTo(const CoerceCase& c, std::ostream* out) {
  *out << c.param << ": " << c.given.dump() << " -> " << c.expected.dump();
}

class Coerce : public ::testing::TestWithParam<CoerceCase> {};

TEST_P(Coerce, ConvertsByDeclaredType) {
  const CoerceCase& c = GetParam();
  Json out = coerce_args(typed_tool(), Json{{c.param, c.given}});
  // Without this check, out[...] would insert null for a dropped key, and the rows expecting null
  // would pass.
  ASSERT_TRUE(out.contains(c.param));
  EXPECT_EQ(out[c.param], c.expected) << out[c.param].dump();
  // JSON numbers compare equal across integer and float, so 200.0 would pass for 200 without
  // comparing the types.
  EXPECT_EQ(out[c.param].type(), c.expected.type()) << out[c.param].dump();
}

// Integers are cut toward zero ("-3.9" gives -3). For a boolean, a string is trimmed and matched
// in any case, Cyrillic included, while the number 1 stays a number. Values turned into strings
// use "True" and "False", and JSON text with a blank after commas and colons. Null passes through.
INSTANTIATE_TEST_SUITE_P(
    Table, Coerce,
    ::testing::Values(
        CoerceCase{"i", "100", 100}, CoerceCase{"i", 200.9, 200}, CoerceCase{"i", "12.7", 12},
        CoerceCase{"i", "-3.9", -3}, CoerceCase{"i", " 7 ", 7}, CoerceCase{"i", "1e3", 1000},
        CoerceCase{"i", "abc", "abc"}, CoerceCase{"i", "inf", "inf"}, CoerceCase{"i", "0x10", "0x10"},
        CoerceCase{"i", true, true}, CoerceCase{"i", nullptr, nullptr}, CoerceCase{"i", 5, 5},
        CoerceCase{"n", "2.5", 2.5}, CoerceCase{"n", "x", "x"}, CoerceCase{"n", 3, 3},
        CoerceCase{"b", "Да ", true}, CoerceCase{"b", " YES", true}, CoerceCase{"b", "1", true},
        CoerceCase{"b", "true", true}, CoerceCase{"b", "no", false}, CoerceCase{"b", "0", false},
        CoerceCase{"b", "", false}, CoerceCase{"b", 1, 1},
        CoerceCase{"s", Json{{"a", "б"}, {"n", 1}}, "{\"a\": \"б\", \"n\": 1}"}, CoerceCase{"s", 5, "5"},
        CoerceCase{"s", 5.0, "5.0"}, CoerceCase{"s", 0.1, "0.1"}, CoerceCase{"s", true, "True"},
        CoerceCase{"s", false, "False"}, CoerceCase{"s", Json::array({1, "x"}), "[1, \"x\"]"},
        CoerceCase{"s", nullptr, nullptr}, CoerceCase{"any", "12", "12"}));

// Defaults are not filled in here: "n", "b" and "any" stay absent. Null arguments become an empty
// object.
TEST(CoerceArgs, DropsUndeclaredAndKeepsOrderReceived) {
  Json out = coerce_args(typed_tool(), Json{{"s", "a"}, {"extra", 1}, {"i", "4"}});
  EXPECT_EQ(json::compact(out), R"({"s":"a","i":4})");
  EXPECT_EQ(coerce_args(typed_tool(), Json()), Json::object());
}

}  // namespace
}  // namespace velmora::tools
