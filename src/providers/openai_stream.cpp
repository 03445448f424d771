#include "providers/openai_stream.hpp"

#include "providers/adapter_support.hpp"

namespace velmora::providers {

namespace {

constexpr const char* UNREADABLE = "сервер прислал нечитаемый фрагмент";

ProviderError broken(const std::string& failure) { return ProviderError("Поток прерван: " + failure); }

}  // namespace

void OpenAIStream::feed(std::string_view piece) {
  if (complete_) return;
  try {
    for (SseEvent& event : reader_.feed(piece)) pending_.push_back(std::move(event));
  } catch (const SseTooLong& e) {
    throw broken(e.what());
  }
}

std::optional<Json> OpenAIStream::next() {
  while (!pending_.empty() && !complete_) {
    SseEvent event = std::move(pending_.front());
    pending_.pop_front();
    if (event.data == "[DONE]") {
      complete_ = true;
      break;
    }
    Json chunk = json::parse_or_discarded(event.data);
    if (!chunk.is_object()) throw broken(UNREADABLE);
    auto error = chunk.find("error");
    if (error != chunk.end() && !error->is_null()) {
      std::string message = string_field(*error, "message");
      throw broken(message.empty() ? json::compact(*error) : message);
    }
    std::string text = take(chunk);
    if (!text.empty()) return text_event(std::move(text));
  }
  if (complete_) pending_.clear();
  return std::nullopt;
}

std::vector<Json> OpenAIStream::finish() const {
  std::vector<Json> events;
  for (const auto& [index, slot] : slots_)
    events.push_back(tool_call_event(slot.id.empty() ? new_call_id() : slot.id, slot.name, tool_arguments(slot.arguments)));
  static const std::map<std::string, std::string> stops = {
      {"stop", "end_turn"}, {"tool_calls", "tool_use"}, {"length", "max_tokens"}, {"content_filter", "refusal"}};
  auto found = stops.find(finish_reason_);
  std::string stop = found == stops.end() ? "end_turn" : found->second;
  if (stop == "end_turn" && !slots_.empty()) stop = "tool_use";
  // A refusal ends with an ordinary "stop": only its text tells it apart.
  if (refused_ && slots_.empty()) stop = "refusal";
  Json done = done_event(stop, usage_);
  if (reasoning_content_ && !slots_.empty())
    done["raw_openai"] = {{"model", model_}, {"reasoning_content", *reasoning_content_}};
  events.push_back(std::move(done));
  return events;
}

// Takes one chunk; gives the text piece to deliver, if any.
std::string OpenAIStream::take(const Json& chunk) {
  auto usage = chunk.find("usage");
  if (usage != chunk.end() && usage->is_object()) {
    usage_ = {{"input", json::count_field(*usage, "prompt_tokens")}, {"output", json::count_field(*usage, "completion_tokens")}};
    // Services that cache prompts on their own say how much of the input came from the cache.
    auto details = usage->find("prompt_tokens_details");
    if (details != usage->end() && details->is_object() && details->contains("cached_tokens"))
      usage_["cache_read"] = json::count_field(*details, "cached_tokens");
  }
  auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty()) return {};
  const Json& choice = choices->front();
  auto delta = choice.find("delta");
  if (delta == choice.end() || !delta->is_object()) return {};
  auto calls = delta->find("tool_calls");
  if (calls != delta->end() && calls->is_array())
    for (const Json& piece : *calls) take_call_piece(piece);
  std::string reason = string_field(choice, "finish_reason");
  if (!reason.empty()) finish_reason_ = reason;
  auto reasoning = delta->find("reasoning_content");
  if (reasoning != delta->end() && reasoning->is_string()) {
    if (!reasoning_content_) reasoning_content_.emplace();
    *reasoning_content_ += reasoning->get_ref<const std::string&>();
  }
  std::string text = string_field(*delta, "content");
  std::string refusal = string_field(*delta, "refusal");
  if (!refusal.empty()) {
    // The refusal is the answer the user reads; after some text it begins a paragraph of its own.
    if (!refused_ && (answered_ || !text.empty())) refusal.insert(0, "\n\n");
    refused_ = true;
    text += refusal;
  }
  if (!text.empty()) answered_ = true;
  return text;
}

// Calls are numbered from 0 in the order they begin, so an index may be at most one past the calls so
// far: a gap, a huge or a negative number is a broken stream. A piece without an index opens a new call.
void OpenAIStream::take_call_piece(const Json& piece) {
  auto index = piece.find("index");
  long long next_key = static_cast<long long>(slots_.size());
  long long key = index != piece.end() && index->is_number_integer() ? index->get<long long>() : next_key;
  if (key < 0 || key > next_key) throw broken(UNREADABLE);
  Slot& slot = slots_[key];
  std::string id = string_field(piece, "id");
  if (!id.empty()) slot.id = id;
  auto function = piece.find("function");
  if (function != piece.end() && function->is_object()) {
    slot.name += string_field(*function, "name");
    slot.arguments += string_field(*function, "arguments");
  }
}

}  // namespace velmora::providers
