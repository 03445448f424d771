/*
 * Sets up the state the adapters share, gives the base defaults and picks the adapter class by
 * protocol.
 */
#include "providers/provider.hpp"

#include "providers/anthropic.hpp"
#include "providers/gemini.hpp"
#include "providers/openai.hpp"

namespace velmora::providers {

// The later members read cfg_, not the moved-from cfg, so cfg_ must stay declared before them. A
// base URL ending in "/v1//" is kept as "/v1", ready for a path to be appended.
Provider::Provider(config::ResolvedProvider cfg, config::AgentSettings settings)
    : cfg_(std::move(cfg)),
      settings_(std::move(settings)),
      model_(cfg_.model),
      api_key_(cfg_.api_key),
      base_url_(cfg_.base_url) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

boost::asio::awaitable<void> Provider::stream(std::string, const Json&, StreamHandler) {
  throw std::logic_error("Provider::stream is not implemented for protocol \"" + std::string(protocol()) + "\"");
  // Never reached, but it makes this a coroutine, so the exception surfaces when the result is
  // awaited.
  co_return;
}

boost::asio::awaitable<std::vector<std::string>> Provider::list_models() { co_return std::vector<std::string>{}; }

std::unique_ptr<Provider> make_provider(const config::ResolvedProvider& cfg, const config::AgentSettings& settings) {
  if (cfg.protocol == "anthropic") return std::make_unique<AnthropicProvider>(cfg, settings);
  if (cfg.protocol == "gemini") return std::make_unique<GeminiProvider>(cfg, settings);
  return std::make_unique<OpenAIProvider>(cfg, settings);
}

}  // namespace velmora::providers
