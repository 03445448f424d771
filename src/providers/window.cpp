/*
 * Builds the shortened copy of a history that goes into one model request. It first counts tool
 * entries and their images, turns both counts into boundaries with the same rounding, then walks a
 * copy from the oldest entry, cutting texts and removing images until both boundaries are reached.
 * The two passes must agree on what counts as a tool entry and an image, or the wrong ones would
 * go.
 */
#include "providers/window.hpp"

#include <algorithm>
#include <string>

#include "tools/base/text.hpp"

namespace velmora::providers {

namespace {

bool is_tool_entry(const Json& entry) {
  return entry.is_object() && entry.value("role", Json()) == "tool" && entry.contains("results") &&
         entry["results"].is_array();
}

Json* images_of(Json& record) {
  auto found = record.find("images");
  return found != record.end() && found->is_array() && !found->empty() ? &*found : nullptr;
}

// How many of `count` items fall before the boundary that keeps the newest `keep` of them (at least)
// and moves `chunk` items at a time.
std::size_t left_behind(std::size_t count, std::size_t keep, std::size_t chunk) {
  // Also keeps the unsigned subtraction below from wrapping around.
  if (count <= keep) return 0;
  chunk = chunk == 0 ? 1 : chunk;
  // Rounds down to whole chunks: with keep 3 and chunk 5, 7 items leave 0 behind, 8 to 12 leave 5,
  // and 13 leave 10.
  return (count - keep) / chunk * chunk;
}

std::string with_note(const Json& record, const std::string& note) {
  std::string text = record.value("content", Json("")).is_string() ? record["content"].get<std::string>() : "";
  return text.empty() ? note : text + "\n" + note;
}

}  // namespace

Window screenshot_window(std::size_t keep_screenshots) {
  Window window;
  window.keep_images = keep_screenshots;
  return window;
}

Window tight_window() { return {.keep_images = 1, .image_chunk = 1, .keep_results = 1, .result_chunk = 1, .result_chars = 1000}; }

Json request_history(const Json& history, const Window& window) {
  if (window.keep_images == 0 || !history.is_array()) return history;
  std::size_t images = 0, entries = 0;
  for (const Json& entry : history) {
    if (!is_tool_entry(entry)) continue;
    ++entries;
    for (const Json& record : entry["results"])
      if (record.is_object() && record.contains("images") && record["images"].is_array()) images += record["images"].size();
  }
  std::size_t images_out = left_behind(images, window.keep_images, window.image_chunk);
  std::size_t entries_short = left_behind(entries, window.keep_results, window.result_chunk);
  if (images_out == 0 && entries_short == 0) return history;

  Json out = history;
  std::size_t step = 0;
  for (Json& entry : out) {
    if (!is_tool_entry(entry)) continue;
    ++step;
    // Past the shortened entries with no image left to drop, the rest stays as it is.
    if (step > entries_short && images_out == 0) break;
    for (Json& record : entry["results"]) {
      if (!record.is_object()) continue;
      // Cut before the note is added below, so the note itself is never truncated.
      if (step <= entries_short && record.contains("content") && record["content"].is_string())
        record["content"] = tools::truncate(record["content"].get<std::string>(), window.result_chars);
      Json* kept = images_of(record);
      if (!kept || images_out == 0) continue;
      // The boundary can fall inside a record: with 5 to drop and two records of 3 images, the
      // first loses all 3 and the second its first 2.
      std::size_t dropped = std::min(images_out, kept->size());
      kept->erase(kept->begin(), kept->begin() + static_cast<std::ptrdiff_t>(dropped));
      images_out -= dropped;
      std::string what = dropped == 1 ? "screenshot" : std::to_string(dropped) + " screenshots";
      record["content"] = with_note(record, "[" + what + " from step " + std::to_string(step) + " omitted]");
      if (kept->empty()) record.erase("images");
    }
  }
  return out;
}

}  // namespace velmora::providers
