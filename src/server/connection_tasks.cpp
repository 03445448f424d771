#include "server/connection_tasks.hpp"

#include <boost/asio/co_spawn.hpp>

#include "util/race.hpp"

namespace velmora::server {

namespace asio = boost::asio;

ConnectionTasks::ConnectionTasks(asio::any_io_executor executor)
    : executor_(executor), ending_(executor), all_ended_(executor) {}

void ConnectionTasks::spawn(asio::awaitable<void> task) {
  ++running_;
  asio::co_spawn(executor_, race(std::move(task), ending_.wait()), [this](std::exception_ptr, std::size_t) {
    if (--running_ == 0 && ending_.is_set()) all_ended_.set();
  });
}

asio::awaitable<void> ConnectionTasks::end_and_wait() {
  ending_.set();
  if (running_ > 0) co_await all_ended_.wait();
}

}  // namespace velmora::server
