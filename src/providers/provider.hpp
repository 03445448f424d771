#pragma once
// The interface every model adapter implements, and the factory that picks the adapter.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/catalog.hpp"
#include "providers/history.hpp"
#include "util/json.hpp"

namespace velmora::providers {

// A failure the adapter recognised (rejected key, unknown model, rate limit, no connection, broken
// stream...). The text is a finished Russian message shown to the user unchanged.
struct ProviderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A request the service refused for its size (too many images, a prompt beyond the context, a body
// beyond the service's limit), before any answer: the agent may try once more with less history.
struct RequestTooLarge : ProviderError {
  using ProviderError::ProviderError;
};

// Takes one stream event; awaited before the adapter reads on, so a slow consumer paces the stream.
using StreamHandler = std::function<boost::asio::awaitable<void>(Json event)>;

// The base of the adapters. Adapters run as coroutines on the server thread's loop; each `stream` or
// `list_models` call makes its own HTTP client. Cancelling the awaiting coroutine (the run's
// cancellation signal) must abandon the request at once: the stream then ends without "done".
class Provider {
 public:
  // Throws std::invalid_argument when the agent setting "max_tokens" is not a whole number.
  Provider(config::ResolvedProvider cfg, Json agent_cfg);
  virtual ~Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  virtual std::string_view protocol() const { return "base"; }

  // One request: calls `on_event` for each stream event in order, the "done" event last. Throws
  // ProviderError for a recognised failure (before the first event or after some "text" events; no
  // "done" follows). `history` is read only and must stay unchanged until the stream ends.
  // The base has no implementation and throws std::logic_error.
  virtual boost::asio::awaitable<void> stream(std::string system, const Json& history, StreamHandler on_event);

  // Model ids offered by the service. The base gives none.
  virtual boost::asio::awaitable<std::vector<std::string>> list_models();

  const config::ResolvedProvider& cfg() const { return cfg_; }
  const Json& agent_cfg() const { return agent_cfg_; }
  const std::string& model() const { return model_; }
  const std::string& api_key() const { return api_key_; }
  // Without trailing "/".
  const std::string& base_url() const { return base_url_; }
  // The agent setting "max_tokens"; 8192 when absent, null, 0 or empty.
  long long max_tokens() const { return max_tokens_; }

 private:
  config::ResolvedProvider cfg_;
  Json agent_cfg_;
  std::string model_;
  std::string api_key_;
  std::string base_url_;
  long long max_tokens_;
};

using ProviderFactory =
    std::function<std::unique_ptr<Provider>(const config::ResolvedProvider& cfg, const Json& agent_cfg)>;

// The adapter for the record's protocol: "anthropic", "gemini", else OpenAI-compatible.
std::unique_ptr<Provider> make_provider(const config::ResolvedProvider& cfg, const Json& agent_cfg);

}  // namespace velmora::providers
