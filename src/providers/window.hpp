#pragma once
// The request window: what of a chat's history one model request carries. The history itself stays
// whole (the session file and the clients see all of it); a request leaves out the older tool-result
// screenshots and shortens the older long tool results, so that a long task costs about the same at
// every step. Both boundaries move a chunk at a time, so the beginning of the request stays the same
// bytes from one step to the next and the services' prompt caches keep hitting.
#include <cstddef>

#include "util/json.hpp"

namespace velmora::providers {

struct Window {
  // Newest tool-result images sent as they are; 0: every image and every result whole (no window).
  std::size_t keep_images = 3;
  // Older images are left out this many at a time: a request carries keep_images to
  // keep_images + image_chunk - 1 of them.
  // Five: a 120-step task then sends a tenth of its screenshots' bytes, and four requests in five begin
  // with the previous one's bytes.
  std::size_t image_chunk = 5;
  // Newest tool entries whose texts are sent whole; older ones are shortened the same chunks at a time.
  std::size_t keep_results = 3;
  std::size_t result_chunk = 5;
  // Characters an older result text keeps (its beginning and its end).
  std::size_t result_chars = 2000;
};

// The window of the setting `agent.keep_screenshots`.
Window screenshot_window(std::size_t keep_screenshots);
// The window of the one retry after a service refused a request for its size: one screenshot, every
// result but the newest shortened.
Window tight_window();

// The history a request carries. Images the user sent always stay; a tool-result image left out
// becomes the note "[screenshot from step N omitted]" at the end of its result's text (N: the tool
// entry's place among the history's tool entries, from 1).
Json request_history(const Json& history, const Window& window);

}  // namespace velmora::providers
