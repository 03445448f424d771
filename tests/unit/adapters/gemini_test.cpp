/*
 * Drives the Gemini adapter in both directions: the neutral history becomes a request, and a
 * streamed reply becomes events, error texts or a model list. convert and request_body are checked
 * without a network; the other tests script a LoopbackServer with bodies from data() and
 * candidate(), point a provider at it with make_gemini and collect the events through run_stream.
 * Parts that carry signatures leave the adapter in the "done" event as raw_gemini, sit in the
 * history's assistant message and return through convert, so the tests for keeping and for sending
 * back cover two halves of one round trip.
 */
#include <gtest/gtest.h>

#include "harness.hpp"
#include "providers/gemini.hpp"

using namespace velmora;
using namespace velmora::testing;
using providers::GeminiProvider;

namespace {

// Lines end in CRLF here, while the Gemini body of the cancellation test uses a bare LF, so both
// line endings are exercised.
std::string data(const Json& response) { return "data: " + json::compact(response) + "\r\n\r\n"; }

// Without a finish reason the key is left out altogether rather than sent as null, as in a chunk
// from the middle of an answer.
Json candidate(const Json& parts, const char* finish_reason = nullptr) {
  Json c = {{"content", {{"role", "model"}, {"parts", parts}}}, {"index", 0}};
  if (finish_reason) c["finishReason"] = finish_reason;
  return {{"candidates", Json::array({c})}};
}

// The record's base URL stays empty and the server's address goes in through public_base_url
// instead. Streaming and listing have separate options, so the proxy is replaced in both;
// otherwise one of the two paths would still use what the provider had set up for itself.
std::unique_ptr<GeminiProvider> make_gemini(const LoopbackServer& server, std::string model = "gemini-2.5-flash") {
  auto provider = std::make_unique<GeminiProvider>(record("gemini", "", model), config::read_agent_settings(Json::object()));
  provider->public_base_url = server.url();
  provider->stream_options.proxy = net::ProxySettings{};
  provider->list_options.proxy = net::ProxySettings{};
  return provider;
}

}  // namespace

TEST(Gemini, ConvertsTheNeutralHistory) {
  // The edge cases sit at both ends: a user message whose sole block has an unknown type, and an
  // assistant message with nothing but empty text. Between them, a tool result is empty, failed
  // and carries an image at once, and raw_anthropic stands for another provider's kept data.
  Json history = Json::parse(R"J([
    {"role": "user", "content": [{"type": "other"}]},
    {"role": "user", "content": [{"type": "text", "text": "look"}, {"type": "image", "media_type": "image/png", "data": "AAA"}]},
    {"role": "assistant", "content": [{"type": "text", "text": ""}, {"type": "tool_use", "id": "c1", "name": "screenshot", "input": {}},
                                      {"type": "tool_use", "id": "c2", "name": "click", "input": {"x": 1}}],
     "raw_anthropic": [{"type": "thinking"}]},
    {"role": "tool", "results": [
      {"tool_use_id": "c1", "name": "screenshot", "content": "", "is_error": true, "images": [{"media_type": "image/jpeg", "data": "J"}]},
      {"tool_use_id": "c2", "name": "click", "content": "clicked"}]},
    {"role": "assistant", "content": [{"type": "text", "text": ""}]}
  ])J");
  // A user message with nothing usable gets a placeholder text, while the empty assistant message
  // vanishes, as do the empty text before the calls and raw_anthropic. Results are paired with
  // calls by name, since no ids are sent. The image cannot be seen inside the function_response:
  // it follows in a user message of its own, after both results, with a label naming the tool.
  Json expected = Json::parse(R"J([
    {"role": "user", "parts": [{"text": "(пусто)"}]},
    {"role": "user", "parts": [{"text": "look"}, {"inline_data": {"mime_type": "image/png", "data": "AAA"}}]},
    {"role": "model", "parts": [{"function_call": {"name": "screenshot", "args": {}}},
                                {"function_call": {"name": "click", "args": {"x": 1}}}]},
    {"role": "user", "parts": [
      {"function_response": {"name": "screenshot", "response": {"result": "(empty)", "error": true}}},
      {"function_response": {"name": "click", "response": {"result": "clicked"}}}]},
    {"role": "user", "parts": [{"text": "[Изображение — результат инструмента screenshot]"},
                               {"inline_data": {"mime_type": "image/jpeg", "data": "J"}}]}
  ])J");
  EXPECT_EQ(GeminiProvider::convert(history), expected);
}

