#include "providers/provider.hpp"

#include "config/config.hpp"
#include "providers/anthropic.hpp"
#include "providers/gemini.hpp"
#include "providers/openai.hpp"

namespace velmora::providers {

namespace {

long long read_max_tokens(const Json& agent_cfg) {
  Json value = agent_cfg.is_object() ? agent_cfg.value("max_tokens", Json()) : Json();
  if (value.is_null() || value == "" || value == 0) return 8192;
  auto number = config::read_whole_number(value);
  if (!number) throw std::invalid_argument("max_tokens is not a whole number: " + json::spaced(value));
  return *number == 0 ? 8192 : *number;
}

}  // namespace

Provider::Provider(config::ResolvedProvider cfg, Json agent_cfg)
    : cfg_(std::move(cfg)),
      agent_cfg_(std::move(agent_cfg)),
      model_(cfg_.model),
      api_key_(cfg_.api_key),
      base_url_(cfg_.base_url),
      max_tokens_(read_max_tokens(agent_cfg_)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

boost::asio::awaitable<void> Provider::stream(std::string, const Json&, StreamHandler) {
  throw std::logic_error("Provider::stream is not implemented for protocol \"" + std::string(protocol()) + "\"");
  co_return;
}

boost::asio::awaitable<std::vector<std::string>> Provider::list_models() { co_return std::vector<std::string>{}; }

std::unique_ptr<Provider> make_provider(const config::ResolvedProvider& cfg, const Json& agent_cfg) {
  if (cfg.protocol == "anthropic") return std::make_unique<AnthropicProvider>(cfg, agent_cfg);
  if (cfg.protocol == "gemini") return std::make_unique<GeminiProvider>(cfg, agent_cfg);
  return std::make_unique<OpenAIProvider>(cfg, agent_cfg);
}

}  // namespace velmora::providers
