#pragma once
// Runs one task on a fresh event loop to its end, as the server thread would.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace velmora::testing {

template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context loop;
  auto future = boost::asio::co_spawn(loop, std::move(task), boost::asio::use_future);
  loop.run();
  return future.get();
}

}  // namespace velmora::testing
