#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "providers/provider.hpp"

namespace velmora::providers {
namespace {

config::ResolvedProvider record(std::string base_url = "https://api.example.com/v1") {
  return {.id = "x", .title = "X", .protocol = "openai", .api_key = "k", .base_url = std::move(base_url),
          .model = "m", .no_key = false};
}

TEST(Provider, DerivedValues) {
  Provider p(record("https://api.example.com/v1///"), config::read_agent_settings(Json::object()));
  EXPECT_EQ(p.base_url(), "https://api.example.com/v1");
  EXPECT_EQ(p.model(), "m");
  EXPECT_EQ(p.api_key(), "k");
  EXPECT_EQ(p.protocol(), "base");
}

TEST(Provider, MaxTokens) {
  struct Case {
    Json setting;
    long long expected;
  };
  for (const Case& c : {Case{Json(), 8192}, Case{0, 8192}, Case{"", 8192}, Case{"4096", 4096}, Case{1000, 1000},
                        Case{2048.7, 2048}}) {
    Json agent = Json::object();
    if (!c.setting.is_null()) agent["max_tokens"] = c.setting;
    EXPECT_EQ(Provider(record(), config::read_agent_settings(agent)).max_tokens(), c.expected) << c.setting.dump();
  }
  EXPECT_EQ(Provider(record(), config::read_agent_settings(Json{{"max_tokens", nullptr}})).max_tokens(), 8192);
  EXPECT_THROW(Provider(record(), config::read_agent_settings(Json{{"max_tokens", "lots"}})), std::invalid_argument);
}

TEST(Provider, BaseStreamFailsAndListsNoModels) {
  boost::asio::io_context loop;
  Provider p(record(), config::read_agent_settings(Json::object()));
  auto streamed = boost::asio::co_spawn(
      loop, p.stream("s", Json::array(), [](Json) -> boost::asio::awaitable<void> { co_return; }),
      boost::asio::use_future);
  auto models = boost::asio::co_spawn(loop, p.list_models(), boost::asio::use_future);
  loop.run();
  EXPECT_THROW(streamed.get(), std::logic_error);
  EXPECT_TRUE(models.get().empty());
}

TEST(History, TextOfJoinsTextBlocksOnly) {
  Json content = Json::parse(R"([{"type": "text", "text": "a"}, {"type": "image", "media_type": "image/png", "data": "AA"},
                                 {"type": "text"}, {"type": "text", "text": "b"}])");
  EXPECT_EQ(text_of(content), "ab");
  EXPECT_EQ(text_of("plain"), "plain");
  EXPECT_EQ(image_note("screenshot"), "[Изображение — результат инструмента screenshot]");
}

TEST(History, StreamEventsAndIds) {
  EXPECT_EQ(json::compact(tool_call_event("c1", "wait", nullptr)),
            R"({"type":"tool_call","id":"c1","name":"wait","input":{}})");
  EXPECT_EQ(json::compact(done_event("end_turn")), R"({"type":"done","stop":"end_turn","usage":{}})");
  std::string id = new_call_id();
  ASSERT_EQ(id.size(), 17u);
  EXPECT_EQ(id.substr(0, 5), "call_");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 5), std::string::npos);
}

}  // namespace
}  // namespace velmora::providers
