#pragma once
// The program's one network face: the HTTP listener with its routes and the WebSocket clients, run on
// the server thread's loop.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "server/client.hpp"
#include "util/connection_caps.hpp"
#include "server/mcp.hpp"
#include "server/pairing.hpp"
#include "tunnel/relay_client.hpp"
#include "tunnel/tunnel.hpp"
#include "util/async_event.hpp"
#include "util/json.hpp"

namespace velmora::agent {
class Agent;
}

namespace velmora::server {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class Server {
 public:
  Server(config::Config& cfg, agent::Agent& agent);
  ~Server();

  // Serves until `stop` is set, then closes the listener and every connection. Throws when the
  // listener cannot be set up (a port already in use above all).
  boost::asio::awaitable<void> run(AsyncEvent& stop);

  // Shows the program window or opens the web client in the browser; set by the application.
  std::function<void()> window_opener;

  Json status_dict();
  std::optional<bool> firewall_ok();
  const std::filesystem::path& web_dir() const { return web_dir_; }
  PairingFacts pairing_facts();

  // Answers one HTTP request (everything but the WebSocket upgrade).
  boost::asio::awaitable<Response> handle_http(const Request& request);
  // Serves an admitted connection until it ends (direct, or handed over by the relay).
  // `heartbeat` pings a silent client every 25 seconds and drops it when no pong comes within 12.5.
  boost::asio::awaitable<void> serve(std::shared_ptr<net::MessageConnection> ws, ClientOrigin origin = {},
                                     bool heartbeat = false);
  // Queues `message` for every admitted connection; never waits for one.
  boost::asio::awaitable<void> broadcast(Json message);
  void queue_for_all(const Json& message);

  std::size_t client_count() const { return clients_.size(); }
  // {"type": "clients", "list"} as `asker` sees it.
  Json clients_record(const Client& asker) const;

  // The local addresses a phone may use: none while the listener is on a loopback address, the one
  // it is on, or every local one for a listener on all of them.
  std::vector<std::string> reachable_ips() const;
  // Moves the listener to `host` (same port), the connections staying; a host that cannot be listened
  // on leaves the listener where it was and throws (boost::system::system_error once it was resolved).
  boost::asio::awaitable<void> move_listener(const std::string& host);

  // Starts or stops the quick tunnel and the relay client as the settings ask.
  boost::asio::awaitable<void> apply_access();
  boost::asio::awaitable<void> tunnel_start();
  boost::asio::awaitable<void> tunnel_stop();

 private:
  friend struct Handlers;  // the dispatcher of client messages (dispatch.hpp)

  // Opens the listener on `host` and the port and starts accepting; throws when it cannot be set up.
  boost::asio::awaitable<void> listen(const std::string& host, int port);
  void clients_changed(boost::asio::any_io_executor executor);
  boost::asio::awaitable<void> send_clients_later();
  boost::asio::awaitable<void> accept_loop(std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor);
  boost::asio::awaitable<void> serve_http(std::shared_ptr<boost::beast::tcp_stream> stream, ConnectionCaps::Ticket ticket);
  boost::asio::awaitable<void> admit_websocket(boost::beast::tcp_stream stream, Request request);
  bool authorized(const Request& request) const;
  // After connections end, hands the heap's free pages back to the system (a burst of clients, each with
  // its queue and pictures, leaves hundreds of megabytes free but kept), once the burst is over.
  void release_memory_soon(boost::asio::any_io_executor executor);
  boost::asio::awaitable<void> release_memory_later();
  // Whether the request's Host names this machine (its host name, the listening host, or the quick
  // tunnel's public host, which cloudflared brings over loopback); `local` is the address the
  // connection came in on.
  bool host_allowed(const http::request_header<>& head, const boost::asio::ip::address& local) const;
  Json hello_record();
  Json control_message();
  boost::asio::awaitable<tunnel::RelayClient::Answer> relayed_get(std::string token, std::string target);
  void configure_tunnel();

  config::Config& cfg_;
  agent::Agent& agent_;
  double started_;
  std::filesystem::path web_dir_;
  std::set<std::shared_ptr<Client>> clients_;
  bool clients_update_due_ = false;
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::optional<boost::asio::ip::address> listening_;  // the listener's address, once it listens
  ConnectionCaps caps_;
  std::set<std::shared_ptr<boost::beast::tcp_stream>> streams_;  // HTTP connections, closed at the end
  std::unique_ptr<tunnel::CloudflareTunnel> tunnel_;
  std::unique_ptr<tunnel::RelayClient> relay_;
  std::unique_ptr<Mcp> mcp_;
  bool memory_release_due_ = false;
  static constexpr std::chrono::seconds MEMORY_RELEASE_PAUSE{5};
};

}  // namespace velmora::server