TEST(Gemini, StreamsTextPartsAndGathersCalls) {
  // The first part is a thought, which must not be delivered as text. The damaged lines in the
  // middle must be passed over without ending the stream, because the text and calls after them
  // are still expected. One call is spelled functionCall and the other function_call; both have to
  // be read.
  std::string body =
      data(candidate(Json::array({{{"text", "размышляю"}, {"thought", true}}}))) +
      data(candidate(Json::array({{{"text", "Делаю "}}}))) +
      "data: {\"candidates\": [\r\n"          // cut-off JSON
      "data:\r\n"                              // nothing after it
      "event: something\r\n"                   // not a data line
      + data(candidate(Json::array({{{"text", "снимок 📸"}, {"functionCall", {{"name", "screenshot"}}}, {"thoughtSignature", "s"}},
                                    {{"function_call", {{"name", "click"}, {"args", {{"x", 5}}}}}}}),
                       "STOP")) +
      "data: " + json::compact(Json{{"usageMetadata", {{"promptTokenCount", 10}, {"candidatesTokenCount", 5}, {"totalTokenCount", 15}}}});
  // The body ends without a line ending after the last line.
  LoopbackServer server([&](const RecordedRequest&) { return sse_reply(body, 5); });
  // The empty model name makes the adapter use its default, which shows up as gemini-2.5-pro in
  // raw_gemini and in the request's path.
  auto provider = make_gemini(server, "");
  Outcome outcome = run_stream(*provider, ping_history());

  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.texts(), "Делаю снимок 📸");
  // Two calls and the closing "done" remain. The calls come after the texts are set aside, so this
  // checks their order among themselves, not against the text.
  auto rest = outcome.without_texts();
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0]["name"], "screenshot");
  // The streamed call had no args at all; an empty object stands in, so that a tool gets an object
  // either way.
  EXPECT_EQ(rest[0]["input"], Json::object());
  EXPECT_EQ(rest[1]["name"], "click");
  EXPECT_EQ(rest[1]["input"], Json({{"x", 5}}));
  // The reply names no ids, so the adapter makes them up. They must differ, because tool results
  // refer to their call by id in the neutral history.
  EXPECT_TRUE(rest[0]["id"].get<std::string>().starts_with("call_"));
  EXPECT_NE(rest[0]["id"], rest[1]["id"]);
  // The service said "STOP", but gathered calls turn the stop into "tool_use", which tells the
  // caller that results are awaited.
  EXPECT_EQ(rest[2]["stop"], "tool_use");
  // These counts stand in the unterminated last line, so they also prove that the rest of the
  // buffer is read when the body ends. The total of 15 is not passed on.
  EXPECT_EQ(rest[2]["usage"], Json::parse(R"({"input":10,"output":5})"));
  // The signature makes the parts kept, the thought part and the first call's signature included.
  EXPECT_EQ(rest[2]["raw_gemini"], Json::parse(R"({"model":"gemini-2.5-pro","parts":[
    {"text":"размышляю","thought":true},{"text":"Делаю "},
    {"text":"снимок 📸","functionCall":{"name":"screenshot"},"thoughtSignature":"s"},
    {"function_call":{"name":"click","args":{"x":5}}}]})"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The model is part of the path, not of the body, and the key travels in a header, so it stays
  // out of the address.
  EXPECT_EQ(requests[0].target, "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse");
  EXPECT_EQ(requests[0].header("x-goog-api-key"), "key");
  Json sent = Json::parse(requests[0].body);
  EXPECT_EQ(sent["system_instruction"], Json::parse(R"({"parts":[{"text":"SYS"}]})"));
  // The ping history holds no kept parts, so convert without a model gives the same contents as
  // the request.
  EXPECT_EQ(sent["contents"], GeminiProvider::convert(ping_history()));
  // With empty agent settings the output limit comes out as 8192.
  EXPECT_EQ(sent["generationConfig"], Json::parse(R"({"maxOutputTokens":8192})"));
}

