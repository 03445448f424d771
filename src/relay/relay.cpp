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
#include <deque>
#include <iostream>
#include <optional>

#include "relay/pc_messages.hpp"
#include "relay/peer.hpp"
#include "relay/requests.hpp"
#include "relay/source_counts.hpp"
#include "util/connection_caps.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/race.hpp"
#include "util/secret_compare.hpp"
#include "util/text.hpp"
#include "util/web_files.hpp"

namespace velmora::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using websocket::close_code;
using Request = http::request<http::empty_body>;

namespace {

std::string error_record(const char* code, const char* message) {
  return json::compact(Json{{"type", "error"}, {"code", code}, {"message", message}});
}

// With what the relay saw of the phone, so that the PC can tell its owner who is connected.
std::string connect_record(const std::string& conn, const std::string& token, const asio::ip::address& source,
                           std::string_view user_agent) {
  asio::ip::address shown = source;
  if (shown.is_v6() && shown.to_v6().is_v4_mapped()) shown = asio::ip::make_address_v4(asio::ip::v4_mapped, shown.to_v6());
  return json::compact(Json{{"type", "connect"}, {"conn", conn}, {"token", token}, {"address", shown.to_string()},
                            {"agent", text::head(user_agent, 300)}});
}

std::string request_record(const std::string& conn, const std::string& token, std::string_view target) {
  return json::compact(Json{{"type", "request"}, {"conn", conn}, {"token", token}, {"target", target}});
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

// A phone from its arrival until it leaves, or a forwarded request until it is answered: waiting for its
// PC's accepted connection, then joined to it.
struct Link {
  Link(asio::any_io_executor executor, std::shared_ptr<Peer> phone, std::shared_ptr<Peer> announced_on)
      : phone(std::move(phone)), announced_on(std::move(announced_on)), arrived(executor),
        ended(executor, Clock::time_point::max()) {}
  std::shared_ptr<Peer> phone;         // null for a forwarded request
  std::shared_ptr<Peer> announced_on;  // the PC's main connection that was told about the phone
  std::shared_ptr<Peer> accepted;      // the PC's connection for this phone, once it came
  bool declined = false;               // the PC said it is too busy to open one
  asio::steady_timer arrived;          // cancelled when the accepted connection comes or the PC goes
  asio::steady_timer ended;            // cancelled when the phone leaves; the accepted connection waits on it
};

// One PC of the keys file.
struct Pc {
  std::string key;
  std::shared_ptr<Peer> main;
  std::string verifier;  // from the current main connection: HMAC-SHA256 of the PC's token keyed with `key`
  std::map<std::string, std::shared_ptr<Link>> phones;  // by connection id, each until it leaves or is answered
  std::deque<Clock::time_point> announced;              // when phones were announced, within the last minute
  std::deque<Clock::time_point> requested;              // when GETs were forwarded, within the last minute

  std::size_t waiting() const {
    std::size_t count = 0;
    for (const auto& phone : phones) count += phone.second->phone && !phone.second->accepted ? 1 : 0;
    return count;
  }
  std::size_t forwarding() const {
    std::size_t count = 0;
    for (const auto& phone : phones) count += phone.second->phone ? 0 : 1;
    return count;
  }
  void forget_before(Clock::time_point moment) {
    while (!announced.empty() && announced.front() < moment) announced.pop_front();
    while (!requested.empty() && requested.front() < moment) requested.pop_front();
  }
  // A token this PC's verifier refuses; without one only the PC can tell.
  bool refuses(const std::string& token) const {
    return !verifier.empty() && !constant_time_equal(hmac_sha256_hex(key, token), verifier);
  }
};

using Address = asio::ip::address;

constexpr const char* FAILING = "Слишком много неудачных попыток с этого адреса, попробуйте позже";

}  // namespace

struct Relay::State {
  Limits limits;
  std::shared_ptr<asio::ssl::context> tls;
  std::filesystem::path web_dir;
  std::map<std::string, Pc> pcs;  // fixed at start: one entry per PC of the keys file
  ConnectionCaps caps;            // places of the connections being handled
  SourceCounts phones_from, requests_from, failures_from;  // per source address, within its minute

  Pc* find_pc(const std::string& id, const std::string& key) {
    auto found = pcs.find(id);
    return found != pcs.end() && !key.empty() && constant_time_equal(key, found->second.key) ? &found->second : nullptr;
  }

