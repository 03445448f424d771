/*
 * Checks two things that hold across the adapters: which provider a record's protocol yields, and
 * what happens when a stream is stopped halfway. Each protocol gets its own scripted reply from a
 * LoopbackServer, and run_stream plays the consumer and collects the outcome.
 */
#include <gtest/gtest.h>

#include "harness.hpp"
#include "providers/anthropic.hpp"
#include "providers/gemini.hpp"
#include "providers/openai.hpp"

using namespace velmora;
using namespace velmora::testing;

TEST(Adapters, MakeProviderPicksByProtocol) {
  // The empty protocol and the unknown "cohere" both fall back to openai. The record's address
  // ends in a slash, and the provider is expected to drop it.
  for (auto [protocol, expected] : std::vector<std::pair<std::string, std::string>>{
           {"anthropic", "anthropic"}, {"gemini", "gemini"}, {"openai", "openai"}, {"", "openai"}, {"cohere", "openai"}}) {
    auto provider = providers::make_provider(record(protocol, "https://example.test/"), config::read_agent_settings(Json::object()));
    EXPECT_EQ(provider->protocol(), expected) << protocol;
    EXPECT_EQ(provider->base_url(), "https://example.test");
  }
}

// Stopping the run while the answer streams abandons the request at once: no "done", no failure
// message, and the server sees its connection dropped.
TEST(Adapters, CancellationMidStreamReleasesTheConnection) {
  // Each body yields a single "Hi" in its protocol's own framing and carries no finish, so a
  // "done" could not come from the text itself.
  const std::map<std::string, std::string> first_text = {
      {"openai", "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hi\"},\"finish_reason\":null}]}\n\n"},
      {"anthropic",
       "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"content\":[],\"usage\":{}}}\n\n"
       "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
       "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n"},
      {"gemini", "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hi\"}]}}]}\n\n"},
  };
  for (const auto& [protocol, body] : first_text) {
    LoopbackServer server([&](const RecordedRequest&) {
      Reply reply = Reply::sse({body});
      reply.hang = true;
      return reply;
    });
    auto provider = providers::make_provider(record(protocol, server.url()), config::read_agent_settings(Json::object()));
    // The last argument makes the handler emit the cancellation while it takes the first text
    // event.
    Outcome outcome = run_stream(*provider, ping_history(), "SYS", 1);
    EXPECT_TRUE(outcome.cancelled) << protocol;
    EXPECT_EQ(outcome.error, "") << protocol;
    // "Hi" is recorded before the stop is emitted, so it counts; a "done" would make two.
    ASSERT_EQ(outcome.events.size(), 1u) << protocol;
    EXPECT_EQ(outcome.events[0], Json({{"type", "text"}, {"text", "Hi"}}));
    EXPECT_TRUE(server.wait_abandoned(1)) << protocol;
  }
}
