/*
 * Drives the OpenAI-compatible adapter: how a history and the settings become a request body, how
 * streamed chunks become text, call and "done" events, and which failures are tried again. chunk()
 * and call_piece() build the stream, a LoopbackServer replays it in small pieces, and make_openai
 * points a provider at that server. Many tests then look at both ends: the Outcome that run_stream
 * collected and the requests that the server recorded. Reasoning kept in "done" as raw_openai
 * returns to the service through convert, under conditions that one test follows all the way
 * round.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "harness.hpp"
#include "providers/openai.hpp"
#include "tools/base/schemas.hpp"

using namespace velmora;
using namespace velmora::testing;
using providers::OpenAIProvider;

namespace {

// The limit of 1000 is what later tests look for in the request, under whichever field name the
// model calls for.
const config::AgentSettings AGENT = config::read_agent_settings({{"max_tokens", 1000}});

// The default finish_reason becomes a JSON null that is present in the chunk, unlike the Gemini
// helper, which leaves the key out.
std::string chunk(const Json& delta, const Json& finish_reason = nullptr) {
  Json body = {{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", "m"},
               {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish_reason}}})}};
  return "data: " + json::compact(body) + "\n\n";
}

// Tool calls arrive as a list of fragments; this wraps a single fragment in a chunk of its own.
std::string call_piece(const Json& piece) { return chunk({{"tool_calls", Json::array({piece})}}); }

// A provider pointed at the server, retrying at once.
std::unique_ptr<OpenAIProvider> make_openai(const LoopbackServer& server, std::string model = "gpt-4o",
                                     std::string key = "key", std::string path = "/v1") {
  auto provider = std::make_unique<OpenAIProvider>(record("openai", server.url() + path, model, key), AGENT);
  provider->client_options.retry_delay = std::chrono::milliseconds(1);
  // Replaces whatever proxy the provider set up for itself, so that requests go to the loopback
  // server.
  provider->client_options.proxy = net::ProxySettings{};
  return provider;
}

}  // namespace

TEST(OpenAI, ConvertsTheNeutralHistory) {
  // Covers the shapes that need a decision: user text with and without an image, a call without
  // text, results with several images or no content, an assistant message with nothing in it, and
  // an unknown role.
  Json history = Json::parse(R"([
    {"role": "user", "content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}]},
    {"role": "user", "content": [{"type": "text", "text": "a"}, {"type": "image", "media_type": "image/png", "data": "AAA"},
                                 {"type": "text", "text": "b"}]},
    {"role": "assistant", "content": [{"type": "tool_use", "id": "c1", "name": "click", "input": {"x": "ё"}}],
     "raw_anthropic": [{"type": "thinking", "thinking": "hidden"}]},
    {"role": "tool", "results": [
      {"tool_use_id": "c1", "name": "screenshot", "content": "ok",
       "images": [{"media_type": "image/jpeg", "data": "J1"}, {"media_type": "image/jpeg", "data": "J2"}]},
      {"tool_use_id": "c2", "name": "click", "content": "", "is_error": true}]},
    {"role": "assistant", "content": []},
    {"role": "other", "content": "ignored"}
  ])");
  // Text blocks alone are joined into one string, "a" and "b" giving "ab"; an image turns the
  // content into a list of parts. Call arguments are sent as JSON text inside a string, with the
  // letter ё unescaped. Both tool messages come directly after the calls, as the API demands, so
  // the images wait for one user message behind them, each with its label. The empty assistant
  // message and the unknown role are dropped.
  Json expected = Json::parse(R"J([
    {"role": "system", "content": "SYS"},
    {"role": "user", "content": "ab"},
    {"role": "user", "content": [{"type": "text", "text": "a"},
                                 {"type": "image_url", "image_url": {"url": "data:image/png;base64,AAA"}},
                                 {"type": "text", "text": "b"}]},
    {"role": "assistant", "content": null, "tool_calls": [
      {"id": "c1", "type": "function", "function": {"name": "click", "arguments": "{\"x\": \"ё\"}"}}]},
    {"role": "tool", "tool_call_id": "c1", "content": "ok"},
    {"role": "tool", "tool_call_id": "c2", "content": "(empty)"},
    {"role": "user", "content": [
      {"type": "text", "text": "[Изображение — результат инструмента screenshot]"},
      {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,J1"}},
      {"type": "text", "text": "[Изображение — результат инструмента screenshot]"},
      {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,J2"}}]}
  ])J");
  EXPECT_EQ(OpenAIProvider::convert("SYS", history), expected);
  // An empty system text adds no system message, so converting an empty history gives an empty
  // list.
  EXPECT_EQ(OpenAIProvider::convert("", Json::array()), Json::array());
}

TEST(OpenAI, TokenLimitFieldAndUsageRequestFollowModelAndEndpoint) {
  struct Case {
    const char* model;
    const char* base_url;
    const char* limit_field;
    bool usage;
  };
  // The limit's field follows the model name and the usage request follows the address,
  // independently of each other: gpt-5-mini on a local server gets the newer field but no
  // stream_options. The name has to match from its start and in lower case, so "openai/gpt-5.1"
  // and "GPT-5" keep max_tokens. An empty address does not ask for usage either.
  const Case cases[] = {
      {"o3", "https://api.openai.com/v1", "max_completion_tokens", true},
      {"gpt-5", "https://api.openai.com/v1/", "max_completion_tokens", true},
      {"gpt-5.1", "", "max_completion_tokens", false},
      {"gpt-5-mini", "http://127.0.0.1:11434/v1", "max_completion_tokens", false},
      {"gpt-4o", "https://api.openai.com/v1", "max_tokens", true},
      {"deepseek-chat", "https://api.deepseek.com/v1", "max_tokens", false},
      {"openai/gpt-5.1", "https://openrouter.ai/api/v1", "max_tokens", false},
      {"openai/gpt-oss-120b", "https://api.groq.com/openai/v1", "max_tokens", false},
      {"GPT-5", "", "max_tokens", false},
  };
  for (const auto& c : cases) {
    // The limit is given as a string here and has to reach the body as the number 4096.
    OpenAIProvider provider(record("openai", c.base_url, c.model), config::read_agent_settings({{"max_tokens", "4096"}}));
    Json body = provider.request_body("SYS", ping_history());
    EXPECT_EQ(body[c.limit_field], 4096) << c.model;
    // The five fields are model, messages, stream, tools and the limit; stream_options makes six.
    // Counting them also shows that the two limit fields are never sent together.
    EXPECT_EQ(body.size(), c.usage ? 6u : 5u) << c.model;
    EXPECT_EQ(body.contains("stream_options"), c.usage) << c.base_url;
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["tools"].size(), tools::openai_tools().size());
  }
}

TEST(OpenAI, StreamsTextAsItArrivesAndGathersToolCalls) {
  // The empty content of the first chunk must not become an event, and the comment line must be
  // skipped. The first call comes in three pieces that share index 0: its arguments are "" plus
  // {"text": "да plus "}, which parse only once joined.
  std::string body = chunk({{"role", "assistant"}, {"content", ""}}) + chunk({{"content", "Привет, "}}) +
                     chunk({{"content", "мир 👋"}}) + ": comment\n\n" +
                     call_piece({{"index", 0}, {"id", "call_a"}, {"type", "function"},
                                 {"function", {{"name", "type_text"}, {"arguments", ""}}}}) +
                     call_piece({{"index", 0}, {"function", {{"arguments", "{\"text\": \"да"}}}}) +
                     call_piece({{"index", 0}, {"function", {{"arguments", "\"}"}}}}) +
                     call_piece({{"function", {{"name", "screenshot"}, {"arguments", "{}"}}}}) +  // no index
                     call_piece({{"id", "call_c"}, {"function", {{"name", "wait"}, {"arguments", "[1, 2]"}}}}) +
                     chunk(Json::object(), "tool_calls") +
                     "data: {\"id\":\"x\",\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":7}}\n\n"
                     "data: [DONE]\n\n";
  // Pieces of 5 bytes cut through lines, JSON and the UTF-8 of the Cyrillic letters and the emoji.
  LoopbackServer server([&](const RecordedRequest&) { return sse_reply(body, 5); });
  auto provider = make_openai(server, "gpt-4o", "");
  Outcome outcome = run_stream(*provider, ping_history());

  EXPECT_EQ(outcome.error, "");
  ASSERT_GE(outcome.events.size(), 2u);
  // Each content delta is an event of its own, whole again although the network pieces cut through
  // it.
  EXPECT_EQ(outcome.events[0], Json({{"type", "text"}, {"text", "Привет, "}}));
  EXPECT_EQ(outcome.events[1], Json({{"type", "text"}, {"text", "мир 👋"}}));
  auto rest = outcome.without_texts();
  // Three calls and the "done".
  ASSERT_EQ(rest.size(), 4u);
  EXPECT_EQ(rest[0], Json::parse(R"({"type": "tool_call", "id": "call_a", "name": "type_text", "input": {"text": "да"}})"));
  // The piece without index opened slot 1; the next one without index opened slot 2.
  EXPECT_EQ(rest[1]["name"], "screenshot");
  EXPECT_EQ(rest[1]["input"], Json::object());
  // The service sent no id for this call, so one is made up: "call_" and 12 more characters, 17 in
  // all.
  EXPECT_TRUE(rest[1]["id"].get<std::string>().starts_with("call_"));
  EXPECT_EQ(rest[1]["id"].get<std::string>().size(), 17u);
  // An array is valid JSON but no argument object, so the text is handed on exactly as it was
  // streamed, under _invalid_json.
  EXPECT_EQ(rest[2], Json::parse(R"({"type": "tool_call", "id": "call_c", "name": "wait", "input": {"_invalid_json": "[1, 2]"}})"));
  // The counts come in a chunk with no choices, after the one with the finish reason, so the
  // adapter has to go on reading past that reason.
  EXPECT_EQ(rest[3], Json::parse(R"({"type": "done", "stop": "tool_use", "usage": {"input": 12, "output": 7}})"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  // The key is empty here; the header is still sent, with "no-key" in its place.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer no-key");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  Json sent = Json::parse(requests[0].body);
  EXPECT_EQ(sent["model"], "gpt-4o");
  EXPECT_EQ(sent["messages"][0], Json({{"role", "system"}, {"content", "SYS"}}));
  EXPECT_EQ(sent["max_tokens"], 1000);
}

TEST(OpenAI, CachedInputIsReportedWhenTheServiceCountsIt) {
  std::string end = chunk({{"content", "ok"}}, "stop");
  // When the service gives no cached count, cache_read is left out rather than reported as zero,
  // so "not counted" and "nothing cached" stay apart.
  for (const auto& [usage, expected] : std::vector<std::pair<std::string, Json>>{
           {R"({"prompt_tokens":12,"completion_tokens":7,"prompt_tokens_details":{"cached_tokens":8}})", {{"input", 12}, {"output", 7}, {"cache_read", 8}}},
           {R"({"prompt_tokens":12,"completion_tokens":7})", {{"input", 12}, {"output", 7}}}}) {
    LoopbackServer server([&](const RecordedRequest&) {
      return Reply::sse({end, "data: {\"id\":\"x\",\"choices\":[],\"usage\":" + usage + "}\n\n", "data: [DONE]\n\n"});
    });
    auto provider = make_openai(server);
    EXPECT_EQ(run_stream(*provider, ping_history()).events.back()["usage"], expected) << usage;
  }
}

TEST(OpenAI, FinishReasonsAndArguments) {
  struct Case {
    const char* finish_reason;  // "" sends none
    const char* arguments;      // nullptr sends no call
    const char* stop;
    Json input;
  };
  // A gathered call turns "stop" into "tool_use", but "length" stays "max_tokens", because the
  // answer was cut off. Blank arguments and "null" mean an empty object. Broken JSON, a bare
  // string and two objects in a row are passed on word for word under _invalid_json. Unknown
  // reasons and a missing one count as a normal end.
  const Case cases[] = {
      {"stop", nullptr, "end_turn", nullptr},
      {"tool_calls", nullptr, "tool_use", nullptr},
      {"length", nullptr, "max_tokens", nullptr},
      {"content_filter", nullptr, "refusal", nullptr},
      {"", nullptr, "end_turn", nullptr},
      {"function_call", nullptr, "end_turn", nullptr},
      {"stop", "", "tool_use", Json::object()},
      {"length", "  ", "max_tokens", Json::object()},
      {"tool_calls", "{bad", "tool_use", {{"_invalid_json", "{bad"}}},
      {"tool_calls", "\"text\"", "tool_use", {{"_invalid_json", "\"text\""}}},
      {"tool_calls", "null", "tool_use", Json::object()},
      {"tool_calls", "{\"x\": 1}{\"x\": 2}", "tool_use", {{"_invalid_json", "{\"x\": 1}{\"x\": 2}"}}},
  };
  for (const auto& c : cases) {
    std::string body = chunk({{"content", "x"}});
    if (c.arguments) body += call_piece({{"index", 0}, {"id", "c"}, {"function", {{"name", "n"}, {"arguments", c.arguments}}}});
    // An empty string in the table stands for a null finish_reason in the closing chunk.
    body += chunk(Json::object(), *c.finish_reason ? Json(c.finish_reason) : Json()) + "data: [DONE]\n\n";
    LoopbackServer server([&](const RecordedRequest&) { return sse_reply(body, 64); });
    auto provider = make_openai(server);
    auto rest = run_stream(*provider, ping_history()).without_texts();
    // The text event is filtered out, which leaves the call, if there was one, and the "done".
    ASSERT_EQ(rest.size(), c.arguments ? 2u : 1u) << c.finish_reason;
    EXPECT_EQ(rest.back(), Json({{"type", "done"}, {"stop", c.stop}, {"usage", Json::object()}})) << c.finish_reason;
    if (c.arguments) {
      EXPECT_EQ(rest[0]["input"], c.input) << c.arguments;
    }
  }
}

TEST(OpenAI, ARefusalIsTheAnswerAndReasoningIsNot) {
  struct Case {
    const char* name;
    std::vector<Json> deltas;
    std::string text;
    const char* stop;
  };
  // Refusal text is delivered as ordinary text, set off by a blank line if an answer came before
  // it: "Ой." and "Нет." give "Ой.\n\nНет.". A null or empty refusal field neither adds that blank
  // line nor changes the stop. Reasoning is left out under both of its field names.
  const Case cases[] = {
      {"a refusal", {{{"role", "assistant"}, {"content", nullptr}, {"refusal", ""}}, {{"refusal", "Не могу "}}, {{"refusal", "помочь."}}},
       "Не могу помочь.", "refusal"},
      {"a refusal after some text", {{{"content", "Сейчас"}}, {{"content", " посмотрю."}, {"refusal", nullptr}}, {{"refusal", "Нет."}}},
       "Сейчас посмотрю.\n\nНет.", "refusal"},
      {"text and refusal in one delta", {{{"content", "Ой."}, {"refusal", "Нет."}}}, "Ой.\n\nНет.", "refusal"},
      {"an answer with empty refusal fields", {{{"content", "Да"}, {"refusal", nullptr}}, {{"content", "."}, {"refusal", ""}}}, "Да.",
       "end_turn"},
      {"reasoning before the answer",
       {{{"reasoning_content", "Пользователь просит"}}, {{"reasoning", "…"}}, {{"content", "Ответ"}, {"reasoning_content", nullptr}}},
       "Ответ", "end_turn"},
  };
  for (const auto& c : cases) {
    std::string body;
    for (const Json& d : c.deltas) body += chunk(d);
    // The finish reason is a plain "stop" in all the cases, so a "refusal" in the outcome can come
    // from nothing but the refusal text.
    body += chunk(Json::object(), "stop") + "data: [DONE]\n\n";
    LoopbackServer server([&](const RecordedRequest&) { return sse_reply(body, 9); });
    auto provider = make_openai(server);
    Outcome outcome = run_stream(*provider, ping_history());
    EXPECT_EQ(outcome.error, "") << c.name;
    EXPECT_EQ(outcome.texts(), c.text) << c.name;
    EXPECT_EQ(outcome.events.back(), Json({{"type", "done"}, {"stop", c.stop}, {"usage", Json::object()}})) << c.name;
  }
}

TEST(OpenAI, ReasoningOfACallGoesBackOnlyAsReasoningContentToItsModel) {
  // Shared by the cases that contain a call; it has an id, a name and complete arguments in one
  // piece.
  const std::string call = call_piece({{"index", 0}, {"id", "call_a"}, {"function", {{"name", "screenshot"}, {"arguments", "{}"}}}});
  struct Case {
    const char* name;
    std::string body;
    Json kept;  // null when nothing is kept
  };
  // Reasoning is kept when two things meet: the field is called reasoning_content, and the answer
  // holds a call. An empty reasoning_content still counts as present and is kept as an empty
  // string. The field named reasoning is never kept, with or without a call.
  const Case cases[] = {
      {"reasoning_content before a call",
       chunk({{"role", "assistant"}, {"content", nullptr}, {"reasoning_content", "Нужен "}}) + chunk({{"reasoning_content", "снимок"}}) +
           call,
       {{"model", "deepseek-v4-pro"}, {"reasoning_content", "Нужен снимок"}}},
      {"an empty reasoning_content before a call", chunk({{"reasoning_content", ""}}) + call,
       {{"model", "deepseek-v4-pro"}, {"reasoning_content", ""}}},
      {"reasoning (a service that refuses it back) before a call", chunk({{"reasoning", "Нужен снимок"}}) + call, Json()},
      {"reasoning_content without a call", chunk({{"reasoning_content", "Просто"}}) + chunk({{"content", "Ответ"}}), Json()},
  };
  for (const auto& c : cases) {
    // Each case ends with "tool_calls", even the one without a call, so that case shows that the
    // calls actually gathered decide, not the finish reason.
    std::string body = c.body + chunk(Json::object(), "tool_calls") + "data: [DONE]\n\n";
    LoopbackServer server([&](const RecordedRequest&) { return sse_reply(body, 8); });
    auto provider = make_openai(server, "deepseek-v4-pro");
    Outcome outcome = run_stream(*provider, ping_history());
    EXPECT_EQ(outcome.error, "") << c.name;
    // "снимок" occurs in the reasoning alone; finding it among the texts would mean that reasoning
    // was shown as the answer.
    EXPECT_EQ(outcome.texts().find("снимок"), std::string::npos) << c.name;
    const Json& done = outcome.events.back();
    if (c.kept.is_null()) {
      EXPECT_FALSE(done.contains("raw_openai")) << c.name;
    } else {
      EXPECT_EQ(done["raw_openai"], c.kept) << c.name;
    }
  }

  // Two assistant turns carry kept reasoning from the same model, one with a call and one with
  // plain text, so that they differ in just the point being tested.
  Json history = Json::parse(R"J([
    {"role": "user", "content": [{"type": "text", "text": "go"}]},
    {"role": "assistant", "content": [{"type": "tool_use", "id": "c1", "name": "screenshot", "input": {}}],
     "raw_openai": {"model": "deepseek-v4-pro", "reasoning_content": "Нужен снимок"}},
    {"role": "tool", "results": [{"tool_use_id": "c1", "name": "screenshot", "content": "ok"}]},
    {"role": "assistant", "content": [{"type": "text", "text": "Готово"}],
     "raw_openai": {"model": "deepseek-v4-pro", "reasoning_content": "не шлётся"}}
  ])J");
  // With no system text the indexes match the history: 1 is the turn with the call, 3 the one with
  // the text.
  Json same = OpenAIProvider::convert("", history, "deepseek-v4-pro");
  EXPECT_EQ(same[1]["reasoning_content"], "Нужен снимок");
  // Without a call the reasoning stays behind even for the right model.
  EXPECT_FALSE(same[3].contains("reasoning_content"));
  EXPECT_FALSE(OpenAIProvider::convert("", history, "deepseek-v4-flash")[1].contains("reasoning_content"));
  // With no model given there is nothing to match, so the reasoning is not sent.
  EXPECT_FALSE(OpenAIProvider::convert("", history)[1].contains("reasoning_content"));
}

TEST(OpenAI, A400IsTriedOnceMoreWithoutStreamOptions) {
  for (bool second_succeeds : {true, false}) {
    // run_stream keeps the test's thread busy in its loop while the server answers, so the handler
    // counts on another thread.
    std::atomic<int> turn = 0;
    LoopbackServer server([&](const RecordedRequest&) {
      // The first request fails in both rounds; the second fails only in the round that tests
      // giving up.
      if (turn++ == 0 || !second_succeeds)
        return Reply::json(400, R"({"error":{"message":"Unsupported parameter: 'max_completion_tokens'","type":"invalid_request_error"}})");
      return sse_reply(chunk({{"content", "OK"}}) + "data: [DONE]\n\n");
    });
    // A base URL that names the public host asks for usage.
    auto provider = make_openai(server, "gpt-5", "key", "/api.openai.com/v1");
    Outcome outcome = run_stream(*provider, ping_history());
    auto requests = server.requests();
    // Two requests in both rounds: a second 400 is final and is not tried a third time.
    ASSERT_EQ(requests.size(), 2u);
    Json first = Json::parse(requests[0].body);
    Json second = Json::parse(requests[1].body);
    EXPECT_TRUE(first.contains("stream_options"));
    EXPECT_EQ(first["max_completion_tokens"], 1000);
    EXPECT_FALSE(second.contains("stream_options"));
    // The retry also goes back to the older limit field, with the same value of 1000, so it suits
    // services that know neither of the newer fields.
    EXPECT_FALSE(second.contains("max_completion_tokens"));
    EXPECT_EQ(second["max_tokens"], 1000);
    if (second_succeeds) {
      EXPECT_EQ(outcome.texts(), "OK");
      EXPECT_EQ(outcome.error, "");
    } else {
      EXPECT_EQ(outcome.error, "Test AI: ошибка 400: Unsupported parameter: 'max_completion_tokens'");
    }
  }
}

TEST(OpenAI, ErrorStatusesGiveTheirMessages) {
  struct Case {
    unsigned status;
    std::string body;
    std::string message;
  };
  // A 401 gets a fixed text that points to the settings, and the service's own message is left
  // out. The other statuses give the provider's title, the code and the message, or the body as it
  // stands when it is not JSON.
  const Case cases[] = {
      {401, R"({"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}})",
       "Неверный ключ API или нет доступа (401). Проверьте ключ в настройках."},
      {403, R"({"error":{"message":"Country not supported"}})", "Test AI: ошибка 403: Country not supported"},
      {404, R"({"error":{"message":"The model `m` does not exist"}})", "Test AI: ошибка 404: The model `m` does not exist"},
      {429, R"({"error":{"message":"Rate limit reached"}})", "Test AI: ошибка 429: Rate limit reached"},
      {503, "upstream unavailable", "Test AI: ошибка 503: upstream unavailable"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const RecordedRequest&) {
      Reply reply = Reply::json(c.status, c.body);
      // Asks for no wait before the next try, which keeps the retried cases quick.
      reply.headers.push_back({"retry-after", "0"});
      return reply;
    });
    auto provider = make_openai(server);
    Outcome outcome = run_stream(*provider, ping_history());
    EXPECT_EQ(outcome.error, c.message);
    EXPECT_TRUE(outcome.events.empty());
    // 429 and 503 are sent three times in all, the first try and two more. 401, 403 and 404 are
    // sent once, since repeating them would give the same answer.
    EXPECT_EQ(server.requests().size(), c.status >= 429 ? 3u : 1u) << c.status;
  }
}

TEST(OpenAI, NoConnectionNamesTheServer) {
  std::string base;
  {
    // The server lives just long enough to be given a port. Once the block ends nothing listens
    // there, so connecting must fail.
    LoopbackServer gone([](const RecordedRequest&) { return Reply::json(200, "{}"); });
    base = gone.url() + "/v1";
  }
  // User information in the address may be a password: the text names the server without it.
  std::string with_password = "http://user:hunter2@" + base.substr(std::string("http://").size());
  // Both addresses must give the same text, built from the one without user information.
  for (const std::string& address : {base, with_password}) {
    OpenAIProvider provider(record("openai", address), AGENT);
    provider.client_options.retry_delay = std::chrono::milliseconds(1);
    Outcome outcome = run_stream(provider, ping_history());
    // The comparison stops before the port and the system's reason, which vary from run to run.
    EXPECT_TRUE(outcome.error.starts_with("Нет связи с " + base + ": не удалось соединиться с 127.0.0.1:")) << outcome.error;
  }
}

TEST(OpenAI, AStreamThatBreaksOffKeepsItsTextAndFails) {
  const std::string text = chunk({{"content", "Часть"}});
  struct Case {
    Reply reply;
    std::string error;
  };
  // The second chunk is cut after 20 bytes, in the middle of its JSON, so "ещё" must never come
  // out as text.
  Reply cut = Reply::sse({text, chunk({{"content", "ещё"}}).substr(0, 20)});
  cut.cut = true;
  // The status line has already gone out as a success, so a failure on the service's side can
  // reach the client only as an event in the stream.
  Reply error_event = Reply::sse({text, "data: {\"error\":{\"message\":\"Internal error\",\"type\":\"server_error\"}}\n\n"});
  const Case cases[] = {{cut, "Поток прерван: сервер оборвал ответ на середине"},
                        {error_event, "Поток прерван: Internal error"}};
  for (const auto& c : cases) {
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    auto provider = make_openai(server);
    Outcome outcome = run_stream(*provider, ping_history());
    // The text appears once; sending the request again after some of it was delivered would have
    // doubled it.
    EXPECT_EQ(outcome.texts(), "Часть");
    EXPECT_TRUE(outcome.without_texts().empty());  // no "done"
    EXPECT_EQ(outcome.error, c.error);
  }
}

TEST(OpenAI, ListsModelsInCodePointOrder) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply::json(200, R"({"object":"list","data":[{"id":"gpt-4o","object":"model"},{"id":"GPT-X"},{"id":"dall-e-3"},{"id":"o3"}]})");
  });
  auto provider = make_openai(server);
  // Capitals come before small letters in code point order, so "GPT-X" leads, and "dall-e-3"
  // precedes "gpt-4o". The server sent them in a different order.
  EXPECT_EQ(run_list_models(*provider), (std::vector<std::string>{"GPT-X", "dall-e-3", "gpt-4o", "o3"}));
  EXPECT_EQ(server.requests()[0].target, "/v1/models");
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer key");

  LoopbackServer refusing([](const RecordedRequest&) { return Reply::json(401, R"({"error":{"message":"bad key"}})"); });
  auto refused = make_openai(refusing);
  std::string error;
  run_list_models(*refused, &error);
  // Listing has a shorter wording than streaming: no title, and a 401 shows the service's message
  // instead of the hint about the settings.
  EXPECT_EQ(error, "ошибка 401: bad key");
}