  asio::awaitable<void> serve_pc(std::shared_ptr<Peer> main, Pc& pc, std::string id) {
    if (pc.main) pc.main->abort();
    pc.main = main;
    std::cout << "pc connected: " << id << std::endl;
    pc.verifier.clear();  // until this connection gives one
    try {
      while (true) {
        std::string text = co_await read_text(*main, limits.control_bytes);
        if (std::optional<PcMessage> message = read_pc_message(text); message && pc.main == main)
          take(pc, main, *message);
      }
    } catch (const std::exception&) {
    }
    if (pc.main == main) {
      pc.main.reset();
      pc.verifier.clear();
    }
    // The PC closes the connections it opened for this main connection with it; so do we.
    for (auto& entry : pc.phones) {
      Link& link = *entry.second;
      if (link.announced_on != main) continue;
      if (link.phone) link.phone->abort();
      if (link.accepted) link.accepted->abort();
      link.arrived.cancel();
    }
    std::cout << "pc gone: " << id << std::endl;
  }

  void take(Pc& pc, const std::shared_ptr<Peer>& main, const PcMessage& message) {
    if (message.kind == PcMessage::Kind::verifier) {
      pc.verifier = message.value;
      return;
    }
    auto found = pc.phones.find(message.value);
    if (found == pc.phones.end() || found->second->announced_on != main || found->second->accepted) return;
    found->second->declined = true;
    found->second->arrived.cancel();
  }

  // Whether a source may not have a phone or a GET now: it failed too often, or presents no token, or
  // one the verifier of the PC (when online) refuses. The last two count as failures of that source.
  enum class Barred { no, failing, token };
  Barred barred(const Address& source, Pc* pc, const std::string& token) {
    const auto now = Clock::now();
    if (!failures_from.below(source, limits.failures_per_address, now)) return Barred::failing;
    if (!token.empty() && !(pc && pc->refuses(token))) return Barred::no;
    failures_from.add(source, now);
    return Barred::token;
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
    // A forwarded request's connection ends in order once answered; a phone's ends with the phone.
    if (!link->phone) co_await accepted->close(close_code::normal);
  }

  // Why a phone for `pc` cannot be announced now, or null.
  const char* busy_reason(Pc& pc) {
    if (pc.waiting() >= limits.waiting_phones) return "Слишком много телефонов ждут этот ПК, попробуйте позже";
    pc.forget_before(Clock::now() - std::chrono::minutes(1));
    if (pc.announced.size() >= limits.phones_per_minute)
      return "Слишком много подключений к этому ПК за минуту, попробуйте позже";
    return nullptr;
  }

