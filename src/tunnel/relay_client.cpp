#include "tunnel/relay_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <vector>

#include "net/connection.hpp"
#include "net/proxy.hpp"
#include "net/websocket_connection.hpp"
#include "tunnel/connection_group.hpp"
#include "util/log.hpp"
#include "util/percent_encoding.hpp"
#include "util/secret_compare.hpp"
#include "util/text.hpp"

namespace velmora::tunnel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto HEARTBEAT = std::chrono::seconds(25);
constexpr auto CONNECT_LIMIT = std::chrono::seconds(30);

std::string strip_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Keeps the TLS context alive as long as the stream that uses it (it is destroyed after the base).
struct TlsHolder {
  std::shared_ptr<asio::ssl::context> tls;
};

template <class Stream>
struct RelayConnection : TlsHolder, net::WebSocketConnection<Stream> {
  RelayConnection(std::shared_ptr<asio::ssl::context> tls, websocket::stream<Stream> ws)
      : TlsHolder{std::move(tls)}, net::WebSocketConnection<Stream>(std::move(ws)) {}
};

// The WebSocket handshake over an open stream. A function template of its own rather than a generic
// lambda inside the coroutine below: clang then emits every member of the connection it makes.
template <class Stream>
asio::awaitable<std::shared_ptr<net::MessageConnection>> upgrade(Stream& stream, std::shared_ptr<asio::ssl::context> tls,
                                                                 net::Url url) {
  auto ws = std::make_shared<RelayConnection<Stream>>(std::move(tls), websocket::stream<Stream>(std::move(stream)));
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = CONNECT_LIMIT;
  limits.idle_timeout = 2 * HEARTBEAT;  // a ping after 25 s of silence, dropped after 50 s
  limits.keep_alive_pings = true;
  ws->stream().set_option(limits);
  co_await ws->stream().async_handshake(url.host_header(), url.target, asio::use_awaitable);
  co_return ws;
}

// Opens a WebSocket to `address` ("ws://" or "wss://", or their http forms). Throws on any failure.
asio::awaitable<std::shared_ptr<net::MessageConnection>> open_websocket(std::string address) {
  if (text::starts_with(address, "ws://")) address = "http://" + address.substr(5);
  if (text::starts_with(address, "wss://")) address = "https://" + address.substr(6);
  net::Url url = net::Url::parse(address);
  auto tls = url.secure() ? net::make_tls_context("") : nullptr;
  net::Connection connection =
      co_await net::Connection::open(url, net::ProxySettings::from_environment().for_target(url), tls, CONNECT_LIMIT);
  auto handshake = [&](auto& stream) { return upgrade(stream, tls, url); };
  co_return co_await connection.with_stream(handshake);
}

using Group = ConnectionGroup<net::MessageConnection>;

// Messages to the relay on the main connection, written one at a time in their order while the
// connection is read on. A relay that reads none gets no more than `OUTBOX_MESSAGES` queued.
constexpr std::size_t OUTBOX_MESSAGES = 256;

struct Outbox : std::enable_shared_from_this<Outbox> {
  explicit Outbox(std::shared_ptr<net::MessageConnection> main) : main(std::move(main)) {}

