/*
 * Translates the neutral history into a Chat Completions request, sends it and relays the streamed
 * answer as events. stream() builds the body through request_body() and convert(), posts it and
 * sorts a refused status into an error or one second try with changed fields. Only after a
 * successful status does it pump the response through an OpenAIStream, whose finish() supplies the
 * closing events. Each failure is worded by a small function handed to the step that may fail, so
 * the same transport error reads differently before and during the answer.
 */
#include "providers/openai.hpp"

#include <algorithm>

#include "providers/adapter_support.hpp"
#include "providers/exchange.hpp"
#include "providers/openai_stream.hpp"
#include "tools/base/schemas.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace velmora::providers {

namespace asio = boost::asio;

namespace {

constexpr std::string_view OPENAI_HOST = "api.openai.com";

}  // namespace

net::ClientOptions OpenAIProvider::default_client_options() {
  net::ClientOptions options;
  options.timeouts = {std::chrono::seconds(300), std::chrono::seconds(300), std::chrono::seconds(300)};
  options.max_retries = 2;
  return options;
}

namespace {

// Models that take "max_completion_tokens" instead of "max_tokens".
bool takes_completion_tokens(const std::string& model) {
  // Anchored and case-sensitive: "o3-mini" and "gpt-5-mini" match, "gpt-4o" and "GPT-5" do not.
  // Being static, the pattern is built once, on the first call.
  static const Regex pattern("^(o\\d|gpt-5)", Regex::Options{.caseless = false});
  return pattern.search(model);
}

// The image travels inside the request as a data URL, such as "data:image/png;base64,..." for the
// media type "image/png".
Json image_url_part(const Json& image) {
  return {{"type", "image_url"},
          {"image_url", {{"url", "data:" + string_field(image, "media_type") + ";base64," + string_field(image, "data")}}}};
}

// Text and image parts keep the order of their blocks; blocks of other types are left out. A block
// without "type" makes at() throw.
void convert_user(const Json& entry, Json& messages) {
  Json parts = Json::array();
  bool has_image = false;
  for (const Json& block : entry.at("content")) {
    const Json& type = block.at("type");
    if (type == "text") {
      parts.push_back({{"type", "text"}, {"text", block.at("text")}});
    } else if (type == "image") {
      parts.push_back(image_url_part(block));
      has_image = true;
    }
  }
  // The list form is used only when an image needs it. Otherwise the content is one plain string:
  // the text blocks "a" and "b" are sent as "ab".
  if (has_image)
    messages.push_back({{"role", "user"}, {"content", std::move(parts)}});
  else
    messages.push_back({{"role", "user"}, {"content", text_of(entry.at("content"))}});
}

// The reasoning kept with an answer of `model`, or null.
const Json* kept_reasoning(const Json& entry, const std::string& model) {
  auto raw = entry.find("raw_openai");
  // An empty model, the default of convert(), matches no kept reasoning. The is_object() test must
  // come before value(), which throws on other JSON types.
  if (model.empty() || raw == entry.end() || !raw->is_object() || raw->value("model", Json()) != model) return nullptr;
  auto reasoning = raw->find("reasoning_content");
  // The pointer leads into the history entry itself, so it is valid only while that entry stays
  // unchanged.
  return reasoning != raw->end() && reasoning->is_string() ? &*reasoning : nullptr;
}

void convert_assistant(const Json& entry, const std::string& model, Json& messages) {
  const Json& content = entry.at("content");
  std::string text = text_of(content);
  Json calls = Json::array();
  for (const Json& block : content) {
    if (block.at("type") != "tool_use") continue;
    Json input = block.value("input", Json::object());
    // Null and an empty array both become {}, so the "arguments" text of a call without input is
    // still an object.
    if (input.is_null() || input.empty()) input = Json::object();
    calls.push_back({{"id", block.at("id")},
                     {"type", "function"},
                     {"function", {{"name", block.at("name")}, {"arguments", json::spaced(input)}}}});
  }
  // An answer with neither text nor calls adds no message at all.
  if (text.empty() && calls.empty()) return;
  // With calls but no text, "content" is null rather than an empty string.
  Json message = {{"role", "assistant"}, {"content", text.empty() ? Json() : Json(text)}};
  if (!calls.empty()) {
    if (const Json* reasoning = kept_reasoning(entry, model)) message["reasoning_content"] = *reasoning;
    message["tool_calls"] = std::move(calls);
  }
  messages.push_back(std::move(message));
}

void convert_tool(const Json& entry, Json& messages) {
  // Images are collected and sent after the loop, because the API expects the tool messages to
  // follow the calls they answer with no user message between them. Two results with one image
  // each give two tool messages, then one user message of four parts: note, image, note, image.
  Json images = Json::array();
  for (const Json& result : entry.at("results")) {
    std::string content = string_field(result, "content");
    messages.push_back(
        {{"role", "tool"}, {"tool_call_id", result.at("tool_use_id")}, {"content", content.empty() ? "(empty)" : content}});
    auto found = result.find("images");
    if (found == result.end() || !found->is_array()) continue;
    for (const Json& image : *found) {
      images.push_back({{"type", "text"}, {"text", image_note(string_field(result, "name"))}});
      images.push_back(image_url_part(image));
    }
  }
  if (!images.empty()) messages.push_back({{"role", "user"}, {"content", std::move(images)}});
}

}  // namespace