  asio::awaitable<void> serve_phone(std::shared_ptr<Peer> phone, Address source, std::string id, std::string token,
                                    std::string user_agent) {
    auto found = pcs.find(id);
    const bool online = found != pcs.end() && found->second.main;
    const Barred bar = barred(source, online ? &found->second : nullptr, token);
    if (bar == Barred::token) {
      co_await refuse(phone, "auth", "Неверный токен", close_code::policy_error);
      co_return;
    }
    if (bar == Barred::failing) {
      co_await refuse(phone, "busy", FAILING, close_code::try_again_later);
      co_return;
    }
    if (!online) {
      co_await refuse(phone, "offline", "ПК не в сети", close_code::try_again_later);
      co_return;
    }
    Pc& pc = found->second;
    if (!phones_from.below(source, limits.phones_per_address, Clock::now())) {
      co_await refuse(phone, "busy", "Слишком много подключений с этого адреса, попробуйте позже",
                      close_code::try_again_later);
      co_return;
    }
    if (const char* reason = busy_reason(pc)) {
      co_await refuse(phone, "busy", reason, close_code::try_again_later);
      co_return;
    }
    phones_from.add(source, Clock::now());
    std::string conn = new_id(16);
    auto executor = co_await asio::this_coro::executor;
    auto link = std::make_shared<Link>(executor, phone, pc.main);
    link->arrived.expires_after(limits.accept_wait);
    pc.phones[conn] = link;
    pc.announced.push_back(Clock::now());
    try {
      std::string announcement = connect_record(conn, token, source, user_agent);
      co_await link->announced_on->send_text(std::move(announcement));
      boost::system::error_code ignored;
      co_await link->arrived.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      if (link->accepted) {
        phone->limit_messages(limits.message_bytes);
        auto upstream = pump(phone, link->accepted);
        auto downstream = pump(link->accepted, phone);
        co_await race(std::move(upstream), std::move(downstream));
      } else if (link->declined) {
        co_await refuse(phone, "busy", "ПК занят, попробуйте позже", close_code::try_again_later);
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

  // Writes an HTTP answer, each piece within the write limit, so that a large file still reaches a slow
  // phone while one that stopped reading is dropped.
  template <class Stream, class Body>
  asio::awaitable<void> write_answer(Stream& stream, http::response<Body>& answer) {
    http::response_serializer<Body> serializer(answer);
    while (!serializer.is_done()) {
      beast::get_lowest_layer(stream).expires_after(limits.write);
      co_await http::async_write_some(stream, serializer, asio::use_awaitable);
    }
  }

  template <class Stream>
  asio::awaitable<void> write_bytes(Stream& stream, asio::const_buffer bytes) {
    beast::get_lowest_layer(stream).expires_after(limits.write);
    co_await asio::async_write(stream, bytes, asio::use_awaitable);
  }

  // A short plain-text answer; the texts for people are Russian, as the client's.
  template <class Stream>
  asio::awaitable<void> answer_text(Stream& stream, const Request& request, http::status status, std::string text) {
    http::response<http::string_body> answer{status, request.version()};
    answer.set(http::field::server, "velmora-relay");
    answer.set(http::field::content_type, "text/plain; charset=utf-8");
    answer.set(http::field::cache_control, "no-store");
    answer.keep_alive(request.keep_alive());
    answer.body() = std::move(text);
    answer.prepare_payload();
    co_await write_answer(stream, answer);
  }

  // A file of the web client; "/" is its page.
  template <class Stream>
  asio::awaitable<unsigned> answer_file(Stream& stream, const Request& request, std::string_view path) {
    auto file = web_dir.empty() ? std::nullopt : web::web_file_answer(request, web_dir, path == "/" ? "/index.html" : path);
    if (!file) {
      std::string text = web_dir.empty() && path == "/" ? "velmora-relay: the web client is not installed\n"
                                                        : "velmora-relay: no such address\n";
      co_await answer_text(stream, request, http::status::not_found, std::move(text));
      co_return 404;
    }
    file->set(http::field::server, "velmora-relay");
    file->keep_alive(request.keep_alive());
    if (request.method() == http::verb::head) {
      http::response<http::empty_body> head{file->base()};
      if (file->result() != http::status::not_modified) head.content_length(file->body().size());
      co_await write_answer(stream, head);
    } else {
      co_await write_answer(stream, *file);
    }
    co_return file->result_int();
  }

  // A GET of the client for "/api/...", answered by the PC over an accepted connection: the relay
  // announces {"type": "request", "conn", "token", "target"}; the PC opens "/pc/accept" for it, checks the
  // token as for a phone and sends {"type": "answer", "status", "length", "content_type", "cache_control"}
  // and then the body as one binary message, which is passed on piece by piece.
  template <class Stream>
  asio::awaitable<unsigned> forward(Stream& stream, const Request& request, Address source, const std::string& pc_id,
                                    std::string token) {
    auto found = pcs.find(pc_id);
    const bool online = found != pcs.end() && found->second.main;
    const Barred bar = barred(source, online ? &found->second : nullptr, token);
    if (bar != Barred::no) {
      const bool failing = bar == Barred::failing;
      const http::status status = failing ? http::status::too_many_requests : http::status::unauthorized;
      std::string text = failing ? std::string(FAILING) + "\n" : "Неверный токен\n";
      co_await answer_text(stream, request, status, std::move(text));
      co_return static_cast<unsigned>(status);
    }
    if (!online) {
      co_await answer_text(stream, request, http::status::service_unavailable, "ПК не в сети\n");
      co_return 503;
    }
    Pc& pc = found->second;
    if (!requests_from.below(source, limits.requests_per_address, Clock::now())) {
      co_await answer_text(stream, request, http::status::too_many_requests,
                           "Слишком много запросов с этого адреса, попробуйте позже\n");
      co_return 429;
    }
    pc.forget_before(Clock::now() - std::chrono::minutes(1));
    if (pc.forwarding() >= limits.forwarded_requests || pc.requested.size() >= limits.requests_per_minute) {
      co_await answer_text(stream, request, http::status::service_unavailable,
                           "Слишком много запросов к этому ПК, попробуйте позже\n");
      co_return 503;
    }
    requests_from.add(source, Clock::now());
    pc.requested.push_back(Clock::now());
    beast::get_lowest_layer(stream).expires_never();  // while the PC is awaited; each write sets its own limit
    std::string conn = new_id(16);
    auto executor = co_await asio::this_coro::executor;
    auto link = std::make_shared<Link>(executor, nullptr, pc.main);
    link->arrived.expires_after(limits.accept_wait);
    pc.phones[conn] = link;
    std::optional<AnswerHead> head;
    bool head_sent = false;
    try {
      std::string announcement = request_record(conn, token, request.target());
      co_await link->announced_on->send_text(std::move(announcement));
      boost::system::error_code ignored;
      co_await link->arrived.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      if (link->accepted) {
        link->accepted->limit_messages(limits.message_bytes);
        std::string text = co_await read_text(*link->accepted, limits.control_bytes);
        head = read_answer_head(text, limits.message_bytes);
        // An older PC, without a verifier, refuses wrong tokens itself: a failure of the source too.
        if (head && head->status == 401) failures_from.add(source, Clock::now());
      }
      if (head) {
        // A PC is trusted with its own phones only: what it answers never runs as a page of the relay.
        http::response<http::empty_body> answer{static_cast<http::status>(head->status), request.version()};
        answer.set(http::field::server, "velmora-relay");
        answer.set("X-Content-Type-Options", "nosniff");
        answer.set("Content-Security-Policy", "default-src 'none'; sandbox");
        if (!head->content_type.empty()) {
          ForwardedType type = forwarded_type(head->content_type);
          answer.set(http::field::content_type, type.content_type);
          if (type.attachment) answer.set(http::field::content_disposition, "attachment");
        }
        if (!head->cache_control.empty()) answer.set(http::field::cache_control, head->cache_control);
        answer.content_length(head->length);
        answer.keep_alive(request.keep_alive());
        http::response_serializer<http::empty_body> serializer(answer);
        beast::get_lowest_layer(stream).expires_after(limits.write);
        head_sent = true;
        co_await http::async_write_header(stream, serializer, asio::use_awaitable);
        if (request.method() != http::verb::head) co_await pass_body(stream, *link->accepted, head->length);
      }
    } catch (const std::exception&) {
      // A PC that goes away or breaks the protocol: the phone gets an error below, or, once the answer
      // has begun, loses its connection (the caller's catch).
      if (head_sent) {
        release(pc, conn, *link);
        throw;
      }
      head.reset();
    }
    release(pc, conn, *link);
    if (head) co_return head->status;
    if (link->declined) {
      co_await answer_text(stream, request, http::status::service_unavailable, "ПК занят, попробуйте позже\n");
      co_return 503;
    }
    if (!link->accepted) {
      // Named before the wait: GCC 12 mishandles ?: temporaries across a co_await.
      const bool gone = pc.main != link->announced_on;
      const http::status status = gone ? http::status::service_unavailable : http::status::gateway_timeout;
      std::string text = gone ? "ПК не в сети\n" : "ПК не ответил\n";
      co_await answer_text(stream, request, status, std::move(text));
      co_return static_cast<unsigned>(status);
    }
    co_await answer_text(stream, request, http::status::bad_gateway, "ПК прислал неверный ответ\n");
    co_return 502;
  }

  // Ends a forwarded request's link; its accepted connection then closes (`serve_accept`).
  void release(Pc& pc, const std::string& conn, Link& link) {
    pc.phones.erase(conn);
    link.ended.cancel();
  }

  // One whole text message of at most `limit` bytes.
  static asio::awaitable<std::string> read_text(Peer& peer, std::size_t limit) {
    std::string text;
    std::array<char, 1024> chunk;
    while (true) {
      Piece piece = co_await peer.read_some(asio::buffer(chunk));
      if (!piece.text || text.size() + piece.size > limit) throw std::runtime_error("not an answer head");
      text.append(chunk.data(), piece.size);
      if (piece.last) co_return text;
    }
  }

  // Passes one binary message of exactly `length` bytes from the PC to the phone.
  template <class Stream>
  asio::awaitable<void> pass_body(Stream& stream, Peer& from, std::size_t length) {
    std::array<char, 16 * 1024> chunk;
    std::size_t passed = 0;
    while (true) {
      Piece piece = co_await from.read_some(asio::buffer(chunk));
      if (piece.text || passed + piece.size > length) throw std::runtime_error("the body does not match its length");
      passed += piece.size;
      if (piece.size) co_await write_bytes(stream, asio::buffer(chunk.data(), piece.size));
      if (piece.last) break;
    }
    if (passed != length) throw std::runtime_error("the body does not match its length");
  }

  // Serves HTTP requests of one connection, kept alive between them, until one is upgraded to a
  // WebSocket for a known path; other requests get the web client's files or a forwarded answer.
  template <class Stream>
  asio::awaitable<void> serve_stream(Stream stream) {
    boost::system::error_code no_address;
    const Address source = beast::get_lowest_layer(stream).socket().remote_endpoint(no_address).address();
    const std::string address = source.to_string();
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
      if (!first) beast::get_lowest_layer(stream).expires_after(limits.idle);
      http::request_parser<http::empty_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(limits.head_bytes));
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      Request request = parser.release();
      std::optional<Asked> asked = read_request(request);
      if (!asked) co_return;
      const std::string& path = asked->path;

      bool socket_path = path == "/phone" || path == "/pc" || path == "/pc/accept";
      if (socket_path && websocket::is_upgrade(request)) {
        log_request(address, request.method_string(), asked->encoded_path, asked->pc, 101);
        co_await serve_websocket(std::move(stream), std::move(request), source, std::move(*asked));
        co_return;
      }
      unsigned status = 0;
      if (request.method() != http::verb::get && request.method() != http::verb::head) {
        status = 405;
        co_await answer_text(stream, request, http::status::method_not_allowed, "velmora-relay: GET only\n");
      } else if (socket_path) {
        status = 426;
        co_await answer_text(stream, request, http::status::upgrade_required, "velmora-relay: WebSocket only\n");
      } else if (path.starts_with("/api/")) {
        status = co_await forward(stream, request, source, asked->pc, asked->token);
      } else {
        status = co_await answer_file(stream, request, path);
      }
      log_request(address, request.method_string(), asked->encoded_path, path.starts_with("/api/") ? asked->pc : "",
                  status);
      if (!request.keep_alive()) co_return;
    }
  }

  template <class Stream>
  asio::awaitable<void> serve_websocket(Stream stream, Request request, Address source, Asked asked) {
    beast::get_lowest_layer(stream).expires_never();  // the WebSocket keeps its own time limits from here
    auto peer = std::make_shared<WebSocketPeer<Stream>>(websocket::stream<Stream>(std::move(stream)));
    websocket::stream_base::timeout times{};
    times.handshake_timeout = limits.handshake;
    times.idle_timeout = limits.idle;
    times.keep_alive_pings = true;
    peer->stream().set_option(times);
    peer->limit_messages(limits.control_bytes);  // until joined: nothing is read but pings
    co_await peer->stream().async_accept(request, asio::use_awaitable);

    auto& query = asked.query;
    if (asked.path == "/phone") {
      co_await serve_phone(peer, source, asked.pc, asked.token, std::string(request[http::field::user_agent]));
    } else if (Pc* pc = find_pc(query["id"], query["key"])) {
      if (asked.path == "/pc")
        co_await serve_pc(peer, *pc, query["id"]);
      else
        co_await serve_accept(peer, *pc, query["conn"]);
    } else {
      co_await refuse(peer, "auth", "Неверный id или ключ", close_code::policy_error);
    }
    peer->abort();
  }

  asio::awaitable<void> handle(tcp::socket socket) {
    // An answer's head and body, and the pieces passed between a pair, go out as they come.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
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

Relay::Relay(std::map<std::string, std::string> keys, std::shared_ptr<asio::ssl::context> tls,
             std::filesystem::path web_dir, Limits limits)
    : state_(std::make_shared<State>()) {
  state_->limits = limits;
  state_->caps = ConnectionCaps({.total = limits.connections,
                                 .per_address = limits.connections_per_address,
                                 .per_loopback = limits.connections});
  state_->tls = std::move(tls);
  state_->web_dir = std::move(web_dir);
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
    auto peer = socket.remote_endpoint(ec);
    std::optional<ConnectionCaps::Ticket> ticket =
        ec ? std::nullopt : state->caps.admit(peer.address());
    if (!ticket) {
      socket.close(ec);
      continue;
    }
    auto place = std::make_shared<ConnectionCaps::Ticket>(std::move(*ticket));
    asio::co_spawn(executor, state->handle(std::move(socket)), [place](std::exception_ptr) {});
  }
}

}  // namespace velmora::relay