  void send(const asio::any_io_executor& executor, std::string text) {
    if (queue.size() >= OUTBOX_MESSAGES) return;
    queue.push_back(std::move(text));
    if (writing) return;
    writing = true;
    asio::co_spawn(executor, drain(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> drain(std::shared_ptr<Outbox> self) {
    try {
      while (!self->queue.empty()) {
        std::string text = std::move(self->queue.front());
        self->queue.pop_front();
        co_await self->main->write_text(text);
      }
    } catch (const std::exception&) {
      self->queue.clear();  // the connection is gone; its reader sees that too
    }
    self->writing = false;
  }

  std::shared_ptr<net::MessageConnection> main;
  std::deque<std::string> queue;
  bool writing = false;
};

// A bucket of connections the PC may open for forwarded GETs: full at `burst`, refilled at `rate` a second.
struct RequestBudget {
  double burst, rate, left;
  std::chrono::steady_clock::time_point filled = std::chrono::steady_clock::now();

  bool take() {
    const auto now = std::chrono::steady_clock::now();
    left = std::min(burst, left + rate * std::chrono::duration<double>(now - filled).count());
    filled = now;
    if (left < 1) return false;
    left -= 1;
    return true;
  }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte that the escape %XX at `at` stands for, or -1 when there is none.
int escaped_byte(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size()) return -1;
  const int high = hex_value(text[at + 1]), low = hex_value(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The length of the piece of `text` at `at` that spells `secret` in any encoding an address may give
// it: each byte as itself, as %XX (either case) or, a blank, as '+'. 0 when there is none.
std::size_t encoded_length(std::string_view text, std::size_t at, std::string_view secret) {
  std::size_t i = at;
  for (char wanted : secret) {
    if (i >= text.size()) return 0;
    if (text[i] == wanted) {
      i += 1;
    } else if (text[i] == '%' && escaped_byte(text, i) == static_cast<unsigned char>(wanted)) {
      i += 3;
    } else if (text[i] == '+' && wanted == ' ') {
      i += 1;
    } else {
      return 0;
    }
  }
  return i - at;
}

// The phone as a "connect" announcement describes it: an address only when it is one, the User-Agent
// cut short; anything else is left empty.
RelayClient::Arrival arrival_of(const Json& announcement) {
  RelayClient::Arrival arrival;
  const Json address = announcement.value("address", Json());
  boost::system::error_code ec;
  if (address.is_string() && (boost::asio::ip::make_address(address.get<std::string>(), ec), !ec))
    arrival.address = address.get<std::string>();
  const Json agent = announcement.value("agent", Json());
  if (agent.is_string()) arrival.user_agent = text::head(agent.get<std::string>(), 300);
  return arrival;
}

}  // namespace

std::string mask_secret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t length = encoded_length(text, i, secret)) {
      out += "***";
      i += length;
    } else {
      out += text[i++];
    }
  }
  return out;
}

struct RelayClient::Core : std::enable_shared_from_this<Core> {
  std::string url, pc_id, key;
  Handler handler;
  ChangeCallback on_change;
  TokenSource token;
  Responder responder;
  std::string state = "stopped";
  std::string error;
  bool running = false;     // a connection task exists and has not finished
  bool cancelled = false;   // the current task was stopped
  std::shared_ptr<bool> task_cancelled;
  std::shared_ptr<Group> group;
  std::shared_ptr<asio::steady_timer> pause_timer;
  std::shared_ptr<Outbox> outbox;  // of the open main connection
  asio::any_io_executor executor;
  double request_burst = 0, requests_per_second = 0;  // the client's, as at the start

  bool token_ok(const std::string& presented) const {
    return !presented.empty() && token && constant_time_equal(presented, token());
  }

  void send_verifier() {
    const std::string current = token ? token() : "";
    if (!outbox || current.empty()) return;
    outbox->send(executor, json::compact(Json{{"type", "verifier"}, {"hmac", hmac_sha256_hex(key, current)}}));
  }

  Json status() const {
    return {{"type", "relay"}, {"state", state}, {"error", error}, {"url", url}, {"id", pc_id}};
  }

  asio::awaitable<void> notify() {
    if (!on_change) co_return;
    try {
      co_await on_change(status());
    } catch (...) {
      // A failing listener never stops the relay client.
    }
  }

  std::string address(const std::string& path) const {
    std::string base = url;
    if (text::starts_with(base, "http://")) base = "ws://" + base.substr(7);
    else if (text::starts_with(base, "https://")) base = "wss://" + base.substr(8);
    return base + path + "?id=" + percent_encode(pc_id) + "&key=" + percent_encode(key);
  }

  asio::awaitable<void> accept(std::shared_ptr<Group> in, std::string conn, std::string token, RelayClient::Arrival arrival) {
    auto self = shared_from_this();
    std::shared_ptr<net::MessageConnection> ws;
    try {
      ws = co_await open_websocket(address("/pc/accept") + "&conn=" + percent_encode(conn));
      in->add(ws);
      if (!token_ok(token)) {
        Json refusal = {{"type", "error"}, {"code", "auth"}, {"message", "Неверный токен"}};
        co_await ws->write_text(json::compact(refusal));
        co_await ws->close();
      } else {
        co_await handler(ws, std::move(arrival));
      }
    } catch (const std::exception& e) {
      log::info("velmora.tunnel", "relay conn " + conn + " ended: " + mask_secret(e.what(), key));
    }
    if (ws) ws->abort();
  }

  // Answers a forwarded GET on a connection of its own: the head as text, then the body as one binary
  // message; then waits for the relay to close.
  asio::awaitable<void> answer(std::shared_ptr<Group> in, std::string conn, std::string token, std::string target) {
    auto self = shared_from_this();
    std::shared_ptr<net::MessageConnection> ws;
    try {
      ws = co_await open_websocket(address("/pc/accept") + "&conn=" + percent_encode(conn));
      in->add(ws);
      Answer reply = co_await responder(std::move(token), std::move(target));
      Json head = {{"type", "answer"},
                   {"status", reply.status},
                   {"length", reply.body.size()},
                   {"content_type", reply.content_type},
                   {"cache_control", reply.cache_control}};
      std::string head_text = json::compact(head);
      co_await ws->write_text(head_text);
      co_await ws->write_binary(reply.body);
      while (co_await ws->read()) {
      }
    } catch (const std::exception& e) {
      log::info("velmora.tunnel", "relay request " + conn + " ended: " + mask_secret(e.what(), key));
    }
    if (ws) ws->abort();
  }

