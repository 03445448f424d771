#pragma once
// The neutral message history shared by all adapters, and the stream events they produce.
//
// History entries (JSON, stored as they are in session files):
//   {"role": "user", "content": [{"type": "text", "text"} | {"type": "image", "media_type", "data"}]}
//   {"role": "assistant", "content": [{"type": "text", "text"} | {"type": "tool_use", "id", "name", "input"}],
//    "raw_anthropic": [...] (only answers that came through the Anthropic adapter),
//    "raw_gemini": {"model", "parts": [...]} (only Gemini answers that carried thought signatures),
//    "raw_openai": {"model", "reasoning_content"} (only OpenAI-compatible answers with calls and reasoning)}
//   {"role": "tool", "results": [{"tool_use_id", "name", "content", "is_error", "images"}]}
//
// Stream events of one answer, in this order: any {"type": "text", "text"}, then any
// {"type": "tool_call", "id", "name", "input"}, then exactly one {"type": "done", "stop", "usage", ...}.
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace velmora::providers {

// Stream events.
Json text_event(std::string piece);
Json tool_call_event(std::string id, std::string name, Json input);
// `stop`: "end_turn", "tool_use", "max_tokens" or "refusal"; `usage`: {"input", "output"} or {}.
Json done_event(std::string stop, Json usage = Json::object());

// "call_" and 12 hexadecimal digits, for APIs that give a call no id.
std::string new_call_id();

// History entries and blocks.
Json text_block(std::string text);
Json image_block(std::string media_type, std::string data);
Json user_entry(Json blocks);

// The texts of every text block of a content list joined without separator; a text content as it is.
std::string text_of(const Json& content);
// "[Изображение — результат инструмента {name}]": placed before each tool-result image that an API can
// only take in a user message.
std::string image_note(std::string_view name);

}  // namespace velmora::providers
