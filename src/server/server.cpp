#include "server/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <optional>

#include "agent/agent.hpp"
#include "net/url.hpp"
#include "net/websocket_connection.hpp"
#include "server/auth.hpp"
#include "server/http.hpp"
#include "server/web_folder.hpp"
#include "util/abort_socket.hpp"
#include "util/http_fields.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace velmora::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {
// The accept loop's pause while the process is out of descriptors: doubled from the first to the longest.
constexpr std::chrono::milliseconds ACCEPT_FIRST_PAUSE{50};
constexpr std::chrono::milliseconds ACCEPT_LONGEST_PAUSE{1000};
}  // namespace

Server::Server(config::Config& cfg, agent::Agent& agent)
    : cfg_(cfg), agent_(agent), started_(now_seconds()), web_dir_(find_web_dir()) {
  tunnel_ = std::make_unique<tunnel::CloudflareTunnel>(cfg_.port(), [this](Json record) { return broadcast(record); });
  agent_.subscribe([this](const Json& message) { return broadcast(message); });
  mcp_ = std::make_unique<Mcp>(cfg_, agent_, [this](Json message) { return broadcast(std::move(message)); });
  agent_.control().on_change = [this] { queue_for_all(control_message()); };
}

Server::~Server() { agent_.control().on_change = {}; }

bool Server::authorized(const Request& request) const {
  PresentedToken token =
      presented_token(request.target(), request[http::field::authorization], request[http::field::cookie]);
  return !token.value.empty() && constant_time_equal(token.value, cfg_.token());
}

namespace {
// The address of the peer as the program sees it: cloudflared brings the tunnel's visitors over
// loopback with their address in CF-Connecting-IP, which counts only for requests to the tunnel's host.
std::string peer_address(const tcp::endpoint& peer, const Request& request, const std::optional<std::string>& tunnel_url) {
  asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  if (!address.is_loopback() || !tunnel_url) return address.to_string();
  try {
    const std::string host = text::to_lower(std::string(request[http::field::host]));
    const std::string tunnel_host = net::Url::parse(*tunnel_url).host;
    if (host != tunnel_host && !host.starts_with(tunnel_host + ":")) return address.to_string();
  } catch (const std::invalid_argument&) {
    return address.to_string();
  }
  boost::system::error_code ec;
  const auto reported = asio::ip::make_address(std::string(request["CF-Connecting-IP"]), ec);
  return ec ? "через туннель" : reported.to_string();
}
}  // namespace

asio::awaitable<void> Server::admit_websocket(beast::tcp_stream stream, Request request) {
  stream.expires_never();  // the WebSocket's own limits take over
  boost::system::error_code peer_ec;
  ClientOrigin origin{.address = peer_address(stream.socket().remote_endpoint(peer_ec), request, tunnel_->url()),
                      .user_agent = text::head(std::string(request[http::field::user_agent]), 300)};
  auto ws = std::make_shared<net::WebSocketConnection<beast::tcp_stream>>(websocket::stream<beast::tcp_stream>(std::move(stream)));
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = WEBSOCKET_HANDSHAKE_LIMIT;
  limits.idle_timeout = websocket::stream_base::none();  // silence is the heartbeat's business
  limits.keep_alive_pings = false;
  ws->stream().set_option(limits);
  ws->stream().set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(http::field::access_control_allow_origin, "*");
    response.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
  }));
  co_await ws->stream().async_accept(request, asio::use_awaitable);

  PresentedToken token =
      presented_token(request.target(), request[http::field::authorization], request[http::field::cookie]);
  bool admitted = !token.value.empty() && constant_time_equal(token.value, cfg_.token());
  // Browsers send cookies with cross-site handshakes too: a cookie admits only pages of this server.
  if (admitted && token.source == PresentedToken::Source::cookie)
    admitted = web::same_origin(request[http::field::origin], request[http::field::host]);
  if (!admitted) {
    Json refusal = {{"type", "error"}, {"code", "auth"}, {"message", "Неверный токен"}};
    co_await ws->write_text(json::compact(refusal));
    co_await ws->close();  // waits for the client's close at most the handshake limit
    co_return;
  }
  co_await serve(ws, std::move(origin), true);
}

namespace {
bool reads_nothing(http::verb method) { return method == http::verb::get || method == http::verb::head; }

// The address a connection came in on, an IPv4 one mapped into IPv6 (a dual-stack listener) as IPv4.
asio::ip::address local_address_of(const tcp::socket& socket) {
  boost::system::error_code ec;
  asio::ip::address address = socket.local_endpoint(ec).address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}
}  // namespace

