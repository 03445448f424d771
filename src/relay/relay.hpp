#pragma once
// The relay: PCs keep a main connection at "/pc" and open "/pc/accept" per phone and per forwarded
// request; phones come to "/phone" for a PC id, and the PC checks their access token (the relay too,
// once the PC gave it a verifier). Every message of a joined pair passes unchanged. It also serves the
// web client, and forwards the client's GETs of "/api/..." to the PC named by the query parameter "pc".
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace velmora::relay {

// What strangers may cost the relay. Each phone or forwarded request makes the PC open a connection, so
// both are counted per PC and per source address (an IPv6 host by its /64; loopback, where a proxy in
// front brings everyone, only per PC). A PC that gave the relay its token's verifier has wrong tokens
// refused here; those, and requests without any token, count against their source only.
struct Limits {
  std::size_t connections = 512;                  // open sockets of every kind; one more is closed at once
  std::size_t connections_per_address = 64;       // of those from one address (/64 for IPv6); loopback, where a
                                                  // proxy in front of the relay brings everyone, has them all
  std::size_t waiting_phones = 16;                // per PC: phones announced and not yet accepted
  std::size_t phones_per_minute = 30;             // per PC: phones announced within any 60 seconds
  std::size_t phones_per_address = 12;            // per source: phones announced within its minute
  std::size_t forwarded_requests = 16;            // per PC: GETs forwarded to it and not yet answered
  std::size_t requests_per_minute = 1200;         // per PC: GETs forwarded within any 60 seconds
  std::size_t requests_per_address = 600;         // per source: GETs forwarded within its minute
  std::size_t failures_per_address = 30;          // per source: missing or wrong tokens within its minute;
                                                  // beyond, its phones and GETs are refused until that minute ends
  std::chrono::seconds accept_wait{15};           // a phone or request its PC has not accepted by then is sent away
  std::chrono::seconds handshake{10};             // TLS and request head; then again for the upgrade
  std::chrono::seconds idle{60};                  // silence after which a peer is dropped (pinged at half)
  std::chrono::seconds write{30};                 // each piece of an HTTP answer
  std::size_t head_bytes = 8 * 1024;              // request line and header fields
  std::size_t message_bytes = 64 * 1024 * 1024;   // one message between a phone and its PC, as the PC allows
  std::size_t control_bytes = 4 * 1024;           // one message on a PC's main connection (a verifier, a refusal)
};

class Relay {
 public:
  // `keys`: PC id to key. `tls`: a server context to serve https:// and wss://, or null for plain
  // http:// and ws://. `web_dir`: the built web client served at "/", or empty for none.
  Relay(std::map<std::string, std::string> keys, std::shared_ptr<boost::asio::ssl::context> tls,
        std::filesystem::path web_dir, Limits limits = {});
  // Accepts connections until the acceptor is closed.
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor& acceptor);
  // The phones and forwarded requests held for `pc_id`, waiting or joined.
  std::size_t phones(const std::string& pc_id) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmora::relay
