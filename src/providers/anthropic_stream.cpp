/*
 * Rebuilds a streamed Anthropic answer while handing its text out as it arrives. Bytes given to
 * feed are cut into server-sent events and queued; next drains the queue, and take folds each
 * event into message_ and returns the text to show, if there is some. Pieces of tool inputs wait
 * as raw text in partial_json_ until finish puts them into their blocks. finish needs message_stop
 * to have been seen and moves message_ out, so it is to be called once, after next has nothing
 * more to give.
 */
#include "providers/anthropic_stream.hpp"

#include "providers/adapter_support.hpp"

namespace velmora::providers {

namespace {

constexpr const char* BROKEN_STREAM = "поток оборвался до конца ответа";

// The status an error event inside the stream stands for, so that it reads like the same error
// answered before the stream.
unsigned status_of_error_type(const std::string& type) {
  static const std::map<std::string, unsigned> statuses = {
      {"invalid_request_error", 400}, {"authentication_error", 401}, {"permission_error", 403},
      {"not_found_error", 404},       {"request_too_large", 413},    {"rate_limit_error", 429},
      {"api_error", 500},             {"overloaded_error", 529}};
  auto found = statuses.find(type);
  // An unknown or missing type counts as 500, which anthropic_status_error answers with the
  // service's own message.
  return found == statuses.end() ? 500 : found->second;
}

}  // namespace

ProviderError anthropic_status_error(unsigned status, const std::string& message, const std::string& model) {
  switch (status) {
    case 401: return ProviderError("Anthropic: неверный ключ API (401).");
    case 403: return ProviderError("Anthropic: доступ запрещён — " + message);
    case 404: return ProviderError("Anthropic: модель «" + model + "» не найдена.");
    case 429: return ProviderError("Anthropic: превышен лимит запросов (429), попробуйте позже.");
    // Statuses without a case of their own keep their number and message: 529 with "Overloaded"
    // gives "Anthropic: ошибка 529: Overloaded".
    default: return ProviderError("Anthropic: ошибка " + std::to_string(status) + ": " + message);
  }
}

ProviderError anthropic_no_connection(const std::string& failure) {
  return ProviderError("Anthropic: нет связи — " + failure);
}

Json anthropic_tool_input(const Json& block) {
  auto input = block.find("input");
  return input != block.end() && input->is_object() ? *input : Json::object();
}

void AnthropicStream::feed(std::string_view piece) {
  if (stopped_) return;
  try {
    for (SseEvent& event : reader_.feed(piece)) pending_.push_back(std::move(event));
  } catch (const SseTooLong& e) {
    throw anthropic_no_connection(e.what());
  }
}

std::optional<Json> AnthropicStream::next() {
  // Runs on past events that give no text, such as message_start or a piece of tool input, so
  // nullopt means the queue is used up or the message has ended.
  while (!pending_.empty() && !stopped_) {
    SseEvent event = std::move(pending_.front());
    pending_.pop_front();
    Json data = json::parse_or_discarded(event.data);
    if (!data.is_object()) continue;
    std::string text = take(data);
    if (!text.empty()) return text_event(std::move(text));
  }
  if (stopped_) pending_.clear();
  return std::nullopt;
}

std::vector<Json> AnthropicStream::finish() {
  // Without message_stop a tool input may be cut off halfway, so no call is given out, even if
  // text already was.
  if (!stopped_) throw anthropic_no_connection(BROKEN_STREAM);
  Json message = complete_message();
  std::vector<Json> events;
  const Json& content = message["content"];
  for (const Json& block : content)
    if (string_field(block, "type") == "tool_use")
      events.push_back(tool_call_event(string_field(block, "id"), string_field(block, "name"), anthropic_tool_input(block)));

  std::string stop = string_field(message, "stop_reason");
  if (stop.empty()) stop = "end_turn";
  const Json usage = message.value("usage", Json::object());
  Json done = done_event(stop, {{"input", json::count_field(usage, "input_tokens")},
                                {"output", json::count_field(usage, "output_tokens")},
                                {"cache_read", json::count_field(usage, "cache_read_input_tokens")},
                                {"cache_write", json::count_field(usage, "cache_creation_input_tokens")}});
  // The whole content goes along, thinking blocks and signatures included, with their deltas
  // already joined.
  done["raw_anthropic"] = content;
  auto details = message.find("stop_details");
  if (stop == "refusal" && details != message.end() && details->is_object())
    done["refusal"] = string_field(*details, "category") + ": " + string_field(*details, "explanation");
  events.push_back(std::move(done));
  return events;
}

std::string AnthropicStream::take(const Json& event) {
  std::string type = string_field(event, "type");
  if (type == "message_start") {
    // A second start (a proxy or gateway that begins the answer again) replaces all of the first:
    // its blocks and the pieces of their tool inputs.
    message_ = event.at("message");
    partial_json_.clear();
    // block indexes into this value and counts its elements, so it has to be an array from the
    // start.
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
    // Merged key by key, so counts the delta leaves out survive: input_tokens 25 and output_tokens
    // 1 from the start, then output_tokens 15, end as 25 and 15.
    if (usage != event.end() && usage->is_object())
      for (const auto& [key, value] : usage->items())
        if (!value.is_null()) message_["usage"][key] = value;
  } else if (type == "message_stop") {
    stopped_ = true;
  } else if (type == "error") {
    const Json& error = event.at("error");
    throw anthropic_status_error(status_of_error_type(string_field(error, "type")), string_field(error, "message"),
                                 model_);
  }
  return {};
}

// The block an event's "index" names. Blocks arrive in index order, so an index may be at most one
// past the blocks so far: a gap, a huge or a negative number is a broken stream (and never a reason
// to grow the list).
Json& AnthropicStream::block(const Json& event) {
  // message_ is null before message_start; the next line would quietly turn it into an object.
  if (!message_.is_object()) throw std::runtime_error("Anthropic stream: content before message_start");
  Json& content = message_["content"];
  auto index = event.find("index");
  // With two blocks, index 0 or 1 names one of them, 2 adds a third and 3 fails; -1 and 1.5 fail
  // because they are not unsigned integers.
  if (index == event.end() || !index->is_number_unsigned() || index->get<std::size_t>() > content.size())
    throw anthropic_no_connection(BROKEN_STREAM);
  return content[index->get<std::size_t>()];
}

std::string AnthropicStream::take_delta(const Json& event) {
  // Also checks the index, which the input_json_delta branch below reads again without a check.
  Json& target = block(event);
  const Json& delta = event.at("delta");
  std::string type = string_field(delta, "type");
  // Appended in place: an answer of many small deltas stays linear.
  auto append = [&](const char* field, const std::string& piece) {
    Json& value = target[field];
    if (!value.is_string()) value = "";
    value.get_ref<std::string&>() += piece;
  };
  if (type == "text_delta") {
    std::string text = string_field(delta, "text");
    append("text", text);
    return text;
  }
  // A piece need not be valid JSON by itself, so pieces are only joined here, by block index, and
  // parsed in complete_message.
  if (type == "input_json_delta") partial_json_[event.at("index").get<std::size_t>()] += string_field(delta, "partial_json");
  else if (type == "thinking_delta") append("thinking", string_field(delta, "thinking"));
  else if (type == "signature_delta") append("signature", string_field(delta, "signature"));
  else if (type == "citations_delta") {
    if (!target["citations"].is_array()) target["citations"] = Json::array();
    target["citations"].push_back(delta.value("citation", Json()));
  }
  return {};
}

// The complete message, tool inputs parsed from their pieces.
Json AnthropicStream::complete_message() {
  Json& content = message_["content"];
  for (const auto& [index, pieces] : partial_json_) {
    // A tool call with no pieces keeps the input its start event gave.
    if (index >= content.size() || pieces.empty()) continue;
    content[index]["input"] = tool_arguments(pieces);
  }
  // Nulls are slots that block added and nothing filled. They are dropped only after the inputs
  // are set, since removing one shifts the indexes partial_json_ uses.
  Json blocks = Json::array();
  for (Json& item : content)
    if (!item.is_null()) blocks.push_back(std::move(item));
  content = std::move(blocks);
  return std::move(message_);
}

}  // namespace velmora::providers
