#include "runtime/executor.hpp"

#include <algorithm>

#include "platform/thread.hpp"

#ifdef _WIN32
#include <objbase.h>
#endif

namespace velmora {

Executor::Executor(std::string thread_name, std::size_t threads, std::function<void()> thread_start)
    : thread_name_(std::move(thread_name)), thread_count_(threads), thread_start_(std::move(thread_start)) {}

void Executor::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!started_) start_locked();
  }
  ready_.notify_one();
}

bool Executor::on_worker() const {
  std::lock_guard lock(mutex_);
  return std::find(thread_ids_.begin(), thread_ids_.end(), std::this_thread::get_id()) != thread_ids_.end();
}

void Executor::start_locked() {
  started_ = true;
  for (std::size_t i = 0; i < thread_count_; ++i) {
    std::string name = thread_count_ == 1 ? thread_name_ : thread_name_ + "-" + std::to_string(i + 1);
    std::thread worker([this, name] {
      platform::set_current_thread_name(name);
      if (thread_start_) thread_start_();
      work();
    });
    thread_ids_.push_back(worker.get_id());
    worker.detach();
  }
}

void Executor::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
    }
  }
}

Executor& gui_executor() {
  // Never destroyed: its thread may still run a job when the process ends.
  static Executor* executor = new Executor("velmora-gui", 1, [] {
#ifdef _WIN32
    // UI Automation and the clipboard want a single-threaded apartment; a failure is ignored.
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#endif
  });
  return *executor;
}

boost::asio::thread_pool& worker_pool() {
  // As many threads as calls that may block at once: every run and quick action waits in one.
  static auto* pool = new boost::asio::thread_pool(std::min(32u, std::thread::hardware_concurrency() + 4));
  return *pool;
}

Executor& tool_executor() {
  static Executor* executor = new Executor("velmora-tool", 4);
  return *executor;
}

}  // namespace velmora
