/*
 * Talks to Gemini: builds the request from the neutral history, streams the answer and lists the
 * models. stream posts what request_body makes with convert, then either turns a status other than
 * 200 into a failure or pumps the body through a GeminiStream and ends with what its finish
 * returns. The done event may carry raw_gemini; convert looks for that field in the history and
 * sends its parts back unchanged when the model is the same.
 */
#include "providers/gemini.hpp"

#include <algorithm>

#include "providers/adapter_support.hpp"
#include "providers/exchange.hpp"
#include "providers/gemini_stream.hpp"
#include "tools/base/schemas.hpp"
#include "util/text.hpp"

namespace velmora::providers {

namespace asio = boost::asio;

net::ClientOptions GeminiProvider::default_stream_options() {
  net::ClientOptions options;
  options.timeouts = {std::chrono::seconds(20), std::chrono::seconds(600), std::chrono::seconds(600)};
  options.max_retries = 0;
  return options;
}

net::ClientOptions GeminiProvider::default_list_options() {
  net::ClientOptions options;
  options.timeouts = {std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(30)};
  options.max_retries = 0;
  return options;
}

namespace {

Json inline_image(const Json& image) {
  return {{"inline_data", {{"mime_type", image.at("media_type")}, {"data", image.at("data")}}}};
}

Json args_of(const Json& holder, const char* key) {
  auto args = holder.find(key);
  return args != holder.end() && args->is_object() ? *args : Json::object();
}

// One tool entry becomes one or two user turns: first the responses of all results, then, if there
// are images, all of them together. Two results, the second with one image, give a turn of two
// responses and a turn of two parts, the note and the image.
void convert_function_responses(const Json& entry, Json& contents) {
  Json parts = Json::array();
  Json images = Json::array();
  for (const Json& record : entry.at("results")) {
    std::string name = string_field(record, "name");
    std::string content = string_field(record, "content");
    Json response = {{"result", content.empty() ? "(empty)" : content}};
    // Only a real true marks an error; the string "true" does not.
    if (record.value("is_error", Json(false)) == true) response["error"] = true;
    parts.push_back({{"function_response", {{"name", name}, {"response", std::move(response)}}}});
    auto found = record.find("images");
    if (found == record.end() || !found->is_array()) continue;
    for (const Json& image : *found) {
      images.push_back({{"text", image_note(name)}});
      images.push_back(inline_image(image));
    }
  }
  contents.push_back({{"role", "user"}, {"parts", std::move(parts)}});
  if (!images.empty()) contents.push_back({{"role", "user"}, {"parts", std::move(images)}});
}

// The kept parts of an answer of `model`, or null.
const Json* kept_parts(const Json& entry, const std::string& model) {
  auto raw = entry.find("raw_gemini");
  // An empty model, the default of convert, turns the kept parts off; a raw_gemini without a model
  // reads as null here and matches no name.
  if (model.empty() || raw == entry.end() || !raw->is_object() || raw->value("model", Json()) != model) return nullptr;
  auto parts = raw->find("parts");
  // The pointer leads into the history entry and is valid only as long as that is. An empty list
  // counts as none, so the neutral content is used.
  return parts != raw->end() && parts->is_array() && !parts->empty() ? &*parts : nullptr;
}

}  // namespace

std::string GeminiProvider::endpoint() const { return base_url().empty() ? public_base_url : base_url(); }

std::string GeminiProvider::request_model() const { return model().empty() ? GEMINI_DEFAULT_MODEL : model(); }

Json GeminiProvider::convert(const Json& history, const std::string& model) {
  Json contents = Json::array();
  for (const Json& entry : history) {
    const Json& role = entry.at("role");
    if (role == "user") {
      Json parts = Json::array();
      for (const Json& block : entry.at("content")) {
        const Json& type = block.at("type");
        if (type == "text") parts.push_back({{"text", block.at("text")}});
        else if (type == "image") parts.push_back(inline_image(block));
      }
      // A user turn with no text or image block still goes out, with a placeholder, so its parts
      // are not empty.
      if (parts.empty()) parts.push_back({{"text", "(пусто)"}});
      contents.push_back({{"role", "user"}, {"parts", std::move(parts)}});
    } else if (role == "assistant") {
      if (const Json* kept = kept_parts(entry, model)) {
        contents.push_back({{"role", "model"}, {"parts", *kept}});
        continue;
      }
      Json parts = Json::array();
      for (const Json& block : entry.at("content")) {
        const Json& type = block.at("type");
        if (type == "text") {
          std::string text = string_field(block, "text");
          if (!text.empty()) parts.push_back({{"text", text}});
        } else if (type == "tool_use") {
          // The block's id is not sent; convert_function_responses names its results by tool name
          // too.
          parts.push_back({{"function_call", {{"name", block.at("name")}, {"args", args_of(block, "input")}}}});
        }
      }
      // An assistant turn with nothing left, say one empty text block, is left out, unlike a user
      // turn.
      if (!parts.empty()) contents.push_back({{"role", "model"}, {"parts", std::move(parts)}});
    } else if (role == "tool") {
      convert_function_responses(entry, contents);
    }
  }
  return contents;
}

Json GeminiProvider::request_body(const std::string& system, const Json& history) const {
  return {{"system_instruction", {{"parts", Json::array({{{"text", system}}})}}},
          {"contents", convert(history, request_model())},
          {"tools", tools::gemini_tools()},
          {"generationConfig", {{"maxOutputTokens", max_tokens()}}}};
}

asio::awaitable<void> GeminiProvider::stream(std::string system, const Json& history, StreamHandler on_event) {
  std::string url = endpoint() + "/v1beta/models/" + request_model() + ":streamGenerateContent?alt=sse";
  auto request = json_post(url, {{"x-goog-api-key", api_key()}}, request_body(system, history));
  net::HttpClient client(told(stream_options));

  // error_body takes the address of this object, so it is a named local that lives across the
  // awaits.
  const Failure no_connection = gemini_no_connection;
  net::Response response = co_await send_request(client, std::move(request), no_connection);
  if (response.status() != 200) {
    unsigned status = response.status();
    std::string body = co_await error_body(response, &no_connection);
    std::string message = error_message(body);
    // Tested first and thrown as its own type, so that a caller can tell a too large request from
    // the other failures.
    if (refuses_size(status, body)) throw RequestTooLarge("Gemini: запрос слишком велик для модели — " + message);
    if (status == 401 || status == 403)
      throw ProviderError("Gemini: ключ API отклонён (" + std::to_string(status) + "): " + error_message(body));
    throw ProviderError("Gemini: " + status_failure(status, body));
  }

  // This name ends up in raw_gemini, where kept_parts compares it with the model of a later
  // request.
  GeminiStream stream(request_model());
  co_await pump_stream(response, stream, on_event, no_connection);
  // The pump gives out text only; the calls and the done event come from here, after the body has
  // ended.
  for (Json& event : stream.finish()) co_await on_event(std::move(event));
}

asio::awaitable<std::vector<std::string>> GeminiProvider::list_models() {
  net::HttpClient client(list_options);
  net::Request request{boost::beast::http::verb::get, endpoint() + "/v1beta/models?pageSize=200",
                       {{"x-goog-api-key", api_key()}}, {}};
  auto response = co_await client.send(std::move(request));
  std::string body = co_await response.read_all();
  if (response.status() != 200)
    throw ProviderError("Gemini: " + std::to_string(response.status()) + " " + text::head(text::sanitize_utf8(body), 300));
  Json parsed = json::parse(body);
  std::vector<std::string> ids;
  for (const Json& model : parsed.value("models", Json::array())) {
    Json methods = model.value("supportedGenerationMethods", Json::array());
    // A model that names no methods has an empty list and is skipped as well.
    if (std::find(methods.begin(), methods.end(), Json("generateContent")) == methods.end()) continue;
    // "models/gemini-2.5-pro" becomes "gemini-2.5-pro", the form stream needs, as its URL already
    // has "models/".
    ids.push_back(text::replace_all(model.at("name").get<std::string>(), "models/", ""));
  }
  std::sort(ids.begin(), ids.end());
  co_return ids;
}

}  // namespace velmora::providers
