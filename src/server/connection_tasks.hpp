#pragma once
// The tasks of one connection: slow handlers that run beside its reading. They end with the connection
// (cancelled once it ends), and the connection's end waits for them, so none outlives its client.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>

#include "util/async_event.hpp"

namespace velmora::server {

class ConnectionTasks {
 public:
  explicit ConnectionTasks(boost::asio::any_io_executor executor);
  ConnectionTasks(const ConnectionTasks&) = delete;
  ConnectionTasks& operator=(const ConnectionTasks&) = delete;

  // Runs `task` until it ends or the connection does; its failure is its own business.
  void spawn(boost::asio::awaitable<void> task);
  // Cancels the tasks still running and returns once all have ended.
  boost::asio::awaitable<void> end_and_wait();

 private:
  boost::asio::any_io_executor executor_;
  AsyncEvent ending_;
  AsyncEvent all_ended_;
  std::size_t running_ = 0;
};

}  // namespace velmora::server
