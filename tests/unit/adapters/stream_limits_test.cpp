// Hostile streams: block and call indices beyond what the stream has begun, and lines without end.
// Each is a broken stream with the adapter's usual error, never a crash or a giant allocation.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "providers/anthropic.hpp"
#include "providers/gemini.hpp"
#include "providers/openai.hpp"
#include "providers/sse.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// The errors are compared whole, and a skipped, huge or negative index must give the same text.
const std::string ANTHROPIC_BROKEN = "Anthropic: нет связи — поток оборвался до конца ответа";
const std::string OPENAI_BROKEN = "Поток прерван: сервер прислал нечитаемый фрагмент";

// The empty line completes the event. `data` must hold no line break, which would split it into
// further lines.
std::string sse_event(const std::string& data) { return "data: " + data + "\n\n"; }

// An Anthropic answer whose second block event carries `index`.
std::string anthropic_answer(const std::string& second_event) {
  // Block 0 is begun and given its text before the event under test, so the next free index is 1.
  // The closing `message_stop` lets an accepted event lead to a whole answer.
  return sse_event(R"({"type":"message_start","message":{"content":[],"usage":{"input_tokens":1}}})") +
         sse_event(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
         sse_event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Да"}})") +
         sse_event(second_event) + sse_event(R"({"type":"message_stop"})");
}

// An OpenAI answer with one call piece at index 0, then `piece`.
std::string openai_answer(const std::string& piece) {
  // Wraps one call piece in the chunk around it, so that the cases below spell out only the index
  // and the function.
  auto call = [](const std::string& p) { return sse_event(R"({"choices":[{"delta":{"tool_calls":[)" + p + "]}}]}"); };
  // The text comes first so that a test can see what was delivered before the break. Call 0 is
  // complete, which leaves 0 and 1 as the acceptable indices for `piece`.
  return sse_event(R"({"choices":[{"delta":{"content":"Да"}}]})") +
         call(R"({"index":0,"id":"c0","function":{"name":"wait","arguments":"{}"}})") + call(piece) +
         "data: [DONE]\n\n";
}

// Takes the server's address as the size tests do: from the record for OpenAI, from
// `public_base_url` for the other two. A protocol name it does not know gives the OpenAI adapter.
std::unique_ptr<providers::Provider> make(const std::string& protocol, const LoopbackServer& server) {
  if (protocol == "anthropic") {
    auto provider = std::make_unique<providers::AnthropicProvider>(record("anthropic", "", "claude-sonnet-4-5"), config::read_agent_settings(Json::object()));
    provider->public_base_url = server.url();
    provider->client_options.proxy = net::ProxySettings{};
    return provider;
  }
  if (protocol == "gemini") {
    auto provider = std::make_unique<providers::GeminiProvider>(record("gemini", ""), config::read_agent_settings(Json::object()));
    provider->public_base_url = server.url();
    provider->stream_options.proxy = net::ProxySettings{};
    return provider;
  }
  auto provider = std::make_unique<providers::OpenAIProvider>(record("openai", server.url() + "/v1"), config::read_agent_settings(Json::object()));
  provider->client_options.proxy = net::ProxySettings{};
  return provider;
}

}  // namespace

TEST(StreamLimits, IndicesBeyondTheStreamSoFarBreakIt) {
  struct Case {
    std::string protocol;
    std::string body;
    std::string error;  // empty: the answer is whole
  };
  // 18446744073709551615 is the largest unsigned 64-bit number: adding one to it gives 0, which
  // would slip past a check written as `index + 1 > size`. A -1 converted to that type becomes the
  // same number. 100000000 fits easily, but filling a list up to it would take a huge allocation.
  // The delta at index 7 names a block that was not begun.
  const Case cases[] = {
      // Anthropic blocks: the next index is the only new one.
      {"anthropic", anthropic_answer(R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})"), ""},
      {"anthropic", anthropic_answer(R"({"type":"content_block_start","index":2,"content_block":{"type":"text","text":""}})"), ANTHROPIC_BROKEN},
      {"anthropic", anthropic_answer(R"({"type":"content_block_start","index":18446744073709551615,"content_block":{}})"), ANTHROPIC_BROKEN},
      {"anthropic", anthropic_answer(R"({"type":"content_block_start","index":100000000,"content_block":{}})"), ANTHROPIC_BROKEN},
      {"anthropic", anthropic_answer(R"({"type":"content_block_start","index":-1,"content_block":{}})"), ANTHROPIC_BROKEN},
      {"anthropic", anthropic_answer(R"({"type":"content_block_delta","index":7,"delta":{"type":"input_json_delta","partial_json":"{"}})"), ANTHROPIC_BROKEN},
      // OpenAI calls: the same index again or the next one.
      {"openai", openai_answer(R"({"index":1,"function":{"name":"wait"}})"), ""},
      {"openai", openai_answer(R"({"index":2,"function":{"name":"wait"}})"), OPENAI_BROKEN},
      {"openai", openai_answer(R"({"index":18446744073709551615,"function":{"name":"wait"}})"), OPENAI_BROKEN},
      {"openai", openai_answer(R"({"index":100000000,"function":{"name":"wait"}})"), OPENAI_BROKEN},
      {"openai", openai_answer(R"({"index":-1,"function":{"name":"wait"}})"), OPENAI_BROKEN},
  };
  for (const Case& c : cases) {
    LoopbackServer server([&](const RecordedRequest&) { return sse_reply(c.body, 64); });
    auto provider = make(c.protocol, server);
    Outcome outcome = run_stream(*provider, ping_history());
    // Holds for the broken streams too: the text that came before the bad index is still
    // delivered.
    EXPECT_EQ(outcome.texts(), "Да");
    EXPECT_EQ(outcome.error, c.error) << c.body;
    // Both sides are true for a broken stream and false for a whole one: an answer with an empty
    // `error` must leave something besides its texts, a failed one nothing.
    EXPECT_EQ(outcome.without_texts().empty(), !c.error.empty());  // no "done" after a failure
  }
}

TEST(StreamLimits, ALineWithoutEndBreaksTheStream) {
  // A text that passes the limit on a line of its own after one whole event.
  const std::string endless = "data: " + std::string(providers::MAX_SSE_LINE, 'x');
  struct Case {
    std::string protocol;
    std::string first;
    std::string error;
  };
  // The Anthropic stream sends a delta for block 0 with no `content_block_start` before it, and
  // its text is expected all the same. The error texts share the reader's own message, and each
  // adapter puts its own words in front.
  const Case cases[] = {
      {"openai", sse_event(R"({"choices":[{"delta":{"content":"Да"}}]})"), "Поток прерван: строка потока длиннее 16 МиБ"},
      {"anthropic",
       sse_event(R"({"type":"message_start","message":{"content":[]}})") +
           sse_event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Да"}})"),
       "Anthropic: нет связи — строка потока длиннее 16 МиБ"},
      {"gemini", sse_event(R"({"candidates":[{"content":{"parts":[{"text":"Да"}]}}]})"),
       "Gemini: нет связи — строка потока длиннее 16 МиБ"},
  };
  for (const Case& c : cases) {
    // The line feeds come after the limit has been passed, so the stream must break on the length
    // of the unfinished line and not wait for its end.
    LoopbackServer server([&](const RecordedRequest&) { return Reply::sse({c.first, endless, "\n\n"}); });
    auto provider = make(c.protocol, server);
    Outcome outcome = run_stream(*provider, ping_history());
    EXPECT_EQ(outcome.texts(), "Да");
    EXPECT_EQ(outcome.error, c.error);
  }
}
