#include "relay/relay.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <deque>
#include <iostream>

#include "relay/peer.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/race.hpp"

namespace velmora::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using websocket::close_code;

namespace {

bool same_secret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i % (b.empty() ? 1 : b.size())]);
  return diff == 0 && !b.empty();
}

std::string error_record(const char* code, const char* message) {
  return json::compact(Json{{"type", "error"}, {"code", code}, {"message", message}});
}

std::string connect_record(const std::string& conn, const std::string& token) {
  return json::compact(Json{{"type", "connect"}, {"conn", conn}, {"token", token}});
}

// Sends the error record, then closes.
asio::awaitable<void> refuse(std::shared_ptr<Peer> peer, const char* code, const char* message, close_code why) {
  std::string record = error_record(code, message);
  co_await peer->send_text(std::move(record));
  co_await peer->close(why);
}

// Passes every piece from `from` to `to` until `from` ends.
asio::awaitable<void> pump(std::shared_ptr<Peer> from, std::shared_ptr<Peer> to) {
  std::array<char, 16 * 1024> chunk;
  while (true) {
    Piece piece = co_await from->read_some(asio::buffer(chunk));
    co_await to->write_some(piece, asio::buffer(chunk.data(), piece.size));
  }
}

// A phone from its arrival until it leaves: waiting for its PC's accepted connection, then joined to it.
struct Link {
  Link(asio::any_io_executor executor, std::shared_ptr<Peer> phone, std::shared_ptr<Peer> announced_on)
      : phone(std::move(phone)), announced_on(std::move(announced_on)), arrived(executor),
        ended(executor, Clock::time_point::max()) {}
  std::shared_ptr<Peer> phone;
  std::shared_ptr<Peer> announced_on;  // the PC's main connection that was told about the phone
  std::shared_ptr<Peer> accepted;      // the PC's connection for this phone, once it came
  asio::steady_timer arrived;          // cancelled when the accepted connection comes or the PC goes
  asio::steady_timer ended;            // cancelled when the phone leaves; the accepted connection waits on it
};

// One PC of the keys file.
struct Pc {
  std::string key;
  std::shared_ptr<Peer> main;
  std::map<std::string, std::shared_ptr<Link>> phones;  // by connection id, each until it leaves
  std::deque<Clock::time_point> announced;              // when phones were announced, within the last minute

  std::size_t waiting() const {
    std::size_t count = 0;
    for (const auto& phone : phones) count += phone.second->accepted ? 0 : 1;
    return count;
  }
  void forget_before(Clock::time_point moment) {
    while (!announced.empty() && announced.front() < moment) announced.pop_front();
  }
};

}  // namespace

struct Relay::State {
  Limits limits;
  std::shared_ptr<asio::ssl::context> tls;
  std::map<std::string, Pc> pcs;  // fixed at start: one entry per PC of the keys file
  std::size_t open = 0;           // connections being handled

  Pc* find_pc(const std::string& id, const std::string& key) {
    auto found = pcs.find(id);
    return found != pcs.end() && same_secret(key, found->second.key) ? &found->second : nullptr;
  }

  asio::awaitable<void> serve_pc(std::shared_ptr<Peer> main, Pc& pc, std::string id) {
    if (pc.main) pc.main->abort();
    pc.main = main;
    std::cout << "pc connected: " << id << std::endl;
    try {
      std::array<char, 512> ignored;
      while (true) co_await main->read_some(asio::buffer(ignored));  // the PC sends nothing but pings
    } catch (const std::exception&) {
    }
    if (pc.main == main) pc.main.reset();
    // The PC closes the connections it opened for this main connection with it; so do we.
    for (auto& entry : pc.phones) {
      Link& link = *entry.second;
      if (link.announced_on != main) continue;
      link.phone->abort();
      if (link.accepted) link.accepted->abort();
      link.arrived.cancel();
    }
    std::cout << "pc gone: " << id << std::endl;
  }