bool Server::host_allowed(const http::request_header<>& head, const asio::ip::address& local) const {
  auto host = head.find(http::field::host);
  if (host == head.end()) return head.version() < 11;  // HTTP/1.0 may leave it out; no browser does
  // The listening host may be a name too (the bridge of --mcp asks by it).
  const std::string name = text::to_lower(config::host_name());
  std::vector<std::string> names = {name, name + ".local", text::to_lower(cfg_.host())};
  if (auto url = tunnel_->url()) {
    try {
      names.push_back(net::Url::parse(*url).host);
    } catch (const std::invalid_argument&) {
      // an address cloudflared printed that is no URL admits nothing
    }
  }
  return host_is_this_machine(host->value(), local, names);
}

// `ticket` holds the connection's place under the caps until it ends, a WebSocket's included.
asio::awaitable<void> Server::serve_http(std::shared_ptr<beast::tcp_stream> stream,
                                         [[maybe_unused]] ConnectionCaps::Ticket ticket) {
  beast::flat_buffer buffer;
  const asio::ip::address local = local_address_of(stream->socket());
  try {
    for (bool first = true;; first = false) {
      if (!first && buffer.size() == 0) {
        // A kept-alive connection may idle between requests; once a request begins, its head must
        // come within the head limit.
        stream->expires_after(KEEP_ALIVE_IDLE_LIMIT);
        buffer.commit(co_await stream->async_read_some(buffer.prepare(MAX_HEAD), asio::use_awaitable));
      }
      stream->expires_after(HEAD_TIME_LIMIT);
      http::request_parser<http::empty_body> parser;
      parser.header_limit(MAX_HEAD);
      parser.body_limit(boost::none);  // a body is never read; its announced size alone must not end the connection
      boost::system::error_code ec;
      co_await http::async_read_header(*stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::header_limit) {
        Response refusal = make_response(Request{}, http::status::request_header_fields_too_large, "431: request head too large");
        refusal.keep_alive(false);
        co_await write_answer(*stream, refusal);
        break;
      }
      if (ec) throw boost::system::system_error(ec);
      if (!host_allowed(parser.get(), local)) {
        // Every route, files included: a name of another site is a rebinding attack or a misdirected request.
        const bool missing = parser.get().find(http::field::host) == parser.get().end();
        Request head(parser.get().base());
        Response refusal = missing ? make_response(head, http::status::bad_request, "400: Host header required")
                                   : make_response(head, http::status::misdirected_request, "421: Misdirected Request");
        if (!parser.is_done()) refusal.keep_alive(false);  // its body is never read
        co_await write_answer_to(*stream, head.method(), refusal);
        if (!refusal.keep_alive()) break;
        continue;
      }
      if (target_path(parser.get().target()) == "/mcp") {
        const bool keep_alive = co_await mcp_->answer(*stream, buffer, parser);
        if (!keep_alive) break;
        continue;
      }
      Request request(std::move(parser.get().base()));
      if (target_path(request.target()) == "/ws" && websocket::is_upgrade(request)) {
        streams_.erase(stream);  // from here on the connection belongs to its client
        co_await admit_websocket(std::move(*stream), std::move(request));
        co_return;
      }
      // A body is never read: a request that announces one gets its answer, then the connection ends.
      const bool body_follows = !parser.is_done();
      Response response;
      if (body_follows && reads_nothing(request.method()))
        response = make_response(request, http::status::payload_too_large, "413: requests carry no body");
      else
        response = co_await handle_http(request);
      if (body_follows) response.keep_alive(false);
      co_await write_answer_to(*stream, request.method(), response);
      if (!response.keep_alive()) break;
    }
  } catch (const std::exception&) {
    // A client that goes away, sends garbage or runs out of time ends only its own connection.
  }
  boost::system::error_code ec;
  stream->socket().shutdown(tcp::socket::shutdown_both, ec);
  stream->socket().close(ec);
  streams_.erase(stream);
}

namespace {
// Failures of accept that last until descriptors or memory free up; the listener stays readable meanwhile.
bool out_of_resources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

asio::awaitable<void> pause_for(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}
}  // namespace