TEST(Gemini, KeepsTheAnswersPartsWhenTheyCarrySignatures) {
  const Json call = {{"functionCall", {{"name", "screenshot"}, {"args", Json::object()}}}, {"thoughtSignature", "c2lnLTE="}};
  const Json second_call = {{"functionCall", {{"name", "click"}, {"args", {{"x", 1}}}}}};
  struct Case {
    const char* name;
    std::vector<Json> chunks;  // the parts of each streamed answer object, in order
    std::string text;
    Json kept;  // the kept parts, or null when nothing is kept
  };
  // Unsigned text pieces in a row are joined: "Гото" and "во." are kept as one "Готово.". A signed
  // part is left as it came, even when its text is empty, and the unsigned " экран" after the
  // signed "Смотрю" starts a new part, since joining them would stretch the signature over text it
  // did not come with. A single signature anywhere keeps the whole list, unsigned calls included;
  // with none, nothing is kept.
  const Case cases[] = {
      {"one signed call", {Json::array({call})}, "", Json::array({call})},
      {"parallel calls: only the first is signed, and none is made up",
       {Json::array({call, second_call})}, "", Json::array({call, second_call})},
      {"parallel calls in two chunks", {Json::array({call}), Json::array({second_call})}, "", Json::array({call, second_call})},
      {"text in pieces, the signature on a last empty text part",
       {Json::array({{{"text", "Гото"}}}), Json::array({{{"text", "во."}}}), Json::array({{{"text", ""}, {"thoughtSignature", "dA=="}}})},
       "Готово.",
       Json::parse(R"([{"text":"Готово."},{"text":"","thoughtSignature":"dA=="}])")},
      {"a signed text before a call",
       {Json::array({{{"text", "Смотрю"}, {"thoughtSignature", "YQ=="}}}), Json::array({{{"text", " экран"}}}), Json::array({second_call})},
       "Смотрю экран",
       Json::array({{{"text", "Смотрю"}, {"thoughtSignature", "YQ=="}}, {{"text", " экран"}}, second_call})},
      {"no signature: nothing kept", {Json::array({{{"text", "a"}}}), Json::array({second_call})}, "a", Json()},
  };
  for (const auto& c : cases) {
    std::string body;
    // Each inner list becomes an event of its own, so the cases can tell parts that arrive
    // together from parts that arrive one after another.
    for (const Json& parts : c.chunks) body += data(candidate(parts));
    // Cutting every 11 bytes makes events span several pieces, so the joining checked here cannot
    // depend on how the body was split.
    LoopbackServer server([&](const RecordedRequest&) { return sse_reply(body, 11); });
    auto provider = make_gemini(server, "gemini-3-pro-preview");
    Outcome outcome = run_stream(*provider, ping_history());
    EXPECT_EQ(outcome.error, "") << c.name;
    EXPECT_EQ(outcome.texts(), c.text) << c.name;
    const Json& done = outcome.events.back();
    // Nothing kept means that the key is missing from "done", not that it is there with a null.
    if (c.kept.is_null()) {
      EXPECT_FALSE(done.contains("raw_gemini")) << c.name;
    } else {
      // The model's name is stored beside the parts, because convert compares it before it sends
      // them back.
      EXPECT_EQ(done["raw_gemini"], Json({{"model", "gemini-3-pro-preview"}, {"parts", c.kept}})) << c.name;
    }
  }
}

TEST(Gemini, SendsKeptPartsBackOnlyToTheModelThatMadeThem) {
  Json kept = Json::parse(R"([{"text":"Смотрю","thoughtSignature":"YQ=="},
                              {"functionCall":{"name":"screenshot","args":{}},"thoughtSignature":"Yg=="},
                              {"functionCall":{"name":"click","args":{"x":1}}}])");
  Json history = Json::parse(R"J([
    {"role": "user", "content": [{"type": "text", "text": "go"}]},
    {"role": "assistant", "content": [{"type": "text", "text": "Смотрю"}, {"type": "tool_use", "id": "c1", "name": "screenshot", "input": {}},
                                      {"type": "tool_use", "id": "c2", "name": "click", "input": {"x": 1}}]},
    {"role": "tool", "results": [{"tool_use_id": "c1", "name": "screenshot", "content": "ok"},
                                 {"tool_use_id": "c2", "name": "click", "content": "ok"}]}
  ])J");
  // The message now holds the same turn twice: as neutral content, which any provider can convert,
  // and as the exact parts for one model.
  history[1]["raw_gemini"] = {{"model", "gemini-3-pro-preview"}, {"parts", kept}};
  // The neutral form has no signatures and spells the calls function_call, so a comparison shows
  // at once which of the two sources was used.
  Json neutral = Json::parse(R"([{"text":"Смотрю"},{"function_call":{"name":"screenshot","args":{}}},
                                 {"function_call":{"name":"click","args":{"x":1}}}])");

  EXPECT_EQ(GeminiProvider::convert(history, "gemini-3-pro-preview")[1]["parts"], kept);
  // The names must be equal; another model of the same family gets the neutral form. So does a
  // call that names no model.
  EXPECT_EQ(GeminiProvider::convert(history, "gemini-3-flash-preview")[1]["parts"], neutral);
  EXPECT_EQ(GeminiProvider::convert(history)[1]["parts"], neutral);
  Json damaged = history;
  // Kept parts that are not a list are ignored even though the model matches, and the turn is
  // rebuilt from its neutral content instead of being lost.
  damaged[1]["raw_gemini"] = {{"model", "gemini-3-pro-preview"}, {"parts", "not a list"}};
  EXPECT_EQ(GeminiProvider::convert(damaged, "gemini-3-pro-preview")[1]["parts"], neutral);

  // The request names the model, so the kept parts follow the provider's model setting.
  GeminiProvider same(record("gemini", "", "gemini-3-pro-preview"), config::read_agent_settings(Json::object()));
  // Index 1 is the assistant turn because the system text goes into system_instruction and takes
  // no place in contents.
  EXPECT_EQ(same.request_body("SYS", history)["contents"][1]["parts"], kept);
  GeminiProvider other(record("gemini", "", "gemini-3-flash-preview"), config::read_agent_settings(Json::object()));
  EXPECT_EQ(other.request_body("SYS", history)["contents"][1]["parts"], neutral);
}

