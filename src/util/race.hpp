#pragma once
// Two operations of the event loop side by side, ended by whichever finishes first, successfully or
// not; the other is cancelled. (Asio's `||` waits for the first success instead, so a failure of one
// side would wait for the other to finish.)
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <tuple>

namespace velmora {

// 0 when `first` finished first, 1 when `second` did; the failure of the one that finished first is
// rethrown.
inline boost::asio::awaitable<std::size_t> race(boost::asio::awaitable<void> first, boost::asio::awaitable<void> second) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(first), asio::deferred),
                                                       asio::co_spawn(executor, std::move(second), asio::deferred));
  auto outcome = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const std::size_t winner = std::get<0>(outcome)[0];
  const std::exception_ptr failure = winner == 0 ? std::get<1>(outcome) : std::get<2>(outcome);
  if (failure) std::rethrow_exception(failure);
  co_return winner;
}

}  // namespace velmora
