#pragma once
// The Gemini answer stream: the bytes of the body in, stream events out. The adapter feeds it what
// the connection delivers; the fuzz tests feed it directly.
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/provider.hpp"
#include "providers/sse.hpp"

namespace velmora::providers {

// The failure for no connection or a broken stream.
ProviderError gemini_no_connection(const std::string& failure);

// Each "data:" line is one answer object on its own; the answer has no end marker, the body just ends.
class GeminiStream {
 public:
  // `model` is the model asked, recorded with the answer's parts (see finish).
  explicit GeminiStream(std::string model) : model_(std::move(model)) {}

  // Takes the next piece of the body, split anywhere. Throws ProviderError for a line longer than
  // MAX_SSE_LINE.
  void feed(std::string_view piece);
  // The next "text" event of the lines fed so far; nullopt when more bytes are needed.
  std::optional<Json> next();
  // Always false: the answer has no end marker, the body's end is its end.
  bool complete() const { return false; }
  // After the body: the text of its last line if it had no line ending, the function calls, "done".
  // When a part carried a thought signature, "done" also has "raw_gemini": {"model", "parts"}, the
  // answer's parts as they came (runs of plain text parts joined), for the next request to send back.
  std::vector<Json> finish();

 private:
  void take(const std::string& line);
  void take_part(const Json& part);
  void keep_part(const Json& part);

  std::string model_;
  LineReader lines_;
  std::deque<std::string> texts_;
  std::vector<Json> calls_;
  Json parts_ = Json::array();
  bool signed_ = false;
  Json usage_ = Json::object();
  std::string finish_reason_;
};

}  // namespace velmora::providers