TEST(Gemini, CallArgumentsThatAreNoObjectAreMarkedForTheModel) {
  std::string body = data(candidate(Json::array({{{"functionCall", {{"name", "wait"}, {"args", "1 second"}}}},
                                                 {{"functionCall", {{"name", "screenshot"}, {"args", nullptr}}}}})));
  LoopbackServer server([&](const RecordedRequest&) { return sse_reply(body, 50); });
  auto provider = make_gemini(server);
  auto rest = run_stream(*provider, ping_history()).without_texts();
  ASSERT_EQ(rest.size(), 3u);
  // The arguments were valid JSON but not an object, so their JSON text, quotes included, is kept
  // under _invalid_json. The call is still delivered rather than dropped.
  EXPECT_EQ(rest[0]["input"], Json({{"_invalid_json", "\"1 second\""}}));
  // A null counts as no arguments and gives an empty object, without the mark.
  EXPECT_EQ(rest[1]["input"], Json::object());
}

TEST(Gemini, CachedInputIsReportedWhenTheServiceCountsIt) {
  Json answer = candidate(Json::array({{{"text", "ok"}}}), "STOP");
  // The third count becomes cache_read. The input stays at the 10 reported and is not reduced by
  // the 6 cached tokens.
  answer["usageMetadata"] = {{"promptTokenCount", 10}, {"candidatesTokenCount", 5}, {"cachedContentTokenCount", 6}};
  LoopbackServer server([&](const RecordedRequest&) { return Reply::sse({data(answer)}); });
  auto provider = make_gemini(server);
  EXPECT_EQ(run_stream(*provider, ping_history()).events.back()["usage"], Json::parse(R"({"input":10,"output":5,"cache_read":6})"));
}

TEST(Gemini, FinishReasonsMapToStops) {
  struct Case {
    std::string body;
    const char* stop;
  };
  // "SAFETY" and "RECITATION" are refusals, while "OTHER" and a missing reason end the turn
  // normally. A blocked prompt arrives without candidates and still has to give a refusal. In the
  // last case the block comes after "MAX_TOKENS" and wins over it.
  const Case cases[] = {
      {data(candidate(Json::array({{{"text", "x"}}}), "STOP")), "end_turn"},
      {data(candidate(Json::array({{{"text", "x"}}}), "MAX_TOKENS")), "max_tokens"},
      {data(candidate(Json::array({{{"text", "x"}}}), "SAFETY")), "refusal"},
      {data(candidate(Json::array({{{"text", "x"}}}), "RECITATION")), "refusal"},
      {data(candidate(Json::array({{{"text", "x"}}}), "OTHER")), "end_turn"},
      {data(candidate(Json::array({{{"text", "x"}}}))), "end_turn"},
      {data({{"promptFeedback", {{"blockReason", "SAFETY"}}}}), "refusal"},
      {data(candidate(Json::array({{{"text", "x"}}}), "MAX_TOKENS")) + data({{"promptFeedback", {{"blockReason", "OTHER"}}}}),
       "refusal"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const RecordedRequest&) { return sse_reply(c.body, 50); });
    auto provider = make_gemini(server);
    auto rest = run_stream(*provider, ping_history()).without_texts();
    ASSERT_EQ(rest.size(), 1u);
    // The whole object is compared, so these replies must also leave usage as an empty object and
    // add no raw_gemini.
    EXPECT_EQ(rest[0], Json({{"type", "done"}, {"stop", c.stop}, {"usage", Json::object()}})) << c.body;
  }
}

