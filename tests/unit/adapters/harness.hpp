#pragma once
// Running an adapter against a loopback server and collecting what it delivers.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "loopback_server.hpp"
#include "providers/provider.hpp"

namespace velmora::testing {

struct Outcome {
  std::vector<Json> events;
  std::string error;      // the ProviderError's text, empty when the stream ended normally
  bool too_large = false;  // the error was a RequestTooLarge
  bool cancelled = false;
  std::string texts() const;  // the "text" events joined
  std::vector<Json> without_texts() const;
};

// One stream of `provider`; with `cancel_after_texts` > 0 the consuming task is cancelled as soon as
// that many text events have arrived.
Outcome run_stream(providers::Provider& provider, const Json& history, std::string system = "SYS",
                   int cancel_after_texts = 0);

// list_models(): the ids, or the failure's text.
std::vector<std::string> run_list_models(providers::Provider& provider, std::string* error = nullptr);

config::ResolvedProvider record(std::string protocol, std::string base_url, std::string model = "m",
                                std::string api_key = "key", std::string title = "Test AI");

Json ping_history();

// `text` in pieces of `size` bytes (the last may be shorter).
std::vector<std::string> split_every(const std::string& text, std::size_t size);

// A reply that streams `body` in pieces of `size` bytes.
Reply sse_reply(const std::string& body, std::size_t size = 7);

}  // namespace velmora::testing
