// The generated parsers of client messages read each field kind as the wire always has.
#include <gtest/gtest.h>

#include "protocol/messages.hpp"

namespace velmora::server::protocol {
namespace {

// A missing field and a null both read as empty text. Strings lose their quotes, booleans are
// capitalised, and arrays and objects become JSON text with a space after each comma and colon.
TEST(ClientMessages, TextFieldsReadEveryJsonValue) {
  struct Case {
    const char* sent;  // the "session" member, or nothing
    std::string read;
  } cases[] = {
      {R"({})", ""},
      {R"({"session": null})", ""},
      {R"({"session": "s1"})", "s1"},
      {R"({"session": true})", "True"},
      {R"({"session": false})", "False"},
      {R"({"session": 12})", "12"},
      {R"({"session": 1.5})", "1.5"},
      {R"({"session": [1, "a"]})", R"([1, "a"])"},
      {R"({"session": {"a": 1, "b": 2}})", R"({"a": 1, "b": 2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Stop::parse(Json::parse(c.sent)).session, c.read) << c.sent;
}

// A flag need not be a boolean: null, zero and empty values count as false, the rest as true. So
// the text "no" allows, being non-empty, and so does [0], whose only element would be false by
// itself.
TEST(ClientMessages, FlagsAreTruthy) {
  struct Case {
    const char* sent;
    bool allow;
  } cases[] = {
      {R"({})", false},          {R"({"allow": null})", false}, {R"({"allow": 0})", false},
      {R"({"allow": ""})", false}, {R"({"allow": []})", false},  {R"({"allow": true})", true},
      {R"({"allow": 2})", true},   {R"({"allow": "no"})", true}, {R"({"allow": [0]})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Approve::parse(Json::parse(c.sent)).allow, c.allow) << c.sent;
}

TEST(ClientMessages, JsonFieldsKeepWhetherTheyWereSent) {
  EXPECT_FALSE(Quick::parse(Json::parse(R"({"action": "mute"})")).value.has_value());
  // An empty optional equals no value, so this shows that a null which was sent is kept apart from
  // a field left out.
  EXPECT_EQ(Quick::parse(Json::parse(R"({"value": null})")).value, Json());
  EXPECT_EQ(Quick::parse(Json::parse(R"({"value": [1]})")).value, Json::parse("[1]"));
  // `patch` has no such distinction: left out, it reads as null.
  EXPECT_TRUE(ConfigSet::parse(Json::object()).patch.is_null());
  EXPECT_EQ(ConfigSet::parse(Json::parse(R"({"patch": 5})")).patch, Json(5));
}

}  // namespace
}  // namespace velmora::server::protocol
