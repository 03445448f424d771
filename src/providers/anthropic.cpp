#include "providers/anthropic.hpp"

#include <algorithm>
#include <map>

#include "providers/adapter_support.hpp"
#include "providers/sse.hpp"
#include "tools/base/schemas.hpp"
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

// Models that may use server-side fallbacks, and models that take the effort setting.
const Regex& claude_5() {
  static const Regex pattern("claude-(opus-5|sonnet-5|haiku-5|fable|mythos)", Regex::Options{.caseless = false});
  return pattern;
}
const Regex& claude_modern() {
  static const Regex pattern("claude-(opus-4-[678]|sonnet-4-6|opus-5|sonnet-5|haiku-5|fable|mythos)",
                             Regex::Options{.caseless = false});
  return pattern;
}

// A 400 answer, which the stream may answer with one more try.
struct BadRequest {
  std::string message;
};

Json image_part(const Json& image) {
  return {{"type", "image"},
          {"source", {{"type", "base64"}, {"media_type", image.at("media_type")}, {"data", image.at("data")}}}};
}

Json input_of(const Json& block) {
  auto input = block.find("input");
  return input != block.end() && input->is_object() ? *input : Json::object();
}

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

std::optional<Json> convert_assistant(const Json& entry, bool strip_thinking) {
  auto raw = entry.find("raw_anthropic");
  if (!strip_thinking && raw != entry.end() && raw->is_array() && !raw->empty())
    return Json{{"role", "assistant"}, {"content", *raw}};
  Json parts = Json::array();
  for (const Json& block : entry.at("content")) {
    const Json& type = block.at("type");
    if (type == "text") {
      std::string text = string_field(block, "text");
      if (!text.empty()) parts.push_back({{"type", "text"}, {"text", text}});
    } else if (type == "tool_use") {
      parts.push_back({{"type", "tool_use"}, {"id", block.at("id")}, {"name", block.at("name")}, {"input", input_of(block)}});
    }
  }
  if (parts.empty()) return std::nullopt;
  return Json{{"role", "assistant"}, {"content", std::move(parts)}};
}

Json convert_tool(const Json& entry) {
  Json results = Json::array();
  for (const Json& record : entry.at("results")) {
    std::string content = string_field(record, "content");
    Json blocks = Json::array({{{"type", "text"}, {"text", content.empty() ? "(empty)" : content}}});
    auto images = record.find("images");
    if (images != record.end() && images->is_array())
      for (const Json& image : *images) blocks.push_back(image_part(image));
    Json result = {{"type", "tool_result"}, {"tool_use_id", record.at("tool_use_id")}, {"content", std::move(blocks)}};
    if (record.value("is_error", Json(false)) == true) result["is_error"] = true;
    results.push_back(std::move(result));
  }
  return {{"role", "user"}, {"content", std::move(results)}};
}

// The message of a failed answer, by status.
ProviderError status_error(unsigned status, const std::string& message, const std::string& model) {
  switch (status) {
    case 401: return ProviderError("Anthropic: неверный ключ API (401).");
    case 403: return ProviderError("Anthropic: доступ запрещён — " + message);
    case 404: return ProviderError("Anthropic: модель «" + model + "» не найдена.");
    case 429: return ProviderError("Anthropic: превышен лимит запросов (429), попробуйте позже.");
    default: return ProviderError("Anthropic: ошибка " + std::to_string(status) + ": " + message);
  }
}

// The status an error event inside the stream stands for, so that it reads like the same error
// answered before the stream.
unsigned status_of_error_type(const std::string& type) {
  static const std::map<std::string, unsigned> statuses = {
      {"invalid_request_error", 400}, {"authentication_error", 401}, {"permission_error", 403},
      {"not_found_error", 404},       {"request_too_large", 413},    {"rate_limit_error", 429},
      {"api_error", 500},             {"overloaded_error", 529}};
  auto found = statuses.find(type);
  return found == statuses.end() ? 500 : found->second;
}

ProviderError no_connection(const std::string& failure) { return ProviderError("Anthropic: нет связи — " + failure); }

// Adds up the complete message from the stream's events.
class MessageBuilder {
 public:
  explicit MessageBuilder(std::string model) : model_(std::move(model)) {}

