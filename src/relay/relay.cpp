#include "relay/relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <iostream>
#include <memory>

#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/race.hpp"

namespace velmora::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Socket = websocket::stream<beast::tcp_stream>;

namespace {

constexpr auto kAcceptWait = std::chrono::seconds(30);

bool same_secret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i % (b.empty() ? 1 : b.size())]);
  return diff == 0 && !b.empty();
}

// One WebSocket with its writes taken one at a time.
struct Peer {
  explicit Peer(Socket s) : ws(std::move(s)), slot(ws.get_executor(), 1) {}
  Socket ws;
  asio::experimental::channel<void(boost::system::error_code)> slot;

  asio::awaitable<void> send(bool binary, std::string data) {
    co_await slot.async_send(boost::system::error_code{}, asio::use_awaitable);
    boost::system::error_code ec;
    ws.binary(binary);
    co_await ws.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    slot.try_receive([](boost::system::error_code) {});
    if (ec) throw boost::system::system_error(ec);
  }
  void abort() {
    boost::system::error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
  }
};

// A phone waiting for its PC's accepted connection.
struct Waiting {
  std::shared_ptr<Peer> phone;
  std::shared_ptr<Peer> pc;  // set when the PC has come
  std::shared_ptr<asio::steady_timer> arrived;
};

// Passes every message from `from` to `to` until `from` ends.
asio::awaitable<void> pump(std::shared_ptr<Peer> from, std::shared_ptr<Peer> to) {
  while (true) {
    beast::flat_buffer buffer;
    co_await from->ws.async_read(buffer, asio::use_awaitable);
    co_await to->send(!from->ws.got_text(), beast::buffers_to_string(buffer.data()));
  }
}

}  // namespace

struct Relay::State {
  std::map<std::string, std::string> keys;
  std::map<std::string, std::shared_ptr<Peer>> pcs;              // main connections by PC id
  std::map<std::string, std::vector<std::weak_ptr<Peer>>> joined;  // phone connections by PC id
  std::map<std::string, std::shared_ptr<Waiting>> waiting;       // by connection id

  bool pc_allowed(const std::string& id, const std::string& key) const {
    auto found = keys.find(id);
    return found != keys.end() && same_secret(key, found->second);
  }

  void drop_pc(const std::string& id, const std::shared_ptr<Peer>& main) {
    auto found = pcs.find(id);
    if (found == pcs.end() || found->second != main) return;
    pcs.erase(found);
    for (auto& phone : joined[id])
      if (auto peer = phone.lock()) peer->abort();
    joined.erase(id);
  }

  asio::awaitable<void> serve_pc(std::shared_ptr<Peer> main, std::string id) {
    if (auto old = pcs.find(id); old != pcs.end()) old->second->abort();
    pcs[id] = main;
    std::cout << "pc connected: " << id << std::endl;
    try {
      while (true) {
        beast::flat_buffer buffer;
        co_await main->ws.async_read(buffer, asio::use_awaitable);  // the PC sends nothing but pings
      }
    } catch (const std::exception&) {
    }
    drop_pc(id, main);
    std::cout << "pc gone: " << id << std::endl;
  }

  asio::awaitable<void> serve_accept(std::shared_ptr<Peer> pc, std::string conn) {
    auto found = waiting.find(conn);
    if (found == waiting.end()) co_return;
    auto entry = found->second;
    waiting.erase(found);
    entry->pc = pc;
    entry->arrived->cancel();
    // The phone's own task joins the two; this one keeps the PC side alive until it ends.
    asio::steady_timer hold(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
    entry->arrived = std::make_shared<asio::steady_timer>(std::move(hold));
    boost::system::error_code ec;
    co_await entry->arrived->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> serve_phone(std::shared_ptr<Peer> phone, std::string id, std::string token) {
    auto pc = pcs.find(id);
    if (pc == pcs.end()) {
      std::string refusal = json::compact(Json{{"type", "error"}, {"message", "ПК не в сети"}});
      co_await phone->send(false, std::move(refusal));
      co_return;
    }
    auto main = pc->second;
    std::string conn = new_id(16);
    auto entry = std::make_shared<Waiting>();
    entry->phone = phone;
    entry->arrived = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, kAcceptWait);
    waiting[conn] = entry;
    joined[id].push_back(phone);
    std::string announcement = json::compact(Json{{"type", "connect"}, {"conn", conn}, {"token", token}});
    co_await main->send(false, std::move(announcement));
    auto timer = entry->arrived;
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    waiting.erase(conn);
    if (!entry->pc) co_return;
    auto accepted = entry->pc;
    try {
      auto upstream = pump(phone, accepted);
      auto downstream = pump(accepted, phone);
      co_await race(std::move(upstream), std::move(downstream));
    } catch (const std::exception&) {
    }
    accepted->abort();
    phone->abort();
    entry->arrived->cancel();
  }
};

asio::awaitable<void> handle(std::shared_ptr<Relay::State> state, tcp::socket socket) {
  try {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    beast::tcp_stream stream(std::move(socket));
    stream.expires_after(std::chrono::seconds(30));
    co_await http::async_read(stream, buffer, request, asio::use_awaitable);
    stream.expires_never();
    auto target = boost::urls::parse_origin_form(request.target());
    if (!target || !websocket::is_upgrade(request)) co_return;
    std::map<std::string, std::string> query;
    for (auto param : target->params()) query[param.key] = param.value;
    std::string path = target->path();

    auto peer = std::make_shared<Peer>(Socket(std::move(stream)));
    peer->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    peer->ws.read_message_max(64 * 1024 * 1024);
    co_await peer->ws.async_accept(request, asio::use_awaitable);
    if (path == "/phone") {
      co_await state->serve_phone(peer, query["id"], query["token"]);
    } else if ((path == "/pc" || path == "/pc/accept") && state->pc_allowed(query["id"], query["key"])) {
      if (path == "/pc")
        co_await state->serve_pc(peer, query["id"]);
      else
        co_await state->serve_accept(peer, query["conn"]);
    } else {
      std::string refusal = json::compact(Json{{"type", "error"}, {"message", "Неверный id или ключ"}});
      co_await peer->send(false, std::move(refusal));
    }
    peer->abort();
  } catch (const std::exception&) {
    // A peer that goes away ends only its own connection.
  }
}

asio::awaitable<void> Relay::serve(tcp::acceptor& acceptor) {
  auto state = std::make_shared<State>();
  state->keys = keys_;
  auto executor = co_await asio::this_coro::executor;
  while (true) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(executor, handle(state, std::move(socket)), asio::detached);
  }
}

}  // namespace velmora::relay
