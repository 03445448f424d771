#pragma once
// The adapter for the OpenAI Chat Completions API and every service that speaks it.
#include "net/http_client.hpp"
#include "providers/provider.hpp"

namespace velmora::providers {

inline constexpr const char* OPENAI_BASE_URL = "https://api.openai.com/v1";

class OpenAIProvider : public Provider {
 public:
  using Provider::Provider;
  std::string_view protocol() const override { return "openai"; }

  // The "messages" of a request to `model`: the system prompt (when not empty), then the history. An
  // assistant entry with calls sends back the "reasoning_content" kept from that same model; reasoning
  // is sent nowhere else (services that stream it as "reasoning" refuse it in a request).
  static Json convert(const std::string& system, const Json& history, const std::string& model = {});
  // The whole chat-completion request body.
  Json request_body(const std::string& system, const Json& history) const;

  boost::asio::awaitable<void> stream(std::string system, const Json& history, StreamHandler on_event) override;
  boost::asio::awaitable<std::vector<std::string>> list_models() override;

  // Client settings for each call; tests shorten the waits.
  net::ClientOptions client_options = default_client_options();
  // Where requests go when the provider sets no base URL.
  std::string public_base_url = OPENAI_BASE_URL;
  static net::ClientOptions default_client_options();

 private:
  std::string endpoint() const;
  std::vector<std::pair<std::string, std::string>> auth_headers() const;
  // "{title}: {failure}", the message for failures without a message of their own.
  ProviderError titled(const std::string& failure) const;
};

}  // namespace velmora::providers