  // Takes one event; gives the text delta to deliver, if any. Throws for an error event.
  std::string take(const Json& event) {
    std::string type = string_field(event, "type");
    if (type == "message_start") {
      message_ = event.at("message");
      if (!message_.contains("content") || !message_["content"].is_array()) message_["content"] = Json::array();
    } else if (type == "content_block_start") {
      block(event) = event.at("content_block");
    } else if (type == "content_block_delta") {
      return take_delta(event);
    } else if (type == "message_delta") {
      const Json& delta = event.at("delta");
      for (const char* key : {"stop_reason", "stop_sequence", "stop_details"})
        if (delta.contains(key)) message_[key] = delta[key];
      auto usage = event.find("usage");
      if (usage != event.end() && usage->is_object())
        for (const auto& [key, value] : usage->items())
          if (!value.is_null()) message_["usage"][key] = value;
    } else if (type == "message_stop") {
      stopped_ = true;
    } else if (type == "error") {
      const Json& error = event.at("error");
      throw status_error(status_of_error_type(string_field(error, "type")), string_field(error, "message"), model_);
    }
    return {};
  }

  bool stopped() const { return stopped_; }

  // The complete message, tool inputs parsed from their pieces.
  Json finish() {
    Json& content = message_["content"];
    for (const auto& [index, pieces] : partial_json_) {
      if (index >= content.size() || pieces.empty()) continue;
      Json input = json::parse_or_discarded(pieces);
      content[index]["input"] = input.is_object() ? input : Json::object();
    }
    Json blocks = Json::array();
    for (Json& item : content)
      if (!item.is_null()) blocks.push_back(std::move(item));
    content = std::move(blocks);
    return std::move(message_);
  }

 private:
  Json& block(const Json& event) {
    if (!message_.is_object()) throw std::runtime_error("Anthropic stream: content before message_start");
    return message_["content"][event.at("index").get<std::size_t>()];
  }

  std::string take_delta(const Json& event) {
    Json& target = block(event);
    const Json& delta = event.at("delta");
    std::string type = string_field(delta, "type");
    auto append = [&](const char* field, const std::string& piece) {
      target[field] = string_field(target, field) + piece;
    };
    if (type == "text_delta") {
      std::string text = string_field(delta, "text");
      append("text", text);
      return text;
    }
    if (type == "input_json_delta") partial_json_[event.at("index").get<std::size_t>()] += string_field(delta, "partial_json");
    else if (type == "thinking_delta") append("thinking", string_field(delta, "thinking"));
    else if (type == "signature_delta") append("signature", string_field(delta, "signature"));
    else if (type == "citations_delta") {
      if (!target["citations"].is_array()) target["citations"] = Json::array();
      target["citations"].push_back(delta.value("citation", Json()));
    }
    return {};
  }

  std::string model_;
  Json message_;
  std::map<std::size_t, std::string> partial_json_;
  bool stopped_ = false;
};

}  // namespace

std::string AnthropicProvider::request_model() const { return model().empty() ? ANTHROPIC_DEFAULT_MODEL : model(); }

std::string AnthropicProvider::endpoint() const {
  if (base_url().empty() || base_url().find(ANTHROPIC_HOST) != std::string::npos) return public_base_url;
  return base_url();
}

std::vector<std::pair<std::string, std::string>> AnthropicProvider::headers() const {
  return {{"x-api-key", api_key()}, {"anthropic-version", "2023-06-01"}};
}

bool AnthropicProvider::uses_fallbacks() const {
  Json setting = agent_cfg().is_object() ? agent_cfg().value("fallbacks", Json(true)) : Json(true);
  bool wanted = !setting.is_null() && json::truthy(setting);
  bool public_endpoint = base_url().empty() || base_url().find(ANTHROPIC_HOST) != std::string::npos;
  return wanted && public_endpoint && claude_5().search(request_model());
}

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
  Json body = {{"model", request_model()},
               {"max_tokens", max_tokens()},
               {"system", Json::array({{{"type", "text"}, {"text", system}, {"cache_control", {{"type", "ephemeral"}}}}})},
               {"tools", tools::anthropic_tools()},
               {"messages", convert(history, strip_thinking)}};
  Json effort_setting = agent_cfg().is_object() ? agent_cfg().value("effort", Json()) : Json();
  std::string effort = effort_setting.is_string() ? text::trim(effort_setting.get<std::string>()) : std::string();
  if (!effort.empty() && claude_modern().search(request_model())) body["output_config"] = {{"effort", effort}};
  if (with_fallbacks) body["fallbacks"] = "default";
  body["stream"] = true;
  return body;
}