  asio::awaitable<void> run(std::shared_ptr<bool> stopped, std::chrono::milliseconds first_pause,
                            std::chrono::milliseconds max_pause) {
    auto self = shared_from_this();
    executor = co_await asio::this_coro::executor;
    auto pause = first_pause;
    while (!*stopped) {
      state = "connecting";
      error.clear();
      co_await notify();
      if (*stopped) break;
      auto current = group = std::make_shared<Group>();
      std::string failure;
      try {
        auto main = co_await open_websocket(address("/pc"));
        current->add(main);
        if (*stopped) break;
        outbox = std::make_shared<Outbox>(main);
        send_verifier();
        RequestBudget budget{request_burst, requests_per_second, request_burst};
        state = "connected";
        pause = first_pause;
        co_await notify();
        while (auto message = co_await main->read()) {
          if (message->binary) continue;
          Json parsed = json::parse_or_discarded(message->data);
          if (parsed.is_discarded()) continue;
          if (!parsed.is_object()) throw std::runtime_error("ретранслятор прислал не объект JSON");
          std::string type = parsed.value("type", Json("")).is_string() ? parsed["type"].get<std::string>() : "";
          Json conn = parsed.value("conn", Json());
          if (type == "connect" && conn.is_string() && !conn.get<std::string>().empty()) {
            Json token = parsed.value("token", Json(""));
            asio::co_spawn(executor,
                           accept(current, conn, token.is_string() ? token.get<std::string>() : "", arrival_of(parsed)),
                           asio::detached);
          } else if (type == "request" && conn.is_string() && !conn.get<std::string>().empty() && responder &&
                     !budget.take()) {
            outbox->send(executor, json::compact(Json{{"type", "busy"}, {"conn", conn}}));
          } else if (type == "request" && conn.is_string() && !conn.get<std::string>().empty() && responder) {
            Json token = parsed.value("token", Json("")), target = parsed.value("target", Json(""));
            asio::co_spawn(executor,
                           answer(current, conn, token.is_string() ? token.get<std::string>() : "",
                                  target.is_string() ? target.get<std::string>() : ""),
                           asio::detached);
          } else if (type == "error") {
            Json text = parsed.value("message", Json(""));
            error = text.is_string() ? text.get<std::string>() : "";
          }
        }
      } catch (const std::exception& e) {
        failure = text::head(mask_secret(e.what(), key), 300);
        if (failure.empty()) failure = "ошибка соединения";
      }
      current->close();
      outbox.reset();
      if (*stopped) break;
      if (!failure.empty()) error = failure;
      state = "reconnecting";
      co_await notify();
      if (*stopped) break;
      pause_timer = std::make_shared<asio::steady_timer>(executor, pause);
      boost::system::error_code ignored;
      co_await pause_timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      pause = std::min(pause * 2, max_pause);
    }
    if (task_cancelled == stopped) running = false;
  }
};

RelayClient::RelayClient(std::string url, std::string pc_id, std::string key, Handler handler,
                         ChangeCallback on_change, TokenSource token, Responder responder)
    : core_(std::make_shared<Core>()) {
  core_->url = strip_slashes(std::move(url));
  core_->pc_id = std::move(pc_id);
  core_->key = std::move(key);
  core_->handler = std::move(handler);
  core_->on_change = std::move(on_change);
  core_->token = std::move(token);
  core_->responder = std::move(responder);
}

RelayClient::~RelayClient() {
  if (core_->task_cancelled) *core_->task_cancelled = true;
  if (core_->group) core_->group->close();
  if (core_->pause_timer) core_->pause_timer->cancel();
}

Json RelayClient::status() const { return core_->status(); }
void RelayClient::token_changed() { core_->send_verifier(); }
const std::string& RelayClient::url() const { return core_->url; }
const std::string& RelayClient::pc_id() const { return core_->pc_id; }
const std::string& RelayClient::key() const { return core_->key; }

asio::awaitable<void> RelayClient::start() {
  if (core_->running) co_return;
  core_->running = true;
  core_->request_burst = request_burst;
  core_->requests_per_second = requests_per_second;
  core_->task_cancelled = std::make_shared<bool>(false);
  asio::co_spawn(co_await asio::this_coro::executor, core_->run(core_->task_cancelled, first_pause, max_pause),
                 asio::detached);
}

asio::awaitable<void> RelayClient::stop() {
  if (core_->task_cancelled) *core_->task_cancelled = true;
  core_->running = false;
  if (core_->group) core_->group->close();
  if (core_->pause_timer) core_->pause_timer->cancel();
  core_->state = "stopped";
  co_await core_->notify();
}

}  // namespace velmora::tunnel
