/*
 * Turns the stored conversation into Messages API requests, streams the answer and lists the
 * models. stream() has request_body() convert the history and place the cache marks, then hands
 * the request to attempt(), which passes events to the handler while the answer arrives and
 * returns the closing ones. A 400 answer comes back to stream() as BadRequest, and its wording
 * decides whether another try goes out without fallbacks or without the stored thinking; other
 * failures leave as exceptions.
 */
#include "providers/anthropic.hpp"

#include <algorithm>

#include "providers/adapter_support.hpp"
#include "providers/anthropic_stream.hpp"
#include "providers/exchange.hpp"
#include "tools/base/schemas.hpp"
#include "util/percent_encoding.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace velmora::providers {

namespace asio = boost::asio;

net::ClientOptions AnthropicProvider::default_client_options() {
  net::ClientOptions options;
  options.timeouts = {std::chrono::seconds(600), std::chrono::seconds(600), std::chrono::seconds(600)};
  options.max_retries = 2;
  return options;
}

namespace {

constexpr std::string_view ANTHROPIC_HOST = "api.anthropic.com";
// Pages of 1000 models each asked for at most.
constexpr int MAX_MODEL_PAGES = 100;

// Models that may use server-side fallbacks, and models that take the effort setting.
const Regex& claude_5() {
  static const Regex pattern("claude-(opus-5|sonnet-5|haiku-5|fable|mythos)", Regex::Options{.caseless = false});
  return pattern;
}
// Covers each name in claude_5() as well, so a model that may use fallbacks also takes the effort
// setting. The class [678] stands for opus-4-6, opus-4-7 and opus-4-8.
const Regex& claude_modern() {
  static const Regex pattern("claude-(opus-4-[678]|sonnet-4-6|opus-5|sonnet-5|haiku-5|fable|mythos)",
                             Regex::Options{.caseless = false});
  return pattern;
}

// A 400 answer, which the stream may answer with one more try.
struct BadRequest {
  // Already extracted by error_message(); stream() searches it for the reason of the refusal.
  std::string message;
};

Json image_part(const Json& image) {
  return {{"type", "image"},
          {"source", {{"type", "base64"}, {"media_type", image.at("media_type")}, {"data", image.at("data")}}}};
}

// Blocks other than text and images are dropped. When nothing is left, a placeholder text keeps
// the content from being an empty array.
Json convert_user(const Json& entry) {
  Json parts = Json::array();
  for (const Json& block : entry.at("content")) {
    const Json& type = block.at("type");
    if (type == "text") parts.push_back({{"type", "text"}, {"text", block.at("text")}});
    else if (type == "image") parts.push_back(image_part(block));
  }
  if (parts.empty()) parts.push_back({{"type", "text"}, {"text", "(пусто)"}});
  return {{"role", "user"}, {"content", std::move(parts)}};
}

// The stored raw_anthropic blocks go back unchanged, thinking included, when there are some and
// stripping is off. Otherwise the message is rebuilt from its text and tool calls alone. A message
// with nothing left gives nullopt, and convert() leaves it out.
std::optional<Json> convert_assistant(const Json& entry, bool strip_thinking) {
  auto raw = entry.find("raw_anthropic");
  if (!strip_thinking && raw != entry.end() && raw->is_array() && !raw->empty())
    return Json{{"role", "assistant"}, {"content", *raw}};
  Json parts = Json::array();
  for (const Json& block : entry.at("content")) {
    const Json& type = block.at("type");
    if (type == "text") {
      std::string text = string_field(block, "text");
      // The API refuses empty text blocks.
      if (!text.empty()) parts.push_back({{"type", "text"}, {"text", text}});
    } else if (type == "tool_use") {
      parts.push_back({{"type", "tool_use"}, {"id", block.at("id")}, {"name", block.at("name")}, {"input", anthropic_tool_input(block)}});
    }
  }
  if (parts.empty()) return std::nullopt;
  return Json{{"role", "assistant"}, {"content", std::move(parts)}};
}

// Cache breakpoints on the last block of the two newest user messages: the newest writes the prefix
// the next step reads, the one before reads what the previous step wrote. With the system prompt's
// that makes three of the four a request may have.
void mark_for_cache(Json& messages) {
  // Tool results count too, since convert_tool() gives them the role "user": in user, assistant,
  // tool, assistant, tool the marks land on the two tool messages. Messages with empty content are
  // passed over without using up a mark, because back() needs an element.
  int marked = 0;
  for (auto it = messages.rbegin(); it != messages.rend() && marked < 2; ++it) {
    if ((*it)["role"] != "user" || !(*it)["content"].is_array() || (*it)["content"].empty()) continue;
    (*it)["content"].back()["cache_control"] = {{"type", "ephemeral"}};
    ++marked;
  }
}

// All results of one entry go into a single user message, one tool_result per record, each tied to
// its call by tool_use_id. Images follow the text inside the same result.
Json convert_tool(const Json& entry) {
  Json results = Json::array();
  for (const Json& record : entry.at("results")) {
    std::string content = string_field(record, "content");
    Json blocks = Json::array({{{"type", "text"}, {"text", content.empty() ? "(empty)" : content}}});
    auto images = record.find("images");
    if (images != record.end() && images->is_array())
      for (const Json& image : *images) blocks.push_back(image_part(image));
    Json result = {{"type", "tool_result"}, {"tool_use_id", record.at("tool_use_id")}, {"content", std::move(blocks)}};
    // Comparing as Json lets a value that is not a boolean count as no error instead of throwing.
    if (record.value("is_error", Json(false)) == true) result["is_error"] = true;
    results.push_back(std::move(result));
  }
  return {{"role", "user"}, {"content", std::move(results)}};
}

}  // namespace

