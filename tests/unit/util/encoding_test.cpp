/*
 * Checks the text forms the program writes and reads: Base64 in both alphabets, percent-encoding,
 * random hex ids and JSON. The encoders are tested by round trips together with a few fixed
 * outputs, since a round trip alone would not notice an encoder and a decoder that are wrong in
 * the same way.
 */
#include <gtest/gtest.h>

#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/percent_encoding.hpp"

namespace velmora {
namespace {

// One decode() reads both alphabets, with or without padding. The inputs of 0 to 4 bytes cover
// each possible length of the last group.
TEST(Base64, RoundTripsBothAlphabets) {
  for (std::string bytes : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\xfb\xff\x00\x01", 4)}) {
    EXPECT_EQ(base64::decode(base64::encode(bytes)), bytes);
    EXPECT_EQ(base64::decode(base64::encode_url(bytes)), bytes);
  }
  // The bits 11111011 11111111 split into 62, 63 and 60, which are "+", "/" and "8". The first two
  // are the digits in which the alphabets differ.
  EXPECT_EQ(base64::encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64::encode_url("\xfb\xff"), "-_8");
}

TEST(Base64, RejectsDamagedText) {
  // In turn: a lone digit, a character of neither alphabet, a digit after the padding, and too
  // much padding.
  for (const char* bad : {"a", "ab$=", "ab=c", "abc==="}) EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
}

TEST(PercentEncoding, DecodingUndoesEncodingAndKeepsBrokenEscapes) {
  // The explicit length keeps the zero byte at the end, which a plain literal would lose.
  const std::string bytes("a b+c/%\xd0\x96~\x00", 11);
  EXPECT_EQ(percent_decode(percent_encode(bytes), false), bytes);
  // The flag turns "+" into a space, but an escaped "%2B" still gives a plus.
  EXPECT_EQ(percent_decode("a+b%2Bc", true), "a b+c");
  EXPECT_EQ(percent_decode("a+b", false), "a+b");
  EXPECT_EQ(percent_decode("100%", false), "100%");
  EXPECT_EQ(percent_decode("%4", false), "%4");
  EXPECT_EQ(percent_decode("%zz%41", false), "%zzA");
}

TEST(Ids, AreLeadingDigitsOfAVersion4Uuid) {
  std::string uuid = uuid4_hex();
  ASSERT_EQ(uuid.size(), 32u);
  // Digit 12 is the version and digit 16 the variant, whose top bits 10 allow only 8, 9, a and b.
  EXPECT_EQ(uuid[12], '4');
  EXPECT_NE(std::string("89ab").find(uuid[16]), std::string::npos);
  std::string id = new_id(12);
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(new_id(10), new_id(10));
}

TEST(Json, WrittenFormsKeepOrderAndUnicode) {
  Json value = {{"b", 1}, {"a", {1, 2.5, 5.0}}, {"т", "да"}, {"e", Json::object()}};
  EXPECT_EQ(json::compact(value), R"({"b":1,"a":[1,2.5,5.0],"т":"да","e":{}})");
  EXPECT_EQ(json::spaced(value), R"({"b": 1, "a": [1, 2.5, 5.0], "т": "да", "e": {}})");
  EXPECT_EQ(json::pretty(Json{{"a", {{"b", true}}}}), "{\n  \"a\": {\n    \"b\": true\n  }\n}");
}

TEST(Json, TruthyFollowsClientFlagRules) {
  // Containers count by being non-empty, whatever they hold: [0] and {"a":0} are true.
  for (const Json& yes : {Json(true), Json(1), Json(-0.5), Json("x"), Json::array({0}), Json{{"a", 0}}})
    EXPECT_TRUE(json::truthy(yes)) << yes;
  for (const Json& no : {Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object(), Json()})
    EXPECT_FALSE(json::truthy(no)) << no;
}

}  // namespace
}  // namespace velmora
