#pragma once
// The client of the owner's relay server: one outgoing WebSocket (the main relay connection) that the
// relay uses to announce phones and the web client's GETs, and one further outgoing WebSocket per phone,
// served like a local client, and per GET, which carries its answer. On the main connection the PC
// sends the relay a verifier of its access token (HMAC-SHA256 keyed with the relay key), so that the
// relay refuses wrong tokens itself, and declines ({"type": "busy", "conn"}) the GETs beyond its rate.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/message_connection.hpp"
#include "util/json.hpp"

namespace velmora::tunnel {

class RelayClient {
 public:
  // What the relay reported of a phone: its address as the relay saw it and its User-Agent, either
  // empty when the relay did not say (an older relay).
  struct Arrival {
    std::string address;
    std::string user_agent;
  };
  using Handler = std::function<boost::asio::awaitable<void>(std::shared_ptr<net::MessageConnection>, Arrival)>;
  using ChangeCallback = std::function<boost::asio::awaitable<void>(Json)>;
  // The PC's access token now, which phones and forwarded GETs must present.
  using TokenSource = std::function<std::string()>;
  // The answer to a GET of `target` ("/api/...") that the relay forwarded with the phone's token; the
  // token is checked there, as for a request that came directly.
  struct Answer {
    unsigned status = 200;
    std::string content_type, cache_control, body;
  };
  using Responder = std::function<boost::asio::awaitable<Answer>(std::string token, std::string target)>;

  RelayClient(std::string url, std::string pc_id, std::string key, Handler handler, ChangeCallback on_change,
              TokenSource token, Responder responder);
  ~RelayClient();
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  // {"type": "relay", "state", "error", "url", "id"}; never the key.
  Json status() const;
  const std::string& url() const;
  const std::string& pc_id() const;
  const std::string& key() const;

  // Starts the connection task on the caller's loop unless one runs.
  boost::asio::awaitable<void> start();
  // Ends the task and every connection it opened, then reports "stopped".
  boost::asio::awaitable<void> stop();
  // Gives the relay the verifier of a new token.
  void token_changed();

  // The pause after the first failed attempt, doubled after each further one up to `max_pause`.
  std::chrono::milliseconds first_pause{2000};
  std::chrono::milliseconds max_pause{60000};
  // Connections opened for forwarded GETs: `request_burst` at once after a quiet while, then
  // `requests_per_second`; the relay is told at once that the rest are declined.
  double request_burst = 64;
  double requests_per_second = 32;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// `text` with every occurrence of `secret` masked as "***": as it is and in every encoding an address may
// give it (percent-encoded bytes in either case, "+" for a blank), mixed as well.
std::string mask_secret(std::string text, const std::string& secret);

}  // namespace velmora::tunnel