TEST(Gemini, ErrorStatusesGiveTheirMessages) {
  struct Case {
    Reply reply;
    std::string message;
  };
  // The long plain body is neither JSON nor short: it has to be shown as it is, cut from 2000
  // characters to 500.
  Reply plain = Reply::json(500, std::string(2000, 'x'));
  plain.headers = {{"Content-Type", "text/plain"}};
  // 401 and 403 both say that the key was rejected, followed by the service's message. The 401
  // body has no message field, so the complete body takes its place; a 400 gets the general
  // wording.
  const Case cases[] = {
      {Reply::json(403, R"({"error":{"code":403,"message":"Method doesn't allow unregistered callers","status":"PERMISSION_DENIED"}})"),
       "Gemini: ключ API отклонён (403): Method doesn't allow unregistered callers"},
      {Reply::json(401, R"({"error":{"code":401,"status":"UNAUTHENTICATED"}})"),
       R"(Gemini: ключ API отклонён (401): {"error":{"code":401,"status":"UNAUTHENTICATED"}})"},
      {Reply::json(400, R"({"error":{"code":400,"message":"Invalid JSON payload","status":"INVALID_ARGUMENT"}})"),
       "Gemini: ошибка 400: Invalid JSON payload"},
      {plain, "Gemini: ошибка 500: " + std::string(500, 'x')},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    auto provider = make_gemini(server);
    EXPECT_EQ(run_stream(*provider, ping_history()).error, c.message);
    EXPECT_EQ(server.requests().size(), 1u);  // no retries
  }
}

TEST(Gemini, TransportFailuresKeepTheTextDelivered) {
  // The second piece stops inside its JSON, so the text before it is the last thing that can be
  // delivered.
  Reply cut = Reply::sse({data(candidate(Json::array({{{"text", "Часть"}}}))), "data: {\"cand"});
  cut.cut = true;
  LoopbackServer server([&](const RecordedRequest&) { return cut; });
  auto provider = make_gemini(server);
  Outcome outcome = run_stream(*provider, ping_history());
  EXPECT_EQ(outcome.texts(), "Часть");
  // No "done" may follow a broken reply, or the caller would take half an answer for a full one.
  EXPECT_TRUE(outcome.without_texts().empty());
  EXPECT_EQ(outcome.error, "Gemini: нет связи — сервер оборвал ответ на середине");

  // The same provider now points at port 1, where no server is expected, to make connecting itself
  // fail.
  provider->public_base_url = "http://127.0.0.1:1";
  std::string error = run_stream(*provider, ping_history()).error;
  // Only the start is compared, because the rest is the system's own wording of the reason.
  EXPECT_TRUE(error.starts_with("Gemini: нет связи — не удалось соединиться с 127.0.0.1:1: ")) << error;
}

TEST(Gemini, ListsModelsThatGenerateContent) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply::json(200, R"({"models":[
      {"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent","countTokens"]},
      {"name":"models/embedding-001","supportedGenerationMethods":["embedContent"]},
      {"name":"models/gemini-2.0-flash","supportedGenerationMethods":["generateContent"]},
      {"name":"models/aqa"}],"nextPageToken":"next"})");
  });
  auto provider = make_gemini(server);
  // The embedding model lacks generateContent and the last entry lists no methods, so both are
  // left out. The "models/" prefix is removed, and the result is sorted: the server sent 2.5-pro
  // before 2.0-flash.
  EXPECT_EQ(run_list_models(*provider), (std::vector<std::string>{"gemini-2.0-flash", "gemini-2.5-pro"}));
  EXPECT_EQ(server.requests()[0].target, "/v1beta/models?pageSize=200");
  EXPECT_EQ(server.requests()[0].header("x-goog-api-key"), "key");

  LoopbackServer failing([](const RecordedRequest&) { return Reply::json(500, "internal"); });
  auto refused = make_gemini(failing);
  std::string error;
  run_list_models(*refused, &error);
  // A failed listing has a wording of its own: the status and the body, without the text that a
  // failed stream uses.
  EXPECT_EQ(error, "Gemini: 500 internal");
}
