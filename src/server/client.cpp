#include "server/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "screen/stream.hpp"
#include "util/time.hpp"

namespace velmora::server {

namespace asio = boost::asio;

namespace {
std::runtime_error connection_ended() { return std::runtime_error("connection closed"); }

// One ping at a time: Beast allows a single ping in flight, and one stuck behind a write stays there.
asio::awaitable<void> send_ping(std::shared_ptr<net::MessageConnection> ws, std::shared_ptr<bool> pending) {
  try {
    co_await ws->ping();
  } catch (const std::exception&) {
    // A broken connection ends through its reading loop.
  }
  *pending = false;
}
}  // namespace

namespace {
std::string next_client_id() {
  static unsigned long long made = 0;  // the server thread's only
  return "c" + std::to_string(++made);
}
}  // namespace

Client::Client(std::shared_ptr<net::MessageConnection> ws, asio::any_io_executor executor, Limits limits,
               ClientOrigin origin)
    : id(next_client_id()),
      origin(std::move(origin)),
      since(now_seconds()),
      last_active(since),
      ws_(std::move(ws)),
      executor_(executor),
      limits_(limits),
      wake_(executor, 1) {}

Client::~Client() = default;

asio::awaitable<void> Client::send(const Json& message) {
  if (!queue(std::make_shared<const std::string>(json::compact(message)))) throw connection_ended();
  co_return;
}

bool Client::queue(std::shared_ptr<const std::string> text) { return push({std::move(text), false, nullptr}); }

asio::awaitable<void> Client::send_bytes(std::string_view bytes) {
  auto written = std::make_shared<AsyncEvent>(executor_);
  if (!push({std::make_shared<const std::string>(bytes), true, written})) throw connection_ended();
  co_await written->wait();
  if (ended_) throw connection_ended();
}

void Client::ping() {
  if (*ping_pending_) return;
  *ping_pending_ = true;
  asio::co_spawn(executor_, send_ping(ws_, ping_pending_), asio::detached);
}

bool Client::push(Outgoing message) {
  if (ended_ || closing_) return false;
  const std::size_t size = message.data->size();
  if (queue_.size() >= limits_.messages || (!queue_.empty() && held_bytes_ + size > limits_.bytes)) {
    drop("outgoing queue full (" + std::to_string(queue_.size()) + " messages, " + std::to_string(held_bytes_) +
         " bytes waiting)");
    return false;
  }
  held_bytes_ += size;
  queue_.push_back(std::move(message));
  wake_.try_send(boost::system::error_code{});
  return true;
}

void Client::drop(std::string reason) {
  if (ended_) return;
  drop_reason_ = std::move(reason);
  ended_ = true;
  wake_.try_send(boost::system::error_code{});
  ws_->abort();  // a write in progress fails at once
}

void Client::send_and_close(const Json& notice, std::chrono::milliseconds patience) {
  if (!queue(std::make_shared<const std::string>(json::compact(notice)))) return;
  closing_ = true;
  auto deadline = std::make_shared<asio::steady_timer>(executor_, patience);
  deadline->async_wait([self = weak_from_this(), deadline](boost::system::error_code ec) {
    if (auto client = self.lock(); client && !ec) client->drop("closed by the owner");
  });
}

asio::awaitable<void> Client::write_one(const Outgoing& message) {
  // A reader that stopped reading leaves the write pending; the time allowed grows with the size, so
  // that a large history still reaches a slow phone. The timer touches only what it owns: it may fire
  // as the write completes.
  const auto allowed = limits_.write_time + std::chrono::seconds(message.data->size() / limits_.slowest_reader);
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer deadline(executor_, allowed);
  deadline.async_wait([ws = ws_, expired](boost::system::error_code ec) {
    if (ec) return;
    *expired = true;
    ws->abort();
  });
  try {
    if (message.binary)
      co_await ws_->write_binary(*message.data);
    else
      co_await ws_->write_text(*message.data);
  } catch (const std::exception&) {
    if (!*expired) throw;
  }
  if (*expired)
    drop("a message of " + std::to_string(message.data->size()) + " bytes was not written within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(allowed).count()) + " s");
}

asio::awaitable<void> Client::write_queued() {
  try {
    while (true) {
      while (queue_.empty() && !ended_ && !closing_) co_await wake_.async_receive(asio::use_awaitable);
      if (ended_) break;
      if (queue_.empty()) {  // closing, all written
        co_await ws_->close();
        break;
      }
      // The message stays at the front until written, so that the end of the queue finds it too.
      const Outgoing& message = queue_.front();
      co_await write_one(message);
      held_bytes_ -= message.data->size();
      if (message.written) message.written->set();
      queue_.pop_front();
    }
  } catch (const std::exception&) {
    // A broken connection, a drop, or the end of serving: nothing more goes out.
  }
  end_queue();
}

void Client::end_queue() {
  ended_ = true;
  for (Outgoing& message : queue_)
    if (message.written) message.written->set();
  queue_.clear();
  held_bytes_ = 0;
}

}  // namespace velmora::server
