// Refusals of a request for its size, on each wire: they are told apart from other failures (so the
// agent can try again with less history), and the OpenAI adapter's own retry without its optional
// fields is not spent on them.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "providers/anthropic.hpp"
#include "providers/gemini.hpp"
#include "providers/openai.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// The OpenAI adapter reads the server's address from its record, while the Anthropic and Gemini
// ones get an empty string there and take the address from `public_base_url`. The server has to
// stay alive for as long as requests go through the adapter.
std::unique_ptr<providers::Provider> make_adapter(const std::string& wire, const LoopbackServer& server) {
  if (wire == "anthropic") {
    auto provider = std::make_unique<providers::AnthropicProvider>(record("anthropic", "", "claude-sonnet-4-5"), config::read_agent_settings(Json{{"fallbacks", false}}));
    provider->public_base_url = server.url();
    // Keeps a wait between attempts short, since the server here repeats its refusal however often
    // it is asked.
    provider->client_options.retry_delay = std::chrono::milliseconds(1);
    provider->client_options.proxy = net::ProxySettings{};
    return provider;
  }
  if (wire == "gemini") {
    auto provider = std::make_unique<providers::GeminiProvider>(record("gemini", "", "gemini-2.5-flash"), config::read_agent_settings(Json::object()));
    provider->public_base_url = server.url();
    provider->stream_options.proxy = net::ProxySettings{};
    return provider;
  }
  // A wire name other than the two above ends up here, a misspelt one included.
  auto provider = std::make_unique<providers::OpenAIProvider>(record("openai", server.url() + "/v1", "gpt-4o"), config::read_agent_settings(Json::object()));
  provider->client_options.retry_delay = std::chrono::milliseconds(1);
  provider->client_options.proxy = net::ProxySettings{};
  return provider;
}

TEST(SizeRefusals, AreToldApartOnEveryWire) {
  struct Case {
    std::string wire;
    unsigned status;
    std::string body;
    bool too_large;
  };
  // The status alone does not decide: 400 stands in rows of both kinds. Nor does the error type,
  // as `invalid_request_error` is shared by "prompt is too long" and "max_tokens: field required".
  // The third OpenAI row has neither type nor code, so its wording has to be enough.
  const Case cases[] = {
      {"anthropic", 400, R"J({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 210000 tokens > 200000 maximum"}})J", true},
      {"anthropic", 400, R"J({"type":"error","error":{"type":"invalid_request_error","message":"messages: Too many images in the request (max 100)"}})J", true},
      {"anthropic", 413, R"J({"type":"error","error":{"type":"request_too_large","message":"Request exceeds the maximum allowed number of bytes."}})J", true},
      {"anthropic", 400, R"J({"type":"error","error":{"type":"invalid_request_error","message":"max_tokens: field required"}})J", false},
      {"openai", 400, R"J({"error":{"message":"This model's maximum context length is 128000 tokens.","type":"invalid_request_error","code":"context_length_exceeded"}})J", true},
      {"openai", 413, R"J({"error":{"message":"Request too large","type":"invalid_request_error"}})J", true},
      {"openai", 400, R"J({"error":{"message":"the request exceeds the available context size, try increasing it"}})J", true},
      {"openai", 400, R"J({"error":{"message":"Unknown parameter: stream_options","type":"invalid_request_error"}})J", false},
      {"gemini", 400, R"J({"error":{"code":400,"message":"The input token count (1200000) exceeds the maximum number of tokens allowed (1048576).","status":"INVALID_ARGUMENT"}})J", true},
      {"gemini", 400, R"J({"error":{"code":400,"message":"Invalid JSON payload","status":"INVALID_ARGUMENT"}})J", false},
  };
  for (const Case& c : cases) {
    // A new server for each row starts its request count at zero. It gives the same refusal to a
    // repeated request, so a retry cannot succeed and hide itself.
    LoopbackServer server([&](const RecordedRequest&) { return Reply::json(c.status, c.body); });
    auto provider = make_adapter(c.wire, server);
    Outcome outcome = run_stream(*provider, ping_history());
    EXPECT_EQ(outcome.too_large, c.too_large) << c.wire << " " << c.body << ": " << outcome.error;
    // The flag comes on top of the error text, so a size refusal must carry a text as well.
    EXPECT_FALSE(outcome.error.empty()) << c.wire;
    if (c.too_large) {
      EXPECT_NE(outcome.error.find("запрос слишком велик для модели"), std::string::npos) << outcome.error;
      // The count is checked for size refusals alone: the refusal of `stream_options` may rightly
      // be followed by a second request without the optional fields.
      EXPECT_EQ(server.requests().size(), 1u) << c.wire << " " << c.body;
    }
  }
}

}  // namespace
