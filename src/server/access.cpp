// Internet access: the quick tunnel and the relay client, switched by the settings' "access" section.
#include "server/auth.hpp"
#include "server/http.hpp"
#include "server/server.hpp"

namespace velmora::server {

namespace asio = boost::asio;

namespace {
std::string text_setting(const config::Config& cfg, std::string_view key) {
  Json value = cfg.get("access", key, "");
  return value.is_string() ? value.get<std::string>() : "";
}
}  // namespace

// Owners with a mirror (and tests) may point the download and the tunnel domain elsewhere.
void Server::configure_tunnel() {
  std::string url = text_setting(cfg_, "cloudflared_url");
  std::string domain = text_setting(cfg_, "tunnel_domain");
  tunnel_->download_url = url.empty() ? tunnel::CLOUDFLARED_URL : url;
  tunnel_->domain = domain.empty() ? tunnel::QUICK_TUNNEL_DOMAIN : domain;
}

asio::awaitable<void> Server::apply_access() {
  std::string state = tunnel_->state();
  if (json::truthy(cfg_.get("access", "cloudflare", false))) {
    if (state == "stopped" || state == "error") co_await tunnel_start();
  } else if (state != "stopped") {
    co_await tunnel_->stop();
  }

  std::string url = text_setting(cfg_, "relay_url");
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::string id = text_setting(cfg_, "relay_id");
  std::string key = text_setting(cfg_, "relay_key");
  if (!url.empty() && !id.empty() && !key.empty()) {
    if (relay_ && relay_->url() == url && relay_->pc_id() == id && relay_->key() == key) co_return;
    if (relay_) co_await relay_->stop();
    relay_ = std::make_unique<tunnel::RelayClient>(
        url, id, key, [this](std::shared_ptr<net::MessageConnection> ws) { return serve(std::move(ws)); },
        [this](Json record) { return broadcast(record); },
        [this] { return cfg_.token(); },
        [this](std::string token, std::string target) { return relayed_get(std::move(token), std::move(target)); });
    co_await relay_->start();
  } else if (relay_) {
    auto old = std::move(relay_);
    co_await old->stop();
  }
}

// A GET of the web client that the relay forwarded: answered by the same routes, with the phone's token
// presented as a request's header and checked there. Only the API is reachable this way.
asio::awaitable<tunnel::RelayClient::Answer> Server::relayed_get(std::string token, std::string target) {
  Request request{http::verb::get, target, 11};
  request.set(http::field::authorization, "Bearer " + token);
  Response response = make_response(request, http::status::not_found, "404: Not Found");
  if (target_path(target).starts_with("/api/")) response = co_await handle_http(request);
  tunnel::RelayClient::Answer answer;
  answer.status = response.result_int();
  answer.content_type = std::string(response[http::field::content_type]);
  answer.cache_control = std::string(response[http::field::cache_control]);
  answer.body = std::move(response.body());
  co_return answer;
}

asio::awaitable<void> Server::tunnel_start() {
  configure_tunnel();
  co_await tunnel_->start();
}

asio::awaitable<void> Server::tunnel_stop() { co_await tunnel_->stop(); }

}  // namespace velmora::server
