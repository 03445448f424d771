#pragma once
// The Chat Completions answer stream: the bytes of the body in, stream events out. The adapter feeds
// it what the connection delivers; the fuzz tests feed it directly.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/provider.hpp"
#include "providers/sse.hpp"

namespace velmora::providers {

class OpenAIStream {
 public:
  // `model` is the model asked, recorded with the reasoning kept for it (see finish).
  explicit OpenAIStream(std::string model) : model_(std::move(model)) {}

  // Takes the next piece of the body, split anywhere.
  void feed(std::string_view piece);
  // The next "text" event of the pieces fed so far; nullopt when more bytes are needed. Throws
  // ProviderError "Поток прерван: ..." for a broken stream: an unreadable chunk, an error inside
  // the stream, a tool-call index beyond the calls so far.
  std::optional<Json> next();
  // Whether the end marker "[DONE]" came: the rest of the body is not read.
  bool complete() const { return complete_; }
  // After the body: the tool calls, then "done"; a streamed refusal (delivered as text) stops as "refusal".
  // An answer with calls whose reasoning came as "reasoning_content" (DeepSeek's thinking mode, which
  // refuses a later request without it) has "raw_openai": {"model", "reasoning_content"} in "done".
  // Reasoning is never delivered as text.
  std::vector<Json> finish() const;

 private:
  struct Slot {
    std::string id, name, arguments;
  };

  std::string take(const Json& chunk);
  void take_call_piece(const Json& piece);

  std::string model_;
  SseReader reader_;
  std::deque<SseEvent> pending_;
  bool complete_ = false;
  std::map<long long, Slot> slots_;
  Json usage_ = Json::object();
  std::string finish_reason_;
  bool answered_ = false;  // some text was delivered
  bool refused_ = false;   // the model streamed a refusal ("delta.refusal")
  std::optional<std::string> reasoning_content_;
};

}  // namespace velmora::providers