Json OpenAIProvider::convert(const std::string& system, const Json& history, const std::string& model) {
  Json messages = Json::array();
  if (!system.empty()) messages.push_back({{"role", "system"}, {"content", system}});
  // Order is kept, and an entry with an unknown role is skipped; one without "role" throws.
  for (const Json& entry : history) {
    const Json& role = entry.at("role");
    if (role == "user") convert_user(entry, messages);
    else if (role == "assistant") convert_assistant(entry, model, messages);
    else if (role == "tool") convert_tool(entry, messages);
  }
  return messages;
}

Json OpenAIProvider::request_body(const std::string& system, const Json& history) const {
  Json body = {{"model", model()}, {"messages", convert(system, history, model())}, {"tools", tools::openai_tools()}, {"stream", true}};
  // Exactly one of the two limit fields is set; the retry in stream() relies on this when it
  // renames the field.
  body[takes_completion_tokens(model()) ? "max_completion_tokens" : "max_tokens"] = max_tokens();
  if (base_url().find(OPENAI_HOST) != std::string::npos) body["stream_options"] = {{"include_usage", true}};
  return body;
}

std::string OpenAIProvider::endpoint() const { return base_url().empty() ? public_base_url : base_url(); }

std::vector<std::pair<std::string, std::string>> OpenAIProvider::auth_headers() const {
  return {{"Authorization", "Bearer " + (api_key().empty() ? std::string("no-key") : api_key())}};
}

ProviderError OpenAIProvider::titled(const std::string& failure) const {
  return ProviderError((cfg().title.empty() ? std::string("OpenAI") : cfg().title) + ": " + failure);
}

asio::awaitable<void> OpenAIProvider::stream(std::string system, const Json& history, StreamHandler on_event) {
  Json body = request_body(system, history);
  net::HttpClient client(told(client_options));
  std::string url = endpoint() + "/chat/completions";
  // Used for the first request only; the second try reports its failures through titled() instead,
  // since the service has already answered once.
  const Failure no_connection = [this](const std::string& reason) {
    return ProviderError("Нет связи с " + (base_url().empty() ? std::string("сервером") : net::shown_address(base_url())) + ": " + reason);
  };
  auto request = json_post(url, auth_headers(), body);
  net::Response response = co_await send_request(client, std::move(request), no_connection);

  unsigned status = response.status();
  if (status == 400 || status == 413 || status == 422) {
    // A refusal for the request's size is told apart first: the retry below cannot mend it.
    std::string answer = co_await error_body(response);
    // The separate exception type lets a caller tell an oversized request from other refusals. It
    // is built from the text of titled(), which itself returns a plain ProviderError.
    if (refuses_size(status, answer))
      throw RequestTooLarge(titled("запрос слишком велик для модели — " + error_message(answer)).what());
    if (status != 400) throw titled(status_failure(status, answer));
    // Some services refuse "stream_options" or "max_completion_tokens": one more try without them.
    response.close();
    body.erase("stream_options");
    if (body.contains("max_completion_tokens")) {
      // The limit keeps its value and only changes its name, so it must be copied before the old
      // field is erased.
      body["max_tokens"] = body["max_completion_tokens"];
      body.erase("max_completion_tokens");
    }
    const Failure failed = [this](const std::string& reason) { return titled(reason); };
    auto retry = json_post(url, auth_headers(), body);
    response = co_await send_request(client, std::move(retry), failed);
    if (!ok_status(response.status())) {
      // There is no third try: a refusal here is thrown, with the size check made again because
      // the first answer may have complained about a field instead.
      std::string refusal = co_await error_body(response, &failed);
      if (refuses_size(response.status(), refusal))
        throw RequestTooLarge(titled("запрос слишком велик для модели — " + error_message(refusal)).what());
      throw titled(status_failure(response.status(), refusal));
    }
  } else if (!ok_status(status)) {
    std::string answer = co_await error_body(response);
    if (status == 401) throw ProviderError("Неверный ключ API или нет доступа (401). Проверьте ключ в настройках.");
    throw titled(status_failure(status, answer));
  }

  // No event has been delivered up to this point, so the second try above cannot repeat text the
  // consumer already has.
  OpenAIStream stream(model());
  const Failure broken = [](const std::string& reason) { return ProviderError("Поток прерван: " + reason); };
  co_await pump_stream(response, stream, on_event, broken);
  // Skipped when pump_stream throws, so a broken stream gives no "done". The tool calls wait until
  // here because their arguments arrive in pieces.
  for (Json& event : stream.finish()) co_await on_event(std::move(event));
}

asio::awaitable<std::vector<std::string>> OpenAIProvider::list_models() {
  // Uses client_options without told(), so waits during this call are not reported to
  // on_retry_wait.
  net::HttpClient client(client_options);
  net::Request request{boost::beast::http::verb::get, endpoint() + "/models", auth_headers(), {}};
  auto response = co_await client.send(std::move(request));
  std::string body = co_await response.read_all();
  // Failures here are std::runtime_error, not ProviderError; an answer without "data" or an "id"
  // throws from at() below.
  if (!ok_status(response.status())) throw std::runtime_error(status_failure(response.status(), body));
  Json parsed = json::parse(body);
  std::vector<std::string> ids;
  for (const Json& model : parsed.at("data")) ids.push_back(model.at("id").get<std::string>());
  std::sort(ids.begin(), ids.end());
  co_return ids;
}

}  // namespace velmora::providers