std::string AnthropicProvider::request_model() const { return model().empty() ? ANTHROPIC_DEFAULT_MODEL : model(); }

std::string AnthropicProvider::endpoint() const {
  if (base_url().empty() || base_url().find(ANTHROPIC_HOST) != std::string::npos) return public_base_url;
  return base_url();
}

std::vector<std::pair<std::string, std::string>> AnthropicProvider::headers() const {
  return {{"x-api-key", api_key()}, {"anthropic-version", "2023-06-01"}};
}

// Gives only the starting value for stream(), which may still turn fallbacks off after a refusal.
bool AnthropicProvider::uses_fallbacks() const {
  bool wanted = settings().fallbacks;
  bool public_endpoint = base_url().empty() || base_url().find(ANTHROPIC_HOST) != std::string::npos;
  return wanted && public_endpoint && claude_5().search(request_model());
}

// Keeps the order of the history and skips entries with other roles. An entry without a role
// throws.
Json AnthropicProvider::convert(const Json& history, bool strip_thinking) {
  Json messages = Json::array();
  for (const Json& entry : history) {
    const Json& role = entry.at("role");
    if (role == "user") {
      messages.push_back(convert_user(entry));
    } else if (role == "assistant") {
      if (auto message = convert_assistant(entry, strip_thinking)) messages.push_back(std::move(*message));
    } else if (role == "tool") {
      messages.push_back(convert_tool(entry));
    }
  }
  return messages;
}

Json AnthropicProvider::request_body(const std::string& system, const Json& history, bool strip_thinking,
                                     bool with_fallbacks) const {
  Json messages = convert(history, strip_thinking);
  // Runs on the converted copy, so the marks never reach the stored history, not even its
  // raw_anthropic blocks.
  mark_for_cache(messages);
  Json body = {{"model", request_model()},
               {"max_tokens", max_tokens()},
               {"system", Json::array({{{"type", "text"}, {"text", system}, {"cache_control", {{"type", "ephemeral"}}}}})},
               {"tools", tools::anthropic_tools()},
               {"messages", std::move(messages)}};
  const std::string& effort = settings().effort;
  // For other models the setting is left out silently.
  if (!effort.empty() && claude_modern().search(request_model())) body["output_config"] = {{"effort", effort}};
  if (with_fallbacks) body["fallbacks"] = "default";
  body["stream"] = true;
  return body;
}

