#include "providers/gemini.hpp"

#include <algorithm>

#include "providers/adapter_support.hpp"
#include "providers/sse.hpp"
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

void convert_tool(const Json& entry, Json& contents) {
  Json parts = Json::array();
  Json images = Json::array();
  for (const Json& record : entry.at("results")) {
    std::string name = string_field(record, "name");
    std::string content = string_field(record, "content");
    Json response = {{"result", content.empty() ? "(empty)" : content}};
    if (record.value("is_error", Json(false)) == true) response["error"] = true;
    parts.push_back({{"function_response", {{"name", name}, {"response", std::move(response)}}}});
    auto found = record.find("images");
    if (found == record.end() || !found->is_array()) continue;
    for (const Json& image : *found) {
      images.push_back({{"text", _image_note(name)}});
      images.push_back(inline_image(image));
    }
  }
  contents.push_back({{"role", "user"}, {"parts", std::move(parts)}});
  if (!images.empty()) contents.push_back({{"role", "user"}, {"parts", std::move(images)}});
}

ProviderError no_connection(const std::string& failure) { return ProviderError("Gemini: нет связи — " + failure); }

// The answer as its lines arrive: text to deliver at once, calls and the end kept for later.
class Answer {
 public:
  // Takes one line of the body; gives the texts it delivers.
  std::vector<std::string> take(const std::string& line) {
    std::vector<std::string> texts;
    if (!line.starts_with("data:")) return texts;
    std::string rest = text::trim(std::string_view(line).substr(5));
    if (rest.empty()) return texts;
    Json object = json::parse_or_discarded(rest);
    if (!object.is_object()) return texts;

    auto usage = object.find("usageMetadata");
    if (usage != object.end() && usage->is_object())
      usage_ = {{"input", count_field(*usage, "promptTokenCount")}, {"output", count_field(*usage, "candidatesTokenCount")}};
    auto candidates = object.find("candidates");
    if (candidates != object.end() && candidates->is_array()) {
      for (const Json& candidate : *candidates) {
        std::string reason = string_field(candidate, "finishReason");
        if (!reason.empty()) finish_reason_ = reason;
        auto content = candidate.find("content");
        if (content == candidate.end() || !content->is_object()) continue;
        auto parts = content->find("parts");
        if (parts == content->end() || !parts->is_array()) continue;
        for (const Json& part : *parts) take_part(part, texts);
      }
    }
    auto feedback = object.find("promptFeedback");
    if (feedback != object.end() && !string_field(*feedback, "blockReason").empty()) finish_reason_ = "SAFETY";
    return texts;
  }

  std::vector<Json> finish() const {
    std::vector<Json> events = calls_;
    std::string stop = "tool_use";
    if (calls_.empty()) {
      const std::string& reason = finish_reason_.empty() ? std::string("STOP") : finish_reason_;
      if (reason == "MAX_TOKENS") stop = "max_tokens";
      else if (reason == "SAFETY" || reason == "RECITATION") stop = "refusal";
      else stop = "end_turn";
    }
    events.push_back(done_event(stop, usage_));
    return events;
  }

 private:
  void take_part(const Json& part, std::vector<std::string>& texts) {
    if (!part.is_object() || part.value("thought", Json(false)) == true) return;
    std::string text = string_field(part, "text");
    if (!text.empty()) texts.push_back(std::move(text));
    for (const char* key : {"functionCall", "function_call"}) {
      auto call = part.find(key);
      if (call == part.end() || !call->is_object()) continue;
      calls_.push_back(tool_call_event(new_call_id(), string_field(*call, "name"), args_of(*call, "args")));
      break;
    }
  }

  std::vector<Json> calls_;
  Json usage_ = Json::object();
  std::string finish_reason_;
};

}  // namespace

std::string GeminiProvider::endpoint() const { return base_url().empty() ? public_base_url : base_url(); }

