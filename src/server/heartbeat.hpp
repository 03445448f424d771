#pragma once
// The liveness check of one client's connection. Pongs and messages are only read while the reading
// loop waits for the next message, not while the dispatcher handles one (a model test or a command may
// take minutes), so silence counts only while the loop is listening.
#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "server/client.hpp"

namespace velmora::server {

class Heartbeat {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Heartbeat(Client& client, Clock::duration period = std::chrono::seconds(25));

  // A message or a pong arrived.
  void heard();
  // The reading loop hands a message to the dispatcher (true) and listens again (false).
  void handling(bool busy);

  // Pings the client after a period of silence and ends its connection when no pong answers within
  // half a period. The ping never waits for the client's queue: a write stuck behind a reader that
  // stopped holds the ping back, and the missing pong ends the connection. Runs until cancelled.
  boost::asio::awaitable<void> run();

 private:
  Client& client_;
  Clock::duration period_;
  Clock::time_point last_heard_;
  bool busy_ = false;
};

}  // namespace velmora::server
