#pragma once
// The adapter for the Google Gemini API, spoken directly over HTTP.
#include "net/http_client.hpp"
#include "providers/provider.hpp"

namespace velmora::providers {

inline constexpr const char* GEMINI_BASE_URL = "https://generativelanguage.googleapis.com";
inline constexpr const char* GEMINI_DEFAULT_MODEL = "gemini-2.5-pro";

class GeminiProvider : public Provider {
 public:
  using Provider::Provider;
  std::string_view protocol() const override { return "gemini"; }

  // The "contents" of a request to `model`. An assistant entry whose "raw_gemini" was made by that
  // same model is sent as those parts, thought signatures included; any other is sent from its neutral
  // content, so signatures never reach another model.
  static Json convert(const Json& history, const std::string& model = {});
  Json request_body(const std::string& system, const Json& history) const;

  boost::asio::awaitable<void> stream(std::string system, const Json& history, StreamHandler on_event) override;
  boost::asio::awaitable<std::vector<std::string>> list_models() override;

  // Generating: 20 s to connect, 600 s for every other wait; listing: 30 s for each. No retries.
  static net::ClientOptions default_stream_options();
  static net::ClientOptions default_list_options();
  net::ClientOptions stream_options = default_stream_options();
  net::ClientOptions list_options = default_list_options();
  // Where requests go when the provider sets no base URL.
  std::string public_base_url = GEMINI_BASE_URL;

 private:
  std::string endpoint() const;
  std::string request_model() const;
};

}  // namespace velmora::providers
