/*
 * Builds the JSON objects that make up stream events and message histories, and reads the text
 * back out of content. The functions share no state; strings and blocks taken by value are moved
 * into the result, so large texts and images need no extra copy here.
 */
#include "providers/history.hpp"

#include "util/ids.hpp"

namespace velmora::providers {

Json text_event(std::string piece) { return {{"type", "text"}, {"text", std::move(piece)}}; }

Json tool_call_event(std::string id, std::string name, Json input) {
  // A null input becomes {}, so a call without arguments still carries an object.
  if (input.is_null()) input = Json::object();
  return {{"type", "tool_call"}, {"id", std::move(id)}, {"name", std::move(name)}, {"input", std::move(input)}};
}

Json done_event(std::string stop, Json usage) {
  return {{"type", "done"}, {"stop", std::move(stop)}, {"usage", std::move(usage)}};
}

std::string new_call_id() { return "call_" + new_id(12); }

Json text_block(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }

Json image_block(std::string media_type, std::string data) {
  return {{"type", "image"}, {"media_type", std::move(media_type)}, {"data", std::move(data)}};
}

Json user_entry(Json blocks) { return {{"role", "user"}, {"content", std::move(blocks)}}; }

std::string text_of(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (!content.is_array()) return text;
  for (const Json& block : content) {
    // The Json() default makes a block without "type" compare unequal and be skipped instead of
    // throwing.
    if (!block.is_object() || block.value("type", Json()) != "text") continue;
    auto it = block.find("text");
    if (it != block.end() && it->is_string()) text += it->get<std::string>();
  }
  return text;
}

std::string image_note(std::string_view name) {
  return "[Изображение — результат инструмента " + std::string(name) + "]";
}

}  // namespace velmora::providers