  // Only a phone that asked for this very PC is joined to its accepted connection.
  asio::awaitable<void> serve_accept(std::shared_ptr<Peer> accepted, Pc& pc, std::string conn) {
    auto found = pc.phones.find(conn);
    if (found == pc.phones.end() || found->second->accepted) {
      co_await refuse(accepted, "conn", "Нет телефона с таким подключением", close_code::policy_error);
      co_return;
    }
    auto link = found->second;
    link->accepted = accepted;
    accepted->limit_messages(limits.message_bytes);
    link->arrived.cancel();
    boost::system::error_code ignored;
    co_await link->ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  // Why a phone for `pc` cannot be announced now, or null.
  const char* busy_reason(Pc& pc) {
    if (pc.waiting() >= limits.waiting_phones) return "Слишком много телефонов ждут этот ПК, попробуйте позже";
    pc.forget_before(Clock::now() - std::chrono::minutes(1));
    if (pc.announced.size() >= limits.phones_per_minute)
      return "Слишком много подключений к этому ПК за минуту, попробуйте позже";
    return nullptr;
  }

  asio::awaitable<void> serve_phone(std::shared_ptr<Peer> phone, std::string id, std::string token) {
    auto found = pcs.find(id);
    if (found == pcs.end() || !found->second.main) {
      co_await refuse(phone, "offline", "ПК не в сети", close_code::try_again_later);
      co_return;
    }
    Pc& pc = found->second;
    if (const char* reason = busy_reason(pc)) {
      co_await refuse(phone, "busy", reason, close_code::try_again_later);
      co_return;
    }
    std::string conn = new_id(16);
    auto executor = co_await asio::this_coro::executor;
    auto link = std::make_shared<Link>(executor, phone, pc.main);
    link->arrived.expires_after(limits.accept_wait);
    pc.phones[conn] = link;
    pc.announced.push_back(Clock::now());
    try {
      std::string announcement = connect_record(conn, token);
      co_await link->announced_on->send_text(std::move(announcement));
      boost::system::error_code ignored;
      co_await link->arrived.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      if (link->accepted) {
        phone->limit_messages(limits.message_bytes);
        auto upstream = pump(phone, link->accepted);
        auto downstream = pump(link->accepted, phone);
        co_await race(std::move(upstream), std::move(downstream));
      } else {
        co_await refuse(phone, "timeout", "ПК не ответил", close_code::try_again_later);
      }
    } catch (const std::exception&) {
      // Either side going away ends the pair.
    }
    pc.phones.erase(conn);
    link->ended.cancel();
    if (link->accepted) link->accepted->abort();
  }

  // Upgrades a request for a known path and serves the WebSocket; anything else gets an HTTP error.
  template <class Stream>
  asio::awaitable<void> serve_stream(Stream stream) {
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.head_bytes));
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    auto request = parser.release();
    auto target = boost::urls::parse_origin_form(request.target());
    std::string path = target ? std::string(target->path()) : std::string();
    bool known = path == "/phone" || path == "/pc" || path == "/pc/accept";
    if (!known || !websocket::is_upgrade(request)) {
      http::response<http::string_body> answer{known ? http::status::upgrade_required : http::status::not_found, 11};
      answer.set(http::field::content_type, "text/plain; charset=utf-8");
      answer.body() = known ? "velmora-relay: WebSocket only\n" : "velmora-relay: no such address\n";
      answer.prepare_payload();
      co_await http::async_write(stream, answer, asio::use_awaitable);
      co_return;
    }
    std::map<std::string, std::string> query;
    for (auto param : target->params()) query[param.key] = param.value;

    beast::get_lowest_layer(stream).expires_never();  // the WebSocket keeps its own time limits from here
    auto peer = std::make_shared<WebSocketPeer<Stream>>(websocket::stream<Stream>(std::move(stream)));
    websocket::stream_base::timeout times{};
    times.handshake_timeout = limits.handshake;
    times.idle_timeout = limits.idle;
    times.keep_alive_pings = true;
    peer->stream().set_option(times);
    peer->limit_messages(limits.control_bytes);  // until joined: nothing is read but pings
    co_await peer->stream().async_accept(request, asio::use_awaitable);

    if (path == "/phone") {
      co_await serve_phone(peer, query["id"], query["token"]);
    } else if (Pc* pc = find_pc(query["id"], query["key"])) {
      if (path == "/pc")
        co_await serve_pc(peer, *pc, query["id"]);
      else
        co_await serve_accept(peer, *pc, query["conn"]);
    } else {
      co_await refuse(peer, "auth", "Неверный id или ключ", close_code::policy_error);
    }
    peer->abort();
  }

  asio::awaitable<void> handle(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    stream.expires_after(limits.handshake);
    try {
      if (tls) {
        beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), *tls);
        co_await secure.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await serve_stream(std::move(secure));
      } else {
        co_await serve_stream(std::move(stream));
      }
    } catch (const std::exception&) {
      // A peer that goes away or breaks the protocol ends only its own connection.
    }
  }
};

Relay::Relay(std::map<std::string, std::string> keys, std::shared_ptr<asio::ssl::context> tls, Limits limits)
    : state_(std::make_shared<State>()) {
  state_->limits = limits;
  state_->tls = std::move(tls);
  for (auto& entry : keys) state_->pcs[entry.first].key = entry.second;
}

std::size_t Relay::phones(const std::string& pc_id) const {
  auto found = state_->pcs.find(pc_id);
  return found == state_->pcs.end() ? 0 : found->second.phones.size();
}

asio::awaitable<void> Relay::serve(tcp::acceptor& acceptor) {
  auto state = state_;
  auto executor = co_await asio::this_coro::executor;
  while (acceptor.is_open()) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) break;
    if (ec) {
      // Out of descriptors or memory for a moment: pause rather than spin, and keep accepting.
      asio::steady_timer pause(executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (state->open >= state->limits.connections) {
      socket.close(ec);
      continue;
    }
    ++state->open;
    asio::co_spawn(executor, state->handle(std::move(socket)), [state](std::exception_ptr) { --state->open; });
  }
}

}  // namespace velmora::relay
