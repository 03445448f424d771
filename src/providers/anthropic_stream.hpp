#pragma once
// The Anthropic answer stream: the bytes of the body in, stream events out. The adapter feeds it what
// the connection delivers; the fuzz tests feed it directly.
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/provider.hpp"
#include "providers/sse.hpp"

namespace velmora::providers {

// The failure for an error status, also when an error event inside the stream stands for it.
ProviderError anthropic_status_error(unsigned status, const std::string& message, const std::string& model);
// The failure for no connection or a broken stream.
ProviderError anthropic_no_connection(const std::string& failure);
// The "input" of a tool_use block when it is an object, else an empty object.
Json anthropic_tool_input(const Json& block);

class AnthropicStream {
 public:
  // `model` names the model in the failure for a "not found" error event.
  explicit AnthropicStream(std::string model) : model_(std::move(model)) {}

  // Takes the next piece of the body, split anywhere.
  void feed(std::string_view piece);
  // The next "text" event of the pieces fed so far; nullopt when more bytes are needed. Throws
  // ProviderError for an error event or a broken stream (a block index beyond the blocks so far).
  std::optional<Json> next();
  // Whether "message_stop" came: the rest of the body is not read.
  bool complete() const { return stopped_; }
  // After the body: the tool calls of the complete message, then "done" with "raw_anthropic". Throws
  // the broken-stream failure when "message_stop" never came.
  std::vector<Json> finish();

 private:
  std::string take(const Json& event);
  std::string take_delta(const Json& event);
  Json& block(const Json& event);
  Json complete_message();

  std::string model_;
  SseReader reader_;
  std::deque<SseEvent> pending_;
  Json message_;
  std::map<std::size_t, std::string> partial_json_;
  bool stopped_ = false;
};

}  // namespace velmora::providers