asio::awaitable<void> Server::accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
  auto executor = co_await asio::this_coro::executor;
  std::chrono::milliseconds pause{0};
  std::optional<std::chrono::steady_clock::time_point> refusal_logged;
  while (acceptor->is_open()) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!acceptor->is_open()) break;
      if (out_of_resources(ec)) {
        // Accepting again at once would fail at once: pause, longer while it lasts.
        if (pause.count() == 0) log::warning("velmora.server", "accept paused: " + ec.message());
        pause = std::clamp(pause * 2, ACCEPT_FIRST_PAUSE, ACCEPT_LONGEST_PAUSE);
        co_await pause_for(pause);
      }
      continue;
    }
    pause = std::chrono::milliseconds{0};
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    std::optional<ConnectionCaps::Ticket> ticket = caps_.admit(peer.address());
    if (ec || !ticket) {
      // Closed unanswered; a flood of them is logged once a minute.
      const auto now = std::chrono::steady_clock::now();
      if (!ec && (!refusal_logged || now - *refusal_logged >= std::chrono::minutes(1))) {
        refusal_logged = now;
        log::warning("velmora.server", "connection refused: too many connections from " + peer.address().to_string() +
                                           " (" + std::to_string(caps_.open()) + " open)");
      }
      socket.close(ec);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    streams_.insert(stream);
    asio::co_spawn(executor, serve_http(stream, std::move(*ticket)), asio::detached);
  }
}

namespace {
// The address to listen on: an IP address as it is, or a host name such as "localhost" resolved
// (IPv4 preferred).
asio::awaitable<tcp::endpoint> listening_endpoint(const std::string& host, int port) {
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (!ec) co_return tcp::endpoint{address, static_cast<unsigned short>(port)};
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto found = co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::passive,
                                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec || found.empty()) throw std::runtime_error("адрес сервера «" + host + "» не найден: " + ec.message());
  for (const auto& entry : found) {
    if (entry.endpoint().address().is_v4()) co_return entry.endpoint();  // what phones on the network reach
  }
  co_return found.begin()->endpoint();
}
}  // namespace

namespace {
std::shared_ptr<tcp::acceptor> open_listener(asio::any_io_executor executor, const tcp::endpoint& endpoint) {
  auto acceptor = std::make_shared<tcp::acceptor>(executor);
  acceptor->open(endpoint.protocol());
#ifndef _WIN32  // on Windows the option would let another program take the port over
  acceptor->set_option(asio::socket_base::reuse_address(true));
#endif
  acceptor->bind(endpoint);
  acceptor->listen();
  return acceptor;
}
}  // namespace

asio::awaitable<void> Server::listen(const std::string& host, int port) {
  auto executor = co_await asio::this_coro::executor;
  const tcp::endpoint endpoint = co_await listening_endpoint(host, port);
  acceptor_ = open_listener(executor, endpoint);
  listening_ = endpoint.address();
  asio::co_spawn(executor, accept_loop(acceptor_), asio::detached);
}

// The old listener closes before the new one binds: a listener on every address and one on a single
// address of the same port cannot both be open. Accepted connections are sockets of their own and stay.
asio::awaitable<void> Server::move_listener(const std::string& host) {
  if (!acceptor_) co_return;
  const tcp::endpoint before = acceptor_->local_endpoint();
  const tcp::endpoint after = co_await listening_endpoint(host, before.port());
  if (after == before) co_return;
  boost::system::error_code ec;
  acceptor_->close(ec);
  boost::system::error_code failure;
  try {
    co_await listen(after.address().to_string(), after.port());
  } catch (const boost::system::system_error& e) {
    failure = e.code();
  }
  if (failure) {
    co_await listen(before.address().to_string(), before.port());
    throw boost::system::system_error(failure, "не удалось слушать адрес «" + host + "»");
  }
  log::info("velmora.server", "listening on " + after.address().to_string() + " now");
}

std::vector<std::string> Server::reachable_ips() const {
  if (!listening_ || listening_->is_loopback()) return {};
  if (listening_->is_unspecified()) return config::local_ips();
  return {listening_->to_string()};
}

asio::awaitable<void> Server::run(AsyncEvent& stop) {
  int port = cfg_.port();
  co_await listen(cfg_.host(), port);
  log::info("velmora.server", "server on port " + std::to_string(port));

  co_await apply_access();
  co_await stop.wait();
  co_await tunnel_->stop();
  if (relay_) co_await relay_->stop();

  boost::system::error_code ec;
  acceptor_->close(ec);
  for (auto& stream : std::set(streams_)) abort_socket(stream->socket());
  streams_.clear();
  for (auto& client : std::set(clients_)) client->ws().abort();
}

}  // namespace velmora::server
