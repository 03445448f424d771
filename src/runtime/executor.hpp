#pragma once
// Worker threads for tool calls: the GUI executor (one thread, every pointer, keyboard, window and
// capture job in order of submission) and the tool executor (four threads for the other tools).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora {

// A fixed number of named threads taking jobs from one FIFO queue. The threads start with the first
// job and live until the process ends (executors are never destroyed).
class Executor {
 public:
  Executor(std::string thread_name, std::size_t threads, std::function<void()> thread_start = {});
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues a job. A job must not throw (whatever it throws is dropped).
  void post(std::function<void()> job);
  // True on one of this executor's own threads.
  bool on_worker() const;

 private:
  void start_locked();
  void work();

  std::string thread_name_;
  std::size_t thread_count_;
  std::function<void()> thread_start_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread::id> thread_ids_;
  bool started_ = false;
};

// "velmora-gui": one thread, COM initialised on Windows.
Executor& gui_executor();
// "velmora-tool-1".."velmora-tool-4".
Executor& tool_executor();

namespace detail {

template <class R>
struct JobState {
  explicit JobState(boost::asio::any_io_executor loop) : wake(std::move(loop)) {
    wake.expires_at(boost::asio::steady_timer::time_point::max());
  }
  boost::asio::steady_timer wake;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
  std::exception_ptr error;
  bool done = false;
};

// Hands `fn` to `submit`; the job stores its result in `state` and wakes the loop. Built outside any
// coroutine body: GCC 12 miscompiles lambdas with init-captures there.
template <class R, class Submit, class F>
void submit_job(Submit& submit, std::shared_ptr<JobState<R>> state, boost::asio::any_io_executor loop, F fn) {
  namespace asio = boost::asio;
  // The loop counts the job as outstanding work until its result is handed back, even after the
  // awaiting coroutine was cancelled, so the loop outlives every job it is owed.
  auto tracked = asio::prefer(loop, asio::execution::outstanding_work.tracked);
  submit([state = std::move(state), tracked, fn = std::move(fn)]() mutable {
    auto owned = std::move(state);  // the worker keeps no reference once it has handed the result over
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        owned->result = true;
      } else {
        owned->result.emplace(fn());
      }
    } catch (...) {
      owned->error = std::current_exception();
    }
    asio::post(tracked, [owned = std::move(owned)] {
      owned->done = true;
      owned->wake.cancel();
    });
  });
}

template <class R>
boost::asio::awaitable<R> await_result(std::shared_ptr<JobState<R>> state) {
  namespace asio = boost::asio;
  while (!state->done) {
    boost::system::error_code ec;
    co_await state->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!state->done) {
      asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
      if (cancellation.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*state->result);
}

}  // namespace detail

// Runs `fn` on a worker (anything `submit` hands a std::function<void()> to) and awaits its result on
// the calling coroutine's loop without blocking it. The await can be cancelled (the coroutine then gets
// operation_aborted); a job that already runs is never interrupted, its result is dropped.
template <class Submit, class F>
auto await_job(Submit submit, F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto loop = co_await boost::asio::this_coro::executor;
  auto state = std::make_shared<detail::JobState<R>>(loop);
  detail::submit_job<R>(submit, state, loop, std::move(fn));
  co_return co_await detail::await_result<R>(std::move(state));
}

// The same for one of the executors above.
template <class F>
auto run_on(Executor& executor, F fn) {
  return await_job([&executor](std::function<void()> job) { executor.post(std::move(job)); }, std::move(fn));
}

// The general worker pool that takes blocking calls (run_tool, system requests) off the loop.
boost::asio::thread_pool& worker_pool();

// Runs a blocking call on the general worker pool and awaits it without blocking the loop.
template <class F>
auto offload(F fn) {
  return await_job([](std::function<void()> job) { boost::asio::post(worker_pool(), std::move(job)); }, std::move(fn));
}

}  // namespace velmora
