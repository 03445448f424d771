#pragma once
// One admitted connection: its display name, its screen stream and its outgoing queue. Messages are
// queued and written whole and in order by the connection's one writer (`write_queued`), so nobody
// who sends ever waits for a slow reader; a client that cannot keep up is dropped.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "net/message_connection.hpp"
#include "util/async_event.hpp"
#include "util/json.hpp"

namespace velmora::screen {
class ScreenStream;
}

namespace velmora::server {

// Where a connection came from, as the program saw it at admission.
struct ClientOrigin {
  std::string address;     // the peer's IP address, or what the tunnel reports; empty through the relay
  std::string user_agent;  // the handshake's User-Agent
  bool relayed = false;    // a phone through the owner's relay
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  struct Limits {
    std::size_t messages;  // waiting to be written
    std::size_t bytes;     // held, the message being written included; one message alone may pass it
    std::chrono::milliseconds write_time;  // for one message, plus one second per `slowest_reader` bytes
    std::size_t slowest_reader;
  };
  static constexpr Limits DEFAULT_LIMITS{.messages = 4096,
                                         .bytes = 64 * 1024 * 1024,
                                         .write_time = std::chrono::seconds(30),
                                         .slowest_reader = 32 * 1024};

  Client(std::shared_ptr<net::MessageConnection> ws, boost::asio::any_io_executor executor,
         Limits limits = DEFAULT_LIMITS, ClientOrigin origin = {});
  ~Client();

  // Queues one JSON text message, non-ASCII characters as they are. Throws once the connection ended.
  boost::asio::awaitable<void> send(const Json& message);
  // Queues a text written once for many clients (a broadcast); false once the connection ended.
  bool queue(std::shared_ptr<const std::string> text);
  // Queues one binary message (a screen frame) and returns once it is written, so that a stream sends
  // its next frame only when the last one has gone. Throws when the connection ends first.
  boost::asio::awaitable<void> send_bytes(std::string_view bytes);
  // Sends a ping beside the queue (Beast sends it once the message being written is out); never waits.
  void ping();

  // The writer: sends the queued messages in order until the connection ends or the client is dropped.
  boost::asio::awaitable<void> write_queued();
  // Ends the connection of a client that cannot keep up; `drop_reason` tells why.
  void drop(std::string reason);
  // Sends `notice` after what is queued, then closes the connection (ending it at once when the close
  // has not happened within `patience`); nothing queued later goes out.
  void send_and_close(const Json& notice, std::chrono::milliseconds patience);
  const std::string& drop_reason() const { return drop_reason_; }

  net::MessageConnection& ws() { return *ws_; }

  std::string name = "client";
  std::unique_ptr<screen::ScreenStream> screen;
  const std::string id;  // unique within this run of the program
  const ClientOrigin origin;
  const double since;        // seconds since the epoch
  double last_active;        // the last message read; a plain store per message
  bool watches_clients = false;  // asked for the list of clients: gets it again as it changes

 private:
  struct Outgoing {
    std::shared_ptr<const std::string> data;
    bool binary = false;
    std::shared_ptr<AsyncEvent> written;  // set once written, or once the connection ended
  };

  bool push(Outgoing message);
  boost::asio::awaitable<void> write_one(const Outgoing& message);
  void end_queue();

  std::shared_ptr<net::MessageConnection> ws_;
  boost::asio::any_io_executor executor_;
  Limits limits_;
  std::deque<Outgoing> queue_;
  std::size_t held_bytes_ = 0;
  bool ended_ = false;
  bool closing_ = false;  // the last message is queued; the connection closes once it is written
  std::string drop_reason_;
  // Wakes the writer when a message comes or the connection ends; one pending signal is enough.
  boost::asio::experimental::channel<void(boost::system::error_code)> wake_;
  std::shared_ptr<bool> ping_pending_ = std::make_shared<bool>(false);
};

// The name a client is shown by (the device list, the holder of the desktop): its own from its
// hello, else the browser and system of its user agent ("Chrome · Android").
std::string client_display_name(const Client& client);

}  // namespace velmora::server