namespace {

// One request and its stream: the complete message, or BadRequest for a 400 answer.
asio::awaitable<Json> attempt(net::ClientOptions options, net::Request request, std::string model,
                              StreamHandler& on_event) {
  net::HttpClient client(std::move(options));
  std::optional<net::Response> response;
  std::string failure;
  try {
    response.emplace(co_await client.send(std::move(request)));
  } catch (const net::NetError& e) {
    failure = e.what();
  }
  if (!response) throw no_connection(failure);
  if (!ok_status(response->status())) {
    std::string body;
    try {
      body = co_await response->read_all();
    } catch (const net::NetError&) {
    }
    if (response->status() == 400) throw BadRequest{error_message(body)};
    throw status_error(response->status(), error_message(body), model);
  }

  MessageBuilder builder(model);
  SseReader reader;
  while (!builder.stopped()) {
    std::string piece;
    try {
      piece = co_await response->read_some();
    } catch (const net::NetError& e) {
      failure = e.what();
    }
    if (!failure.empty()) throw no_connection(failure);
    if (piece.empty()) break;
    for (const SseEvent& event : reader.feed(piece)) {
      Json data = json::parse_or_discarded(event.data);
      if (!data.is_object()) continue;
      std::string text = builder.take(data);
      if (!text.empty()) co_await on_event(text_event(std::move(text)));
      if (builder.stopped()) break;
    }
  }
  response->close();
  if (!builder.stopped()) throw no_connection("поток оборвался до конца ответа");
  co_return builder.finish();
}

}  // namespace

asio::awaitable<void> AnthropicProvider::stream(std::string system, const Json& history, StreamHandler on_event) {
  bool fallbacks = uses_fallbacks();
  bool stripped = false;
  Json message;
  while (true) {
    auto request_headers = headers();
    std::string url = endpoint() + "/v1/messages";
    if (fallbacks) {
      request_headers.emplace_back("anthropic-beta", ANTHROPIC_FALLBACK_BETA);
      url += "?beta=true";
    }
    auto request = json_post(url, request_headers, request_body(system, history, stripped, fallbacks));
    std::string rejected;
    try {
      message = co_await attempt(client_options, std::move(request), request_model(), on_event);
      break;
    } catch (const BadRequest& e) {
      rejected = e.message;
    }
    std::string lower = text::to_lower(rejected);
    auto mentions = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (fallbacks && mentions("fallback")) {
      fallbacks = false;
    } else if (!stripped && mentions("thinking") && (mentions("signature") || mentions("bound"))) {
      stripped = true;
    } else {
      throw ProviderError("Anthropic: " + rejected);
    }
  }

  const Json& content = message["content"];
  for (const Json& block : content)
    if (string_field(block, "type") == "tool_use")
      co_await on_event(tool_call_event(string_field(block, "id"), string_field(block, "name"), input_of(block)));

  std::string stop = string_field(message, "stop_reason");
  if (stop.empty()) stop = "end_turn";
  const Json usage = message.value("usage", Json::object());
  Json done = done_event(stop, {{"input", count_field(usage, "input_tokens")},
                                {"output", count_field(usage, "output_tokens")},
                                {"cache_read", count_field(usage, "cache_read_input_tokens")}});
  done["raw_anthropic"] = content;
  auto details = message.find("stop_details");
  if (stop == "refusal" && details != message.end() && details->is_object())
    done["refusal"] = string_field(*details, "category") + ": " + string_field(*details, "explanation");
  co_await on_event(std::move(done));
}

asio::awaitable<std::vector<std::string>> AnthropicProvider::list_models() {
  net::HttpClient client(client_options);
  std::vector<std::string> ids;
  std::string after;
  while (true) {
    std::string url = endpoint() + "/v1/models?limit=1000" + (after.empty() ? "" : "&after_id=" + after);
    net::Request request{boost::beast::http::verb::get, url, headers(), {}};
    auto response = co_await client.send(std::move(request));
    std::string body = co_await response.read_all();
    if (!ok_status(response.status()))
      throw std::runtime_error("ошибка " + std::to_string(response.status()) + ": " + error_message(body));
    Json page = Json::parse(body);
    for (const Json& model : page.at("data")) ids.push_back(model.at("id").get<std::string>());
    after = string_field(page, "last_id");
    if (page.value("has_more", false) != true || after.empty()) break;
  }
  std::sort(ids.begin(), ids.end());
  co_return ids;
}

}  // namespace velmora::providers
