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
#include "config/settings.hpp"
#include "providers/history.hpp"
#include "net/http_client.hpp"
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
  Provider(config::ResolvedProvider cfg, config::AgentSettings settings);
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

  // Told before each wait for a further try of a stream's request (a rate limit's pause, its status).
  std::function<void(net::Milliseconds pause, unsigned status)> on_retry_wait;

  const config::ResolvedProvider& cfg() const { return cfg_; }
  // The agent settings of the run that made the adapter.
  const config::AgentSettings& settings() const { return settings_; }
  const std::string& model() const { return model_; }
  const std::string& api_key() const { return api_key_; }
  // Without trailing "/".
  const std::string& base_url() const { return base_url_; }
  long long max_tokens() const { return settings_.max_tokens; }

 protected:
  // The adapter's options for a stream's request, with the waits told to on_retry_wait.
  net::ClientOptions told(net::ClientOptions options) const {
    if (on_retry_wait) options.on_retry = on_retry_wait;
    return options;
  }

 private:
  config::ResolvedProvider cfg_;
  config::AgentSettings settings_;
  std::string model_;
  std::string api_key_;
  std::string base_url_;
};

using ProviderFactory =
    std::function<std::unique_ptr<Provider>(const config::ResolvedProvider& cfg, const config::AgentSettings& settings)>;

// The adapter for the record's protocol: "anthropic", "gemini", else OpenAI-compatible.
std::unique_ptr<Provider> make_provider(const config::ResolvedProvider& cfg, const config::AgentSettings& settings);

}  // namespace velmora::providers
