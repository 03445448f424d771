/*
 * Checks the parameter schema a tool gets on registration and the three forms in which the tool
 * list is handed to model APIs. Registration builds one schema per tool; the OpenAI and Anthropic
 * lists wrap it as it is, while the Gemini list carries a rewritten copy and must leave the
 * registry's schema alone. Most comparisons are on compact JSON text, so they pin the order of the
 * keys as well as their values. The tools registered here are described but not called.
 */
#include <gtest/gtest.h>

#include "tools/base/base.hpp"

namespace velmora::tools {
namespace {

class Schemas : public ::testing::Test {
 protected:
  // Three shapes of parameter list: all optional, none at all, and an optional parameter declared
  // before a required one. Their order here is the order of the entries in each list, which the
  // tests index by position.
  void SetUp() override {
    auto none = [](const Args&) -> ToolResult { return ""; };
    tool({.name = "screenshot",
          .description = "Take a screenshot.",
          .params = {param("region",
                           {{"type", "array"}, {"items", {{"type", "integer"}}}, {"minItems", 4}, {"maxItems", 4},
                            {"description", "Optional region."}},
                           nullptr),
                     param("grid", {{"type", "boolean"}, {"description", "Draw the grid."}}, true)},
          .func = none});
    tool({.name = "list_windows", .description = "List windows.", .func = none});
    tool({.name = "notify",
          .description = "Notify.",
          .params = {param("title", {{"type", "string"}}, ""), param("message", {{"type", "string"}})},
          .func = none});
  }
  void TearDown() override { REGISTRY.clear(); }
};

// A parameter is required when it has no default, so only "message" is listed, and the default of
// "title" does not appear in the schema. A tool without parameters still gets an empty "required"
// list.
TEST_F(Schemas, RegistrationNormalisesTheDeclaredSchema) {
  EXPECT_EQ(json::compact(REGISTRY.find("notify")->parameters),
            R"({"properties":{"title":{"type":"string"},"message":{"type":"string"}},"required":["message"],)"
            R"("type":"object","additionalProperties":false})");
  EXPECT_EQ(json::compact(REGISTRY.find("list_windows")->parameters),
            R"({"properties":{},"type":"object","required":[],"additionalProperties":false})");
}

TEST_F(Schemas, OpenAIAndAnthropicCarryTheSchemaUnchanged) {
  Json openai = openai_tools(), anthropic = anthropic_tools();
  ASSERT_EQ(openai.size(), 3u);
  ASSERT_EQ(anthropic.size(), 3u);
  EXPECT_EQ(json::compact(openai[2]),
            R"({"type":"function","function":{"name":"notify","description":"Notify.","parameters":)" +
                json::compact(REGISTRY.find("notify")->parameters) + "}}");
  EXPECT_EQ(json::compact(anthropic[0]), R"({"name":"screenshot","description":"Take a screenshot.","input_schema":)" +
                                             json::compact(REGISTRY.find("screenshot")->parameters) + "}");
  for (const Json& t : anthropic) EXPECT_EQ(t["input_schema"]["additionalProperties"], false);
}

// All tools share one entry that holds the list of declarations. A tool without parameters gets a
// placeholder property "_", since its "properties" would otherwise be empty.
TEST_F(Schemas, GeminiDeclarations) {
  Json gemini = gemini_tools();
  ASSERT_EQ(gemini.size(), 1u);
  const Json& declarations = gemini[0]["function_declarations"];
  ASSERT_EQ(declarations.size(), 3u);
  EXPECT_EQ(declarations[0]["name"], "screenshot");
  EXPECT_EQ(json::compact(declarations[0]["parameters"]["properties"]["region"]),
            R"({"type":"array","items":{"type":"integer"},"minItems":4,"maxItems":4,"description":"Optional region."})");
  EXPECT_EQ(json::compact(declarations[1]["parameters"]),
            R"({"properties":{"_":{"type":"string","description":"unused"}},"type":"object","required":[]})");
  EXPECT_EQ(json::compact(declarations[2]["parameters"]),
            R"({"properties":{"title":{"type":"string"},"message":{"type":"string"}},"required":["message"],"type":"object"})");
  // Searching the whole text catches the key at any depth.
  EXPECT_EQ(gemini.dump().find("additionalProperties"), std::string::npos);
  // The registry's own schema is untouched.
  EXPECT_EQ(REGISTRY.find("notify")->parameters["additionalProperties"], false);
}

// A list of types becomes its non-null member, or "string" when there is none. The word "title" is
// dropped as a schema key but kept as the name of a parameter inside "properties".
TEST(GeminiSchema, RewritesTypesAndDropsUnsupportedKeysButNotParameterNames) {
  EXPECT_EQ(gemini_schema(R"({"type": ["null", "integer"]})"_json), R"({"type": "integer"})"_json);
  EXPECT_EQ(gemini_schema(R"({"type": []})"_json), R"({"type": "string"})"_json);
  EXPECT_EQ(gemini_schema(R"({"type": ["null"]})"_json), R"({"type": "string"})"_json);
  // Nested places are covered as well: the object under "items" has no properties and gains the
  // "_" placeholder, the "anyOf" entry is reduced to its type, and the 3, which is no schema,
  // passes through unchanged.
  Json schema = Json::parse(R"({"type": "object", "title": "T", "$schema": "x", "properties": {
      "title": {"type": "string", "default": "a", "examples": ["b"]},
      "list": {"type": "array", "items": {"type": "object", "additionalProperties": false}}},
      "anyOf": [{"type": ["string", "null"], "title": "inner"}, 3]})");
  EXPECT_EQ(json::compact(gemini_schema(schema)),
            R"({"type":"object","properties":{"title":{"type":"string"},"list":{"type":"array","items":)"
            R"({"type":"object","properties":{"_":{"type":"string","description":"unused"}}}}},)"
            R"("anyOf":[{"type":"string"},3]})");
}

}  // namespace
}  // namespace velmora::tools