namespace {

// One request and its stream: the events that follow the text (tool calls, "done"), or BadRequest
// for a 400 answer.
asio::awaitable<std::vector<Json>> attempt(net::ClientOptions options, net::Request request, std::string model,
                                           StreamHandler& on_event) {
  net::HttpClient client(std::move(options));
  const Failure no_connection = anthropic_no_connection;
  net::Response response = co_await send_request(client, std::move(request), no_connection);
  if (!ok_status(response.status())) {
    std::string body = co_await error_body(response);
    // Must come before the test for 400: a 400 saying "prompt is too long" would otherwise become
    // BadRequest and end as a plain ProviderError instead of RequestTooLarge.
    if (refuses_size(response.status(), body))
      throw RequestTooLarge("Anthropic: запрос слишком велик для модели — " + error_message(body));
    if (response.status() == 400) throw BadRequest{error_message(body)};
    throw anthropic_status_error(response.status(), error_message(body), model);
  }

  AnthropicStream stream(model);
  co_await pump_stream(response, stream, on_event, no_connection);
  co_return stream.finish();
}

}  // namespace

// Each further try switches fallbacks off or stripping on, and neither is switched back, so there
// are at most three attempts. The history is held by reference and must outlive the coroutine.
asio::awaitable<void> AnthropicProvider::stream(std::string system, const Json& history, StreamHandler on_event) {
  bool fallbacks = uses_fallbacks();
  bool stripped = false;
  std::vector<Json> final_events;
  while (true) {
    auto request_headers = headers();
    std::string url = endpoint() + "/v1/messages";
    if (fallbacks) {
      request_headers.emplace_back("anthropic-beta", ANTHROPIC_FALLBACK_BETA);
      url += "?beta=true";
    }
    // Built anew each round, since attempt() consumes the request and both flags change the body.
    auto request = json_post(url, request_headers, request_body(system, history, stripped, fallbacks));
    std::string rejected;
    try {
      final_events = co_await attempt(told(client_options), std::move(request), request_model(), on_event);
      break;
    } catch (const BadRequest& e) {
      rejected = e.message;
    }
    std::string lower = text::to_lower(rejected);
    auto mentions = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (fallbacks && mentions("fallback")) {
      // The beta header, the query and the body field all depend on this flag, so the next round
      // drops them together.
      fallbacks = false;
    } else if (!stripped && mentions("thinking") && (mentions("signature") || mentions("bound"))) {
      // The next body is rebuilt without the raw blocks, and so without the thinking whose
      // signature was refused.
      stripped = true;
    } else {
      throw ProviderError("Anthropic: " + rejected);
    }
  }

  // Sent after the loop, so they come from the one attempt that succeeded, and awaited one by one
  // to keep their order.
  for (Json& event : final_events) co_await on_event(std::move(event));
}

asio::awaitable<std::vector<std::string>> AnthropicProvider::list_models() {
  net::HttpClient client(client_options);
  std::vector<std::string> ids;
  std::string after;
  // A server that always has more (or repeats its last id) must not keep the loop going.
  for (int page_count = 0; page_count < MAX_MODEL_PAGES; ++page_count) {
    // The first page has no cursor; later ones continue after the last id of the page before.
    std::string url = endpoint() + "/v1/models?limit=1000" + (after.empty() ? "" : "&after_id=" + percent_encode(after));
    net::Request request{boost::beast::http::verb::get, url, headers(), {}};
    auto response = co_await client.send(std::move(request));
    std::string body = co_await response.read_all();
    if (!ok_status(response.status()))
      throw std::runtime_error(status_failure(response.status(), body));
    Json page = json::parse(body);
    for (const Json& model : page.at("data")) ids.push_back(model.at("id").get<std::string>());
    std::string last = string_field(page, "last_id");
    // Without a last_id there is no cursor to continue from, even if has_more is true.
    if (page.value("has_more", false) != true || last.empty() || last == after) break;
    after = std::move(last);
  }
  // unique() removes only neighbouring repeats, so sorting comes first: b, a, b becomes a, b, b
  // and then a, b.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  co_return ids;
}

}  // namespace velmora::providers