Json GeminiProvider::convert(const Json& history) {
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
      if (parts.empty()) parts.push_back({{"text", "(пусто)"}});
      contents.push_back({{"role", "user"}, {"parts", std::move(parts)}});
    } else if (role == "assistant") {
      Json parts = Json::array();
      for (const Json& block : entry.at("content")) {
        const Json& type = block.at("type");
        if (type == "text") {
          std::string text = string_field(block, "text");
          if (!text.empty()) parts.push_back({{"text", text}});
        } else if (type == "tool_use") {
          parts.push_back({{"function_call", {{"name", block.at("name")}, {"args", args_of(block, "input")}}}});
        }
      }
      if (!parts.empty()) contents.push_back({{"role", "model"}, {"parts", std::move(parts)}});
    } else if (role == "tool") {
      convert_tool(entry, contents);
    }
  }
  return contents;
}

Json GeminiProvider::request_body(const std::string& system, const Json& history) const {
  return {{"system_instruction", {{"parts", Json::array({{{"text", system}}})}}},
          {"contents", convert(history)},
          {"tools", tools::gemini_tools()},
          {"generationConfig", {{"maxOutputTokens", max_tokens()}}}};
}

asio::awaitable<void> GeminiProvider::stream(std::string system, const Json& history, StreamHandler on_event) {
  std::string model_name = model().empty() ? GEMINI_DEFAULT_MODEL : model();
  std::string url = endpoint() + "/v1beta/models/" + model_name + ":streamGenerateContent?alt=sse";
  auto request = json_post(url, {{"x-goog-api-key", api_key()}}, request_body(system, history));
  net::HttpClient client(stream_options);

  std::optional<net::Response> response;
  std::string failure;
  try {
    response.emplace(co_await client.send(std::move(request)));
  } catch (const net::NetError& e) {
    failure = e.what();
  }
  if (!response) throw no_connection(failure);
  if (response->status() != 200) {
    unsigned status = response->status();
    std::string body;
    try {
      body = co_await response->read_all();
    } catch (const net::NetError& e) {
      failure = e.what();
    }
    if (!failure.empty()) throw no_connection(failure);
    std::string message = error_message(body);
    if (status == 401 || status == 403)
      throw ProviderError("Gemini: ключ API отклонён (" + std::to_string(status) + "): " + message);
    throw ProviderError("Gemini: ошибка " + std::to_string(status) + ": " + message);
  }

  Answer answer;
  LineReader lines;
  while (true) {
    std::string piece;
    try {
      piece = co_await response->read_some();
    } catch (const net::NetError& e) {
      failure = e.what();
    }
    if (!failure.empty()) throw no_connection(failure);
    std::vector<std::string> complete;
    if (piece.empty()) {
      if (auto last = lines.finish()) complete.push_back(std::move(*last));
    } else {
      complete = lines.feed(piece);
    }
    for (const std::string& line : complete)
      for (std::string& text : answer.take(line)) co_await on_event(text_event(std::move(text)));
    if (piece.empty()) break;
  }
  for (Json& event : answer.finish()) co_await on_event(std::move(event));
}

asio::awaitable<std::vector<std::string>> GeminiProvider::list_models() {
  net::HttpClient client(list_options);
  net::Request request{boost::beast::http::verb::get, endpoint() + "/v1beta/models?pageSize=200",
                       {{"x-goog-api-key", api_key()}}, {}};
  auto response = co_await client.send(std::move(request));
  std::string body = co_await response.read_all();
  if (response.status() != 200)
    throw ProviderError("Gemini: " + std::to_string(response.status()) + " " + text::head(text::sanitize_utf8(body), 300));
  Json parsed = Json::parse(body);
  std::vector<std::string> ids;
  for (const Json& model : parsed.value("models", Json::array())) {
    Json methods = model.value("supportedGenerationMethods", Json::array());
    if (std::find(methods.begin(), methods.end(), Json("generateContent")) == methods.end()) continue;
    ids.push_back(text::replace_all(model.at("name").get<std::string>(), "models/", ""));
  }
  std::sort(ids.begin(), ids.end());
  co_return ids;
}

}  // namespace velmora::providers
