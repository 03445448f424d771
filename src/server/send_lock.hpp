#pragma once
// An asynchronous lock of the event loop whose waiters are served in the order they asked.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::server {

class SendLock {
 public:
  explicit SendLock(boost::asio::any_io_executor executor) : slot_(executor, 1) {}

  // Holds the lock for the guard's lifetime.
  class Guard {
   public:
    explicit Guard(SendLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard(const Guard&) = delete;
    ~Guard() {
      if (lock_) lock_->slot_.try_receive([](boost::system::error_code) {});
    }

   private:
    SendLock* lock_;
  };

  boost::asio::awaitable<Guard> acquire() {
    co_await slot_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
    co_return Guard(this);
  }

 private:
  // A channel of capacity one is a FIFO semaphore: a full channel makes later senders queue up.
  boost::asio::experimental::channel<void(boost::system::error_code)> slot_;
};

}  // namespace velmora::server
