/*
 * Reads a streamed Gemini answer line by line. feed parses each complete line at once, and take
 * and take_part sort what it holds: text to show waits in texts_ for next, calls wait in calls_
 * for finish, and the parts are also kept in order in parts_. finish takes the last line, then
 * returns the remaining text, the calls and the done event. It moves parts_ out, so it is to be
 * called once, after the body has ended.
 */
#include "providers/gemini_stream.hpp"

#include "providers/adapter_support.hpp"
#include "util/text.hpp"

namespace velmora::providers {

ProviderError gemini_no_connection(const std::string& failure) { return ProviderError("Gemini: нет связи — " + failure); }

void GeminiStream::feed(std::string_view piece) {
  std::vector<std::string> lines;
  try {
    lines = lines_.feed(piece);
  } catch (const SseTooLong& e) {
    throw gemini_no_connection(e.what());
  }
  for (const std::string& line : lines) take(line);
}

std::optional<Json> GeminiStream::next() {
  if (texts_.empty()) return std::nullopt;
  Json event = text_event(std::move(texts_.front()));
  texts_.pop_front();
  return event;
}

std::vector<Json> GeminiStream::finish() {
  // The body may end without a line break; its last line has to be taken before the texts and
  // calls are read.
  if (auto last = lines_.finish()) take(*last);
  std::vector<Json> events;
  while (auto text = next()) events.push_back(std::move(*text));
  events.insert(events.end(), calls_.begin(), calls_.end());
  std::string stop = "tool_use";
  // A call decides the stop whatever reason came: "STOP" is reported as "tool_use" with a call and
  // as "end_turn" without one.
  if (calls_.empty()) {
    const std::string& reason = finish_reason_.empty() ? std::string("STOP") : finish_reason_;
    if (reason == "MAX_TOKENS") stop = "max_tokens";
    else if (reason == "SAFETY" || reason == "RECITATION") stop = "refusal";
    else stop = "end_turn";
  }
  Json done = done_event(stop, usage_);
  if (signed_) done["raw_gemini"] = {{"model", model_}, {"parts", std::move(parts_)}};
  events.push_back(std::move(done));
  return events;
}

// One line of the body: only "data:" lines with a JSON object count.
void GeminiStream::take(const std::string& line) {
  if (!line.starts_with("data:")) return;
  std::string rest = text::trim(std::string_view(line).substr(5));
  if (rest.empty()) return;
  Json object = json::parse_or_discarded(rest);
  if (!object.is_object()) return;

  auto usage = object.find("usageMetadata");
  if (usage != object.end() && usage->is_object()) {
    // Replaces the earlier counts instead of adding to them: an output of 3, then 12, is reported
    // as 12.
    usage_ = {{"input", json::count_field(*usage, "promptTokenCount")}, {"output", json::count_field(*usage, "candidatesTokenCount")}};
    if (usage->contains("cachedContentTokenCount")) usage_["cache_read"] = json::count_field(*usage, "cachedContentTokenCount");
  }
  auto candidates = object.find("candidates");
  if (candidates != object.end() && candidates->is_array()) {
    for (const Json& candidate : *candidates) {
      std::string reason = string_field(candidate, "finishReason");
      if (!reason.empty()) finish_reason_ = reason;
      auto content = candidate.find("content");
      if (content == candidate.end() || !content->is_object()) continue;
      auto parts = content->find("parts");
      if (parts == content->end() || !parts->is_array()) continue;
      for (const Json& part : *parts) take_part(part);
    }
  }
  auto feedback = object.find("promptFeedback");
  // Comes after the candidates, so it overrides their reason; finish turns it into "refusal"
  // unless there were calls.
  if (feedback != object.end() && !string_field(*feedback, "blockReason").empty()) finish_reason_ = "SAFETY";
}

void GeminiStream::take_part(const Json& part) {
  if (!part.is_object()) return;
  // Comes before the thought check, so thoughts are kept for raw_gemini though their text is not
  // shown.
  keep_part(part);
  if (part.value("thought", Json(false)) == true) return;
  std::string text = string_field(part, "text");
  if (!text.empty()) texts_.push_back(std::move(text));
  for (const char* key : {"functionCall", "function_call"}) {
    auto call = part.find(key);
    if (call == part.end() || !call->is_object()) continue;
    auto args = call->find("args");
    Json input = Json::object();
    if (args != call->end() && args->is_object()) input = *args;
    else if (args != call->end() && !args->is_null()) input = {{"_invalid_json", json::compact(*args)}};
    calls_.push_back(tool_call_event(new_call_id(), string_field(*call, "name"), std::move(input)));
    // A part with both spellings counts as one call.
    break;
  }
}

// The streamed answer comes as many small parts. A part that is nothing but text joins the plain text
// part before it; every other part (a call, a thought, a part with a signature, even one with empty
// text) stays whole and in its place, since the service checks each signature where it gave it.
void GeminiStream::keep_part(const Json& part) {
  if (part.contains("thoughtSignature") || part.contains("thought_signature")) signed_ = true;
  auto plain_text = [](const Json& p) { return p.size() == 1 && p.contains("text") && p["text"].is_string(); };
  // "Hel" and "lo" in a row become one part "Hello"; text after a call starts a new part.
  if (plain_text(part) && !parts_.empty() && plain_text(parts_.back())) {
    parts_.back()["text"].get_ref<std::string&>() += part["text"].get_ref<const std::string&>();
    return;
  }
  parts_.push_back(part);
}

}  // namespace velmora::providers
